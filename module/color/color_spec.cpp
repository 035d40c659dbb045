// Colour values: the three "#" forms read by length alone, and
// everything else handed to the colour-name lookup.
#include "color/color_spec.h"

#include <cstring>

#include "abi/flt_types.h"
#include "color/named_colors.h"

int32_t HexDigitValue(signed char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int ParseHexColor(const char* spec, PaletteColor* color) {
    if (spec == nullptr || spec[0] != '#') return 0;
    // d(k) is the digit k places after the '#'. Digits are not validated: a
    // stray character counts 0.
    const auto d = [spec](int k) { return HexDigitValue(static_cast<signed char>(spec[k])); };
    // The two digits of the channel's high byte, from the first.
    const auto byte = [&d](int k) { return static_cast<uint8_t>(d(k) * 16 + d(k + 1)); };
    switch (std::strlen(spec)) {
        case 4:  // #RGB: each digit is the high nibble of its channel
            *color = Rgb(static_cast<uint8_t>(d(1) * 16), static_cast<uint8_t>(d(2) * 16),
                         static_cast<uint8_t>(d(3) * 16));
            return 1;
        case 7:  // #RRGGBB
            *color = Rgb(byte(1), byte(3), byte(5));
            return 1;
        case 13:  // #RRRRGGGGBBBB: the high byte of each channel, the low byte ignored
            *color = Rgb(byte(1), byte(5), byte(9));
            return 1;
        default:
            return 0;
    }
}

int ParseColorSpec(const char* spec, PaletteColor* color) {
    if (spec == nullptr) return 0;
    return spec[0] == '#' ? ParseHexColor(spec, color) : LookupNamedColor(spec, color);
}

PaletteColor ColorOfSpec(const char* spec) {
    if (ColorSpecIsNone(spec)) return Rgb(FLT_NONE_RED, FLT_NONE_GREEN, FLT_NONE_BLUE);
    PaletteColor color;
    if (!ParseColorSpec(spec, &color)) return Rgb(128, 128, 128);
    return color;
}
