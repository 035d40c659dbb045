// The values line ("width height colours chars_per_pixel ..."): where it
// stands, its four numbers and what the loader makes of them. The probe,
// the loader and the kernel's metadata reader read it with this code.
#pragma once

#include <cstdint>

#include "xpm_text/text_chars.h"

// The values line's text holds at most this many characters between quotes.
constexpr int32_t kValuesLineMax = 80;

// Reads on to the first double quote, then the text up to the next one into
// text (NUL-terminated). 1, or 0 when the input ends first or the line does
// not close within kValuesLineMax characters.
template <typename Chars>
inline int ReadValuesText(Chars* s, char (&text)[kValuesLineMax + 1]) {
    if (!XpmSkipToQuote(s)) return 0;
    for (int32_t taken = 0; taken <= kValuesLineMax; ++taken) {
        const int32_t c = s->Read();
        if (c == -1) return 0;
        if (c == '"') {
            text[taken] = '\0';
            return 1;
        }
        if (taken == kValuesLineMax) return 0;  // an 81st character
        // Every byte, 0 and 255 included, is text.
        text[taken] = static_cast<char>(c);
    }
    return 0;
}

// The values line's four numbers; what is not converted stays as it was.
// False when num_colors is negative or does not fit in 32 bits: no count,
// refused with FLT_ERR_LOAD_COLORS before any other check.
bool ScanValuesLine(const char* text, int32_t* width, int32_t* height, uint32_t* numColors,
                    int32_t* charsPerPixel);
// FLT_SUCCESS, or the code the loader returns for these values before it
// reads any further: the probe and the load refuse the same lines.
int32_t CheckValuesLine(int32_t width, int32_t height, uint32_t numColors, int32_t charsPerPixel);
// The num_colors values the writer gives 16-, 24- and 32-bit images
// (FLT_BYTE_CODE_COLORS_*): the byte-code layout. Any other count above 256 is
// a wide palette file, one key of chars_per_pixel characters per pixel.
bool IsByteCodeColorCount(uint32_t numColors);
// 8 for a palette file, 16, 24 or 32 for the byte-code layout, 24 for a wide
// palette file; the loader takes its bytes per pixel from the same choice.
int32_t BitsPerPixelForColors(uint32_t numColors);

// How the loader reads the colour table and rows of a file whose values
// line passed CheckValuesLine.
struct XpmLayout {
    int32_t colorLines;
    int32_t keyLength;
    int32_t bytesPerPixel;
    bool byteCode;
    bool wide;  // more than 256 colour lines, rows of blue, green, red
};
// The byte-code layout: a 256-line table of 2-character keys, whatever
// chars_per_pixel says.
constexpr int32_t kByteCodeColorLines = 256;
constexpr int32_t kByteCodeKeyLength = 2;
// A wide palette file's rows: blue, green, red.
constexpr int32_t kWideBytesPerPixel = 3;

// numColors of a wide palette file is at most FLT_MAX_COLORS here.
inline XpmLayout ChooseLayout(uint32_t numColors, int32_t charsPerPixel) {
    if (numColors <= 256) return {static_cast<int32_t>(numColors), charsPerPixel, 1, false, false};
    if (IsByteCodeColorCount(numColors))
        return {kByteCodeColorLines, kByteCodeKeyLength, BitsPerPixelForColors(numColors) / 8, true,
                false};
    return {static_cast<int32_t>(numColors), charsPerPixel, kWideBytesPerPixel, false, true};
}
