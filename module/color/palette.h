// The kernel palette of one load.
#pragma once

#include <cstdint>

#include "color/color_spec.h"

// The colour lines' colours as a palette of count entries in memory from
// krnAlloc (the caller gives it back with krnFree), or null without memory
// or for a count above 256.
uint8_t* BuildPalette(uint32_t count, const PaletteColor* colors);
