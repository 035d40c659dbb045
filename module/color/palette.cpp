// The kernel palette of one load: blue, green, red, 0 per colour, in memory
// from the kernel's allocator.
#include "color/palette.h"

#include "abi/kernel_api.h"

uint8_t* BuildPalette(uint32_t count, const LoadColorState* colors) {
    // The channel arrays hold 256 colours; a larger count would read past them.
    if (count > 256) return nullptr;
    uint8_t* palette = static_cast<uint8_t*>(krnAlloc(count * 4));
    if (palette == nullptr) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        palette[4 * i + 0] = colors->blue[i];
        palette[4 * i + 1] = colors->green[i];
        palette[4 * i + 2] = colors->red[i];
        palette[4 * i + 3] = 0;
    }
    return palette;
}
