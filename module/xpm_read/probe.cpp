#include "xpm_read/probe.h"

#include <cstdint>

#include "runtime/io.h"
#include "xpm_read/char_reader.h"

namespace {

// Raw signature bytes: any positive result of the hook delivers the byte.
inline int32_t ReadRawByte(int32_t handle) {
    uint8_t byte;
    if (IoRead(handle, &byte, 1) <= 0) return -1;
    return byte;
}

// Blanks, then one of the two accepted bytes.
bool ExpectAfterBlanks(int32_t handle, int32_t lower, int32_t upper) {
    int32_t c;
    do {
        c = ReadRawByte(handle);
    } while (IsBlank(c));
    return c != -1 && (c == lower || c == upper);
}

bool ExpectNext(int32_t handle, int32_t lower, int32_t upper) {
    const int32_t c = ReadRawByte(handle);
    return c != -1 && (c == lower || c == upper);
}

// "/* XPM */" with free blanks around its three parts and any letter case.
bool ReadSignature(int32_t handle) {
    return ExpectAfterBlanks(handle, '/', '/') && ExpectNext(handle, '*', '*') &&
           ExpectAfterBlanks(handle, 'x', 'X') && ExpectNext(handle, 'p', 'P') &&
           ExpectNext(handle, 'm', 'M') && ExpectAfterBlanks(handle, '*', '*') &&
           ExpectNext(handle, '/', '/');
}

// The host's bytes through the comment rule.
struct HookChars {
    XpmCharReader* reader;
    int32_t handle;
    int32_t Read() { return ReadXpmChar(reader, handle); }
};

}  // namespace

int ReadValuesLine(XpmCharReader* reader, int32_t handle, char (&text)[kValuesLineMax + 1]) {
    HookChars chars{reader, handle};
    return ReadValuesText(&chars, text);
}

int32_t ProbeXpmHeader(int32_t fileHandle, XpmHeader* header) {
    if (fileHandle == 0) return FLT_ERR_NOT_XPM;

    IoSeek(fileHandle, 0, FLT_SEEK_SET);
    if (!ReadSignature(fileHandle)) return FLT_ERR_NOT_XPM;

    // The values line is looked for from the start, comments dropped.
    IoSeek(fileHandle, 0, FLT_SEEK_SET);
    XpmCharReader reader;
    XpmCharReaderStart(&reader);
    char text[kValuesLineMax + 1];
    if (!ReadValuesLine(&reader, fileHandle, text)) return FLT_ERR_NOT_XPM;

    int32_t width = 0, height = 0, charsPerPixel = 0;
    uint32_t numColors = 0;
    if (!ScanValuesLine(text, &width, &height, &numColors, &charsPerPixel))
        return FLT_ERR_LOAD_COLORS;
    const int32_t checked = CheckValuesLine(width, height, numColors, charsPerPixel);
    if (checked != FLT_SUCCESS) return checked;

    header->width = width;
    header->height = height;
    header->bitsPerPixel = BitsPerPixelForColors(numColors);
    return FLT_SUCCESS;
}

int32_t InfoXpm(InfoRequest* request) {
    XpmHeader header;
    const int32_t probed = ProbeXpmHeader(request->fileHandle, &header);
    if (probed != FLT_SUCCESS) return probed;

    FileInfoRecord* info = request->fileInfo;
    info->format = FILE_FORMAT_XPM;
    info->width = header.width;
    info->height = header.height;
    info->bitsPerPixel = header.bitsPerPixel;
    info->word68 = 0;
    info->word64 = 1;
    // Rows padded to 4 bytes. Within the checked sides the largest,
    // 32767 x 32767 at 32 bits, is 4,294,705,156 bytes: no wrap.
    const uint32_t rowBytes =
        ((static_cast<uint32_t>(header.width) * static_cast<uint32_t>(header.bitsPerPixel) + 31u) >>
         3) &
        ~3u;
    info->imageSize = rowBytes * static_cast<uint32_t>(header.height);
    return FLT_SUCCESS;
}
