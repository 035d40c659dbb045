// The colour-name tables, sorted case-folded, and their lookup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/color_spec.h"

struct NamedColor {
    const char* name;
    PaletteColor color;
};

// The fixed table: its names and values are this module's own, searched first.
constexpr int32_t kNamedColorCount = 234;
extern const NamedColor NamedColorTable[kNamedColorCount];

// X11's colour names that the fixed table lacks, searched only when it
// misses. Generated from X.Org's database by color/gen_x11_colors.py into
// color/x11_colors.cpp; each name is already in the lookup's normal form.
constexpr int32_t kX11ColorCount = 319;
extern const NamedColor X11ColorTable[kX11ColorCount];

// No name of either table is longer.
constexpr std::size_t kLongestColorName = 20;

// A-Z to a-z; every other byte stays.
constexpr unsigned char FoldCase(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// <0, 0 or >0 as a sorts before, equal to or after b: case folded, then
// bytes compared unsigned. Both tables stand in this order.
constexpr int CompareColorNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char x = FoldCase(static_cast<unsigned char>(*a));
        const unsigned char y = FoldCase(static_cast<unsigned char>(*b));
        if (x != y || x == 0) return x < y ? -1 : (x > y ? 1 : 0);
    }
}

// Whether a colour value is the transparent colour: "None", which
// other programs also write "none" and "NONE".
constexpr bool ColorSpecIsNone(const char* spec) { return CompareColorNames(spec, "none") == 0; }

// What the bisection needs of a table: names strictly ascending in that
// order, none empty nor longer than kLongestColorName.
constexpr bool IsSearchableColorTable(const NamedColor* table, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        while (table[i].name[length] != 0) ++length;
        if (length == 0 || length > kLongestColorName) return false;
        if (i > 0 && CompareColorNames(table[i - 1].name, table[i].name) >= 0) return false;
    }
    return true;
}

// The name as the lookup compares it: blanks removed, case folded, the
// first "grey" read as "gray", into out (capacity bytes with the NUL).
// False, with out unusable, when even that does not fit: such a name is
// longer than every table name.
bool NormalizeColorName(const char* name, char* out, std::size_t capacity);

// Always writes the colour and returns 1. The fixed table first, then X11's
// names, then pure red.
int LookupNamedColor(const char* name, PaletteColor* color);
