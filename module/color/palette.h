// The loader's colours and the kernel palette made from them.
#pragma once

#include <cstdint>

struct LoadColorState {
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
};

// count entries of blue, green, red, 0 in memory from krnAlloc (the caller
// gives it back with krnFree), or null without memory.
uint8_t* BuildPalette(uint32_t count, const LoadColorState* colors);
