/* A host that keeps the pixels in a buffer of its own, not in a kernel
 * bitmap: it probes an XPM file, loads it into its own bitmap record (its
 * own palette room, its own putRow), then saves the same pixels from that
 * buffer (its own beginRows, getRow and endRows) as a new XPM file, written
 * whole or not at all through KrnSaveFile.
 *
 *   ownbuffer MODULE INPUT.xpm OUTPUT.xpm
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/kernel.h"
#include "kernel/messages.h"

/* The host's image: rows top first, no padding. */
typedef struct Image {
    uint32_t width, height, bytesPerPixel;
    uint8_t* pixels;
    uint8_t palette[256 * 4]; /* blue, green, red, 0: room for any file's palette */
} Image;

/* Pointers travel in the records' 32-bit words: everything here is 32-bit. */
static Image* ImageOf(uint32_t word) { return (Image*)(uintptr_t)word; }
static uint32_t WordOf(Image* image) { return (uint32_t)(uintptr_t)image; }

/* Load: the request's putRowContext comes back as the first argument. */
static int32_t FLT_STDCALL PutRow(uint32_t context, BitmapRecord* bitmap, const uint8_t* row,
                                  int32_t flags, int32_t rowNumber, int32_t rowCount,
                                  uint32_t hostParam1) {
    Image* image = ImageOf(context);
    uint32_t bytes = image->width * image->bytesPerPixel;
    (void)bitmap;
    (void)flags;
    (void)hostParam1;
    if (rowCount != 1 || rowNumber < 0 || (uint32_t)rowNumber >= image->height) return 0;
    memcpy(image->pixels + (size_t)rowNumber * bytes, row, bytes); /* rowNumber 0 is the top */
    return 1;
}

/* Save: the request's hostParam2 reaches beginRows and getRow unchanged.
 * beginRows points rowBuffer at room for one row; getRow fills it. */
static int32_t FLT_STDCALL BeginRows(BitmapRecord* bitmap, uint32_t* rowState, int32_t bitsPerPixel,
                                     uint32_t* hostParam1, uint8_t** rowBuffer, int32_t one,
                                     uint32_t hostParam2, uint32_t hostParam3, uint32_t* rowAux) {
    Image* image = ImageOf(hostParam2);
    (void)bitmap;
    (void)bitsPerPixel;
    (void)hostParam1;
    (void)one;
    (void)hostParam3;
    *rowBuffer = malloc(image->width * image->bytesPerPixel);
    *rowState = 0;
    *rowAux = 0;
    return *rowBuffer != NULL ? 1 : 0;
}
static int32_t FLT_STDCALL GetRow(BitmapRecord* bitmap, uint32_t rowState, uint8_t* rowBuffer,
                                  int32_t row, int32_t one, uint32_t hostParam1,
                                  uint32_t hostParam2, uint32_t hostParam3, uint32_t rowAux) {
    Image* image = ImageOf(hostParam2);
    uint32_t bytes = image->width * image->bytesPerPixel;
    (void)rowState;
    (void)one;
    (void)hostParam1;
    (void)hostParam3;
    (void)rowAux;
    /* row counts in storage order: with rowOrder 1, row 0 is the top. */
    if (bitmap->rowOrder != 1 || row < 0 || (uint32_t)row >= image->height) return 0;
    memcpy(rowBuffer, image->pixels + (size_t)row * bytes, bytes);
    return 1;
}
/* Runs exactly once after a successful beginRows, however the save ends. */
static int32_t FLT_STDCALL EndRows(BitmapRecord* bitmap, uint32_t* rowState, uint32_t* hostParam1,
                                   uint8_t** rowBuffer, uint32_t* rowAux) {
    (void)bitmap;
    (void)rowState;
    (void)hostParam1;
    (void)rowAux;
    free(*rowBuffer);
    *rowBuffer = NULL;
    return 1;
}

static int Fail(const char* what, const char* text, int32_t result) {
    fprintf(stderr, "%s: %s (%d)\n", what, text, (int)result);
    return 1;
}

int main(int argc, char** argv) {
    KrnFilter filter;
    ThreadSettings settings;
    FileInfoRecord info;
    InfoRequest probe;
    LoadRequest load;
    SaveRequest save;
    BitmapRecord record;
    Image image;
    char error[512];
    int32_t handle, result;
    int status = 1;

    if (argc != 4) {
        fprintf(stderr, "usage: ownbuffer MODULE INPUT.xpm OUTPUT.xpm\n");
        return 2;
    }
    if (!KrnLoadFilter(argv[1], &filter, error, sizeof error)) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    KrnInitSettings(&settings);

    /* The probe gives the shape; it reads a handle the host opened. */
    memset(&info, 0, sizeof info);
    handle = settings.openHook(argv[2], FLT_OPEN_READ, FLT_OPEN_MODE, settings.openUserData);
    if (handle == -1) {
        KrnUnloadFilter(&filter);
        return Fail(argv[2], "cannot be opened", -1);
    }
    KrnBuildInfoRequest(&probe, handle, &info, &settings);
    result = filter.info(&probe);
    settings.closeHook(handle, settings.closeUserData);
    if (result != FLT_SUCCESS) {
        KrnUnloadFilter(&filter);
        return Fail(argv[2], KrnResultMessage(kKrnInfo, result), result);
    }

    memset(&image, 0, sizeof image);
    image.width = (uint32_t)info.width;
    image.height = (uint32_t)info.height;
    image.bytesPerPixel = (uint32_t)info.bitsPerPixel / 8;
    image.pixels = malloc((size_t)image.width * image.height * image.bytesPerPixel);
    if (image.pixels == NULL) {
        KrnUnloadFilter(&filter);
        return Fail(argv[2], "no memory for the pixels", -1);
    }

    /* The host's own record: the kernel's bytes zeroed, the palette room
     * given before the load (the probe does not tell the colour count). */
    memset(&record, 0, sizeof record);
    record.width = image.width;
    record.height = (int32_t)image.height;
    record.bitsPerPixel = (uint32_t)info.bitsPerPixel;
    record.rowOrder = 1;
    record.palette = (uint32_t)(uintptr_t)image.palette;

    /* The builder fills the request; the row callback and its context are
     * then the host's. */
    KrnBuildLoadRequest(&load, argv[2], &record, &settings);
    load.putRow = PutRow;
    load.putRowContext = WordOf(&image);
    result = filter.load(&load);
    if (result != FLT_SUCCESS) {
        Fail(argv[2], KrnResultMessage(kKrnLoad, result), result);
        goto done;
    }
    printf("%s: %u x %u, %u bits per pixel, %u colours, loaded into the host's buffer\n", argv[2],
           (unsigned)image.width, (unsigned)image.height, (unsigned)record.bitsPerPixel,
           (unsigned)record.colorCount);

    /* Save from the same buffer. An 8-bit image carries its palette: the
     * load set colorCount, and palette still points at the host's room
     * (0 after a file without a palette). */
    KrnBuildSaveRequest(&save, NULL, &record, &settings);
    save.beginRows = BeginRows;
    save.getRow = GetRow;
    save.endRows = EndRows;
    save.hostParam2 = WordOf(&image);
    result = KrnSaveFile(&filter, &save, argv[3]);
    if (result != FLT_SUCCESS) {
        Fail(argv[3], KrnSaveResultMessage(result, &record), result);
        goto done;
    }
    printf("%s: saved from the host's buffer\n", argv[3]);
    status = 0;

done:
    free(image.pixels);
    KrnUnloadFilter(&filter);
    return status;
}
