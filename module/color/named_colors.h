// The colour-name tables, sorted case-folded, and their lookup.
#pragma once

#include <cstddef>
#include <cstdint>

struct NamedColor {
    const char* name;
    uint32_t value;  // packed as ColorEntry::packed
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

// <0, 0 or >0 as a sorts before, equal to or after b: A-Z folded to a-z,
// then bytes compared unsigned. Both tables stand in this order.
constexpr int CompareColorNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y || x == 0) return x < y ? -1 : (x > y ? 1 : 0);
    }
}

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

// Always writes all three channels and returns 1. The fixed table first,
// then X11's names, then pure red.
int LookupNamedColor(const char* name, int32_t* red, int32_t* green, int32_t* blue);
