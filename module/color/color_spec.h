// Colour specifications: "#RGB", "#RRGGBB", "#RRRRGGGGBBBB" and colour names.
#pragma once

#include <cstdint>

// A colour laid out as the kernel's palette entry: the palette is an array
// of these, and a wide file's rows carry its first three bytes.
struct PaletteColor {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t zero;  // always 0
};
static_assert(sizeof(PaletteColor) == 4, "one palette entry");

constexpr PaletteColor Rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return {blue, green, red, 0};
}

// 1 and the colour written, or 0 with it untouched. spec may be null.
int ParseColorSpec(const char* spec, PaletteColor* color);
// The same for the "#" forms alone.
int ParseHexColor(const char* spec, PaletteColor* color);
// 0-15 for a hexadecimal digit, 0 for anything else.
int32_t HexDigitValue(signed char c);

// The colour a colour line's specification stands for: "None" in any case
// gives the transparent colour's stand-in, a "#" form of no known length
// grey, anything else what ParseColorSpec gives.
PaletteColor ColorOfSpec(const char* spec);
