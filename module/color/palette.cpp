// The kernel palette of one load: the colours already stand as its entries,
// so it is their copy in memory from the kernel's allocator.
#include "color/palette.h"

#include <cstring>

#include "abi/kernel_api.h"

uint8_t* BuildPalette(uint32_t count, const PaletteColor* colors) {
    // A load has at most 256 colour lines; a larger count is a caller's error.
    if (count > 256) return nullptr;
    uint8_t* palette = static_cast<uint8_t*>(krnAlloc(count * sizeof(PaletteColor)));
    if (palette == nullptr) return nullptr;
    std::memcpy(palette, colors, count * sizeof(PaletteColor));
    return palette;
}
