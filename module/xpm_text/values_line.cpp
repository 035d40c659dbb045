#include "xpm_text/values_line.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "abi/flt_types.h"

// "%lu" writes an unsigned long, which must be num_colors' 32 bits.
static_assert(sizeof(unsigned long) == sizeof(uint32_t),
              "unsigned long is 32 bits on the module's targets");

// "%lu" takes "-1" as 4294967295 and saturates anything larger, on glibc
// and mingw alike, so the count's own digits tell whether it is one.
static bool ColorCountFits(const char* text) {
    const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*c)) ++c;
    const bool negative = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    uint64_t value = 0;
    for (; std::isdigit(*c); ++c) {
        value = value * 10 + (*c - '0');
        if (value > UINT32_MAX) return false;
    }
    return !negative || value == 0;
}

// The usual values line, four unsigned numbers of at most 9 digits after
// blanks, without the formatted scan, which costs more than the rest of a
// small file's header. Anything else (signs, longer numbers, fewer fields)
// is left to the scan; what this takes, the scan would give alike.
static bool ScanPlainValues(const char* text, uint32_t (&values)[4]) {
    const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
    for (uint32_t& value : values) {
        while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
        uint32_t v = 0;
        int32_t digits = 0;
        for (; *c >= '0' && *c <= '9'; ++c, ++digits) {
            if (digits == 9) return false;
            v = v * 10 + (*c - '0');
        }
        if (digits == 0) return false;
        value = v;
    }
    return true;
}

bool ScanValuesLine(const char* text, int32_t* width, int32_t* height, uint32_t* numColors,
                    int32_t* charsPerPixel) {
    uint32_t plain[4];
    if (ScanPlainValues(text, plain)) {
        *width = static_cast<int32_t>(plain[0]);
        *height = static_cast<int32_t>(plain[1]);
        *numColors = plain[2];
        *charsPerPixel = static_cast<int32_t>(plain[3]);
        return true;
    }
    unsigned long colors = *numColors;
    int w = *width, h = *height, cpp = *charsPerPixel;
    int countAt = -1;
    std::sscanf(text, "%d%d%n%lu%d", &w, &h, &countAt, &colors, &cpp);
    *width = w;
    *height = h;
    *numColors = static_cast<uint32_t>(colors);
    *charsPerPixel = cpp;
    return countAt < 0 || ColorCountFits(text + countAt);
}

int32_t CheckValuesLine(int32_t width, int32_t height, uint32_t numColors, int32_t charsPerPixel) {
    if (numColors == 0 || charsPerPixel < 1) return FLT_ERR_LOAD_COLORS;
    // Beyond the 16-bit counters, or nothing to deliver.
    if (width < 1 || width > FLT_MAX_SIDE || height < 1 || height > FLT_MAX_SIDE)
        return FLT_ERR_LOAD_VALUES_LINE;
    if (IsByteCodeColorCount(numColors)) return FLT_SUCCESS;  // 2-character keys whatever it says
    if (numColors > FLT_MAX_COLORS || charsPerPixel > FLT_MAX_CHARS_PER_PIXEL)
        return FLT_ERR_LOAD_COLORS;
    return FLT_SUCCESS;
}

bool IsByteCodeColorCount(uint32_t numColors) {
    return numColors == FLT_BYTE_CODE_COLORS_16 || numColors == FLT_BYTE_CODE_COLORS_24 ||
           numColors == FLT_BYTE_CODE_COLORS_32;
}

int32_t BitsPerPixelForColors(uint32_t numColors) {
    if (numColors <= 256) return 8;
    if (numColors == FLT_BYTE_CODE_COLORS_16) return 16;
    if (numColors == FLT_BYTE_CODE_COLORS_32) return 32;
    // FLT_BYTE_CODE_COLORS_24 in the byte-code layout; any other count is a
    // wide palette file, whose rows come as blue, green, red.
    return 24;
}
