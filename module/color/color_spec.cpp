// Colour specifications: the three "#" forms read by length alone, and
// everything else handed to the colour-name lookup.
#include "color/color_spec.h"

#include <cstring>

#include "color/named_colors.h"

int32_t HexDigitValue(signed char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int ParseHexColor(const char* spec, int32_t* red, int32_t* green, int32_t* blue) {
    if (spec == nullptr || spec[0] != '#') return 0;
    // d(k) is the digit k places after the '#'. Digits are not validated: a
    // stray character counts 0.
    const auto d = [spec](int k) { return HexDigitValue(static_cast<signed char>(spec[k])); };
    int32_t r, g, b;
    switch (std::strlen(spec)) {
        case 4:  // #RGB: each digit is the high nibble of its channel
            r = d(1) * 16;
            g = d(2) * 16;
            b = d(3) * 16;
            break;
        case 7:  // #RRGGBB
            r = d(1) * 16 + d(2);
            g = d(3) * 16 + d(4);
            b = d(5) * 16 + d(6);
            break;
        case 13:  // #RRRRGGGGBBBB: the high byte of each channel, the low byte ignored
            r = d(1) * 16 + d(2);
            g = d(5) * 16 + d(6);
            b = d(9) * 16 + d(10);
            break;
        default:
            return 0;
    }
    *red = r;
    *green = g;
    *blue = b;
    return 1;
}

int ParseColorSpec(const char* spec, ColorEntry* entry) {
    if (spec == nullptr) return 0;
    int32_t red, green, blue;
    const int ok = spec[0] == '#' ? ParseHexColor(spec, &red, &green, &blue)
                                  : LookupNamedColor(spec, &red, &green, &blue);
    if (!ok) return 0;
    entry->red = static_cast<uint8_t>(red & 0xFF);
    entry->green = static_cast<uint8_t>(green & 0xFF);
    entry->blue = static_cast<uint8_t>(blue & 0xFF);
    entry->packed = static_cast<uint32_t>(entry->blue) << 16 |
                    static_cast<uint32_t>(entry->green) << 8 | entry->red;
    return 1;
}
