// The header probe behind fltInfo.
#pragma once

#include "abi/flt_types.h"

struct XpmHeader {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
};

// The values line's four numbers; what is not converted stays as it was.
// False when num_colors is negative or does not fit in 32 bits: no count,
// refused with FLT_ERR_LOAD_COLORS before any other check.
bool ScanValuesLine(const char* text, int32_t* width, int32_t* height, uint32_t* numColors,
                    int32_t* charsPerPixel);
// FLT_SUCCESS, or the code the loader returns for these values before it
// reads any further: the probe and the load refuse the same lines.
int32_t CheckValuesLine(int32_t width, int32_t height, uint32_t numColors, int32_t charsPerPixel);
// FLT_SUCCESS with the header filled; FLT_ERR_NOT_XPM without a signature
// or values line; CheckValuesLine's code for values the loader refuses.
int32_t ProbeXpmHeader(int32_t fileHandle, XpmHeader* header);
// ProbeXpmHeader's result; the record is filled only on success.
int32_t InfoXpm(InfoRequest* request);

struct XpmCharReader;

// The values line's text holds at most this many characters between quotes.
constexpr int32_t kValuesLineMax = 80;

// Reads on to the first double quote, then the text up to the next one into
// text (NUL-terminated). 1, or 0 when the input ends first or the line does
// not close within kValuesLineMax characters.
int ReadValuesLine(XpmCharReader* reader, int32_t handle, char (&text)[kValuesLineMax + 1]);
// The num_colors values the writer gives 16-, 24- and 32-bit images
// (FLT_BYTE_CODE_COLORS_*): the byte-code layout. Any other count above 256 is
// a wide palette file, one key of chars_per_pixel characters per pixel.
bool IsByteCodeColorCount(uint32_t numColors);
// 8 for a palette file, 16, 24 or 32 for the byte-code layout, 24 for a wide
// palette file; the loader takes its bytes per pixel from the same choice.
int32_t BitsPerPixelForColors(uint32_t numColors);
