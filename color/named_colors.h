// The fixed table of colour names, sorted case-folded, and its lookup.
#pragma once

#include <cstdint>

struct NamedColor {
    const char* name;
    uint32_t value;  // packed as ColorEntry::packed
};

constexpr int32_t kNamedColorCount = 234;
extern const NamedColor NamedColorTable[kNamedColorCount];

// Always writes all three channels and returns 1; pure red when not found.
int LookupNamedColor(const char* name, int32_t* red, int32_t* green, int32_t* blue);
