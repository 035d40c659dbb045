// Colour specifications: "#RGB", "#RRGGBB", "#RRRRGGGGBBBB" and colour names.
#pragma once

#include <cstdint>

struct ColorEntry {
    uint32_t packed;  // red bits 0-7, green 8-15, blue 16-23
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// 1 and the entry filled, or 0 with the entry untouched. spec may be null.
int ParseColorSpec(const char* spec, ColorEntry* entry);
// 1 and the three channels (0-255) written, or 0 with nothing written.
int ParseHexColor(const char* spec, int32_t* red, int32_t* green, int32_t* blue);
// 0-15 for a hexadecimal digit, 0 for anything else.
int32_t HexDigitValue(signed char c);
