/* A small host of the XPM filter module, in C, built from the installed
 * package only: it probes a file, loads it into a kernel bitmap and writes a
 * 24-bit BMP of its own, loads the same file again from memory through its
 * own file hooks, and saves a bitmap it builds itself as checker.xpm in the
 * current folder (written whole or not at all, through KrnSaveFile). It
 * prints the kernel's and the module's versions first.
 *
 *   xpmhost MODULE INPUT.xpm OUTPUT.bmp
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/kernel.h"
#include "kernel/messages.h"

/* ---- a file held in memory, reached through the host's own hooks ---- */

typedef struct MemoryFile {
    const uint8_t* data;
    uint32_t size, position;
} MemoryFile;

static MemoryFile* Memory(uint32_t userData) { return (MemoryFile*)(uintptr_t)userData; }

/* Handle 1: a handle is never 0, which fltInfo refuses. */
static int32_t FLT_STDCALL MemOpen(const char* name, int32_t flags, int32_t mode,
                                   uint32_t userData) {
    (void)name;
    (void)mode;
    if (flags != FLT_OPEN_READ) return -1; /* this one only reads */
    Memory(userData)->position = 0;
    return 1;
}
static int32_t FLT_STDCALL MemRead(int32_t handle, void* buffer, uint32_t count,
                                   uint32_t userData) {
    MemoryFile* file = Memory(userData);
    uint32_t left = file->size - file->position;
    if (handle != 1) return -1;
    if (count > left) count = left; /* 0 at the end */
    memcpy(buffer, file->data + file->position, count);
    file->position += count;
    return (int32_t)count;
}
static int32_t FLT_STDCALL MemWrite(int32_t handle, const void* data, uint32_t count,
                                    uint32_t userData) {
    (void)handle;
    (void)data;
    (void)count;
    (void)userData;
    return -1;
}
static int32_t FLT_STDCALL MemSeek(int32_t handle, int32_t offset, int32_t origin,
                                   uint32_t userData) {
    MemoryFile* file = Memory(userData);
    int64_t to = (origin == FLT_SEEK_END   ? (int64_t)file->size
                  : origin == FLT_SEEK_SET ? 0
                                           : file->position) +
                 offset;
    if (handle != 1 || to < 0 || to > file->size) return -1;
    file->position = (uint32_t)to;
    return (int32_t)to;
}
static int32_t FLT_STDCALL MemClose(int32_t handle, uint32_t userData) {
    (void)userData;
    return handle == 1 ? 0 : -1;
}

/* ---- probe and load ---- */

/* Probes `name` through the settings' hooks and loads it into a new kernel
 * bitmap of the probed shape; null (and a message) when either fails. */
static BitmapRecord* ProbeAndLoad(const KrnFilter* filter, ThreadSettings* settings,
                                  const char* name) {
    FileInfoRecord info;
    InfoRequest probe;
    LoadRequest load;
    BitmapRecord* bitmap;
    int32_t result;
    /* fltInfo reads a handle opened with the same hooks; it seeks it to 0
     * and leaves closing it to us. */
    int32_t handle = settings->openHook(name, FLT_OPEN_READ, FLT_OPEN_MODE, settings->openUserData);
    if (handle == -1) {
        fprintf(stderr, "%s: cannot open\n", name);
        return NULL;
    }
    memset(&info, 0, sizeof info);
    KrnBuildInfoRequest(&probe, handle, &info, settings);
    result = filter->info(&probe);
    settings->closeHook(handle, settings->closeUserData);
    if (result != FLT_SUCCESS) {
        fprintf(stderr, "%s: %s (%d)\n", name, KrnResultMessage(kKrnInfo, result), (int)result);
        return NULL;
    }
    printf("%s: %d x %d, %d bits per pixel, image size %u bytes\n", name, (int)info.width,
           (int)info.height, (int)info.bitsPerPixel, (unsigned)info.imageSize);
    bitmap = KrnBitmapCreate((uint32_t)info.width, info.height, (uint32_t)info.bitsPerPixel, 1);
    if (bitmap == NULL) return NULL;
    KrnBuildLoadRequest(&load, name, bitmap, settings);
    result = filter->load(&load);
    if (result != FLT_SUCCESS) {
        fprintf(stderr, "%s: %s (%d)\n", name, KrnResultMessage(kKrnLoad, result), (int)result);
        KrnBitmapDestroy(bitmap);
        return NULL;
    }
    return bitmap;
}

/* ---- a BMP of our own: 24 bits, rows bottom up, padded to 4 bytes ---- */

static void Put32(uint8_t* at, uint32_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
    at[2] = (uint8_t)(value >> 16);
    at[3] = (uint8_t)(value >> 24);
}

/* Blue, green, red of pixel x of a kernel bitmap row. */
static void PixelBgr(const BitmapRecord* bitmap, const uint8_t* row, uint32_t x, uint8_t* bgr) {
    uint32_t count = 0, word;
    const uint8_t* palette;
    switch (bitmap->bitsPerPixel) {
        case 8:
            palette = KrnBitmapPalette(bitmap, &count);
            memcpy(bgr, palette + 4 * row[x], 3);
            break;
        case 16: /* little-endian 5-5-5 */
            word = (uint32_t)(row[2 * x] | row[2 * x + 1] << 8);
            bgr[0] = (uint8_t)((word & 31) << 3 | (word & 31) >> 2);
            bgr[1] = (uint8_t)((word >> 5 & 31) << 3 | (word >> 5 & 31) >> 2);
            bgr[2] = (uint8_t)((word >> 10 & 31) << 3 | (word >> 10 & 31) >> 2);
            break;
        default: /* 24: blue, green, red; 32: and alpha, dropped */
            memcpy(bgr, row + x * (bitmap->bitsPerPixel / 8), 3);
            break;
    }
}

static int WriteBmp(BitmapRecord* bitmap, const char* path) {
    uint32_t stride = (bitmap->width * 3 + 3) & ~3u, x;
    int32_t y;
    uint8_t header[54] = {'B', 'M'};
    uint8_t* line = calloc(1, stride);
    FILE* out = fopen(path, "wb");
    int ok = out != NULL && line != NULL;
    Put32(header + 2, 54 + stride * (uint32_t)bitmap->height);
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, bitmap->width);
    Put32(header + 22, (uint32_t)bitmap->height);
    header[26] = 1;
    header[28] = 24;
    if (ok) ok = fwrite(header, sizeof header, 1, out) == 1;
    for (y = bitmap->height - 1; ok && y >= 0; --y) {
        const uint8_t* row = KrnBitmapRow(bitmap, y); /* rowOrder 1: row 0 is the top */
        for (x = 0; x < bitmap->width; ++x) PixelBgr(bitmap, row, x, line + 3 * x);
        ok = fwrite(line, stride, 1, out) == 1;
    }
    if (out != NULL && fclose(out) != 0) ok = 0;
    free(line);
    return ok;
}

/* ---- a bitmap the host builds: its own record, rows and palette ---- */

typedef struct Checker {
    BitmapRecord record; /* first, so the callbacks find the rest */
    uint8_t palette[256 * 4];
    uint8_t row[8];
} Checker;

static int32_t FLT_STDCALL CheckerBegin(BitmapRecord* bitmap, uint32_t* rowState,
                                        int32_t bitsPerPixel, uint32_t* hostParam1,
                                        uint8_t** rowBuffer, int32_t one, uint32_t hostParam2,
                                        uint32_t hostParam3, uint32_t* rowAux) {
    (void)rowState;
    (void)bitsPerPixel;
    (void)hostParam1;
    (void)one;
    (void)hostParam2;
    (void)hostParam3;
    (void)rowAux;
    *rowBuffer = ((Checker*)bitmap)->row;
    return 1;
}
static int32_t FLT_STDCALL CheckerRow(BitmapRecord* bitmap, uint32_t rowState, uint8_t* rowBuffer,
                                      int32_t row, int32_t one, uint32_t hostParam1,
                                      uint32_t hostParam2, uint32_t hostParam3, uint32_t rowAux) {
    uint32_t x;
    (void)rowState;
    (void)one;
    (void)hostParam1;
    (void)hostParam2;
    (void)hostParam3;
    (void)rowAux;
    for (x = 0; x < bitmap->width; ++x) rowBuffer[x] = (uint8_t)((x / 2 + (uint32_t)row / 2) % 3);
    return 1;
}
static int32_t FLT_STDCALL CheckerEnd(BitmapRecord* bitmap, uint32_t* rowState,
                                      uint32_t* hostParam1, uint8_t** rowBuffer, uint32_t* rowAux) {
    (void)bitmap;
    (void)rowState;
    (void)hostParam1;
    (void)rowAux;
    *rowBuffer = NULL;
    return 1;
}

static int SaveChecker(const KrnFilter* filter, ThreadSettings* settings) {
    static const uint8_t colours[12] = {0x20, 0x40, 0xE0, 0,    0xF0, 0xF0,
                                        0xF0, 0,    0x30, 0x90, 0x10, 0};
    Checker checker;
    SaveRequest save;
    KrnSaveStatus status;
    int32_t result;
    memset(&checker, 0, sizeof checker);
    checker.record.width = 8;
    checker.record.height = 6;
    checker.record.bitsPerPixel = 8;
    checker.record.rowOrder = 1;
    checker.record.colorCount = 3;
    memcpy(checker.palette, colours, sizeof colours);
    checker.record.palette = (uint32_t)(uintptr_t)checker.palette;
    /* The array in the file is named after this name up to its first full
     * stop: a bare name gives a C identifier. */
    KrnBuildSaveRequest(&save, "checker.xpm", &checker.record, settings);
    save.beginRows = CheckerBegin;
    save.getRow = CheckerRow;
    save.endRows = CheckerEnd;
    /* A temporary file beside checker.xpm, renamed into place only when the
     * module and every write succeeded: a full disk leaves no cut-off file. */
    result = KrnSaveFile(filter, &save, "checker.xpm");
    if (result != FLT_SUCCESS) {
        KrnLastSaveStatus(&status);
        fprintf(stderr, "checker.xpm: %s (%d)%s%s\n", KrnSaveResultMessage(result, &checker.record),
                (int)result, status.reason[0] ? ": " : "", status.reason);
    } else
        printf("checker.xpm: saved, 8 x 6, 3 colours\n");
    return result == FLT_SUCCESS;
}

/* ---- the three jobs ---- */

static uint8_t* ReadWhole(const char* path, uint32_t* size) {
    FILE* in = fopen(path, "rb");
    uint8_t* data = NULL;
    long length;
    if (in == NULL) return NULL;
    if (fseek(in, 0, SEEK_END) == 0 && (length = ftell(in)) >= 0 && fseek(in, 0, SEEK_SET) == 0 &&
        (data = malloc((size_t)length + 1)) != NULL &&
        fread(data, 1, (size_t)length, in) == (size_t)length)
        *size = (uint32_t)length;
    else {
        free(data);
        data = NULL;
    }
    fclose(in);
    return data;
}

static int SameBitmaps(BitmapRecord* a, BitmapRecord* b) {
    uint32_t countA = 0, countB = 0;
    const uint8_t* paletteA = KrnBitmapPalette(a, &countA);
    const uint8_t* paletteB = KrnBitmapPalette(b, &countB);
    int32_t y;
    if (a->width != b->width || a->height != b->height || a->bitsPerPixel != b->bitsPerPixel ||
        countA != countB || (countA != 0 && memcmp(paletteA, paletteB, 4 * countA) != 0))
        return 0;
    for (y = 0; y < a->height; ++y)
        if (memcmp(KrnBitmapRow(a, y), KrnBitmapRow(b, y), KrnBitmapRowBytes(a)) != 0) return 0;
    return 1;
}

int main(int argc, char** argv) {
    KrnFilter filter;
    char error[512] = "";
    ThreadSettings files, memory;
    MemoryFile held = {NULL, 0, 0};
    BitmapRecord *fromFile, *fromMemory = NULL;
    int ok;
    if (argc != 4) {
        fprintf(stderr, "usage: xpmhost MODULE INPUT.xpm OUTPUT.bmp\n");
        return 2;
    }
    if (!KrnLoadFilter(argv[1], &filter, error, sizeof error)) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    {
        KrnVersionNumbers kernel, module;
        KrnVersion(&kernel);
        if (!KrnFilterVersion(&filter, &module)) memset(&module, 0, sizeof module);
        printf("versions: headers %s, kernel %u.%u.%u, module %u.%u.%u\n", XPMFILTER_VERSION_STRING,
               (unsigned)kernel.major, (unsigned)kernel.minor, (unsigned)kernel.patch,
               (unsigned)module.major, (unsigned)module.minor, (unsigned)module.patch);
    }
    /* One settings block per thread and purpose; the module copies the
     * hooks from it on every call, so it must outlive the calls only. */
    KrnInitSettings(&files); /* the kernel's own file operations */
    fromFile = ProbeAndLoad(&filter, &files, argv[2]);
    ok = fromFile != NULL && WriteBmp(fromFile, argv[3]);
    if (ok) printf("%s: written\n", argv[3]);

    held.data = ReadWhole(argv[2], &held.size);
    KrnInitSettings(&memory);
    {
        KrnFileHooks hooks = KrnHooksWithUserData(MemOpen, MemRead, MemWrite, MemSeek, MemClose,
                                                  (uint32_t)(uintptr_t)&held);
        KrnInstallHooks(&memory, &hooks);
    }
    if (ok && held.data != NULL) fromMemory = ProbeAndLoad(&filter, &memory, "held in memory");
    ok = ok && fromMemory != NULL && SameBitmaps(fromFile, fromMemory);
    if (ok) printf("loaded from memory: the same pixels and palette\n");

    ok = SaveChecker(&filter, &files) && ok;

    KrnBitmapDestroy(fromMemory);
    KrnBitmapDestroy(fromFile);
    free((void*)held.data);
    KrnUnloadFilter(&filter);
    return ok ? 0 : 1;
}
