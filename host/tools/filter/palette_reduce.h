// A picture as the palette of a portable XPM: pixels whose alpha is below
// the threshold share one transparent entry (written `None`), the others
// are opaque with their colour. A picture whose opaque colours fit the
// palette keeps them exactly; one with more is reduced through
// libimagequant, and the colour lines it leaves unused are filled from the
// picture's own colours where the error is largest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/codecs/image_file.h"

constexpr uint32_t kDefaultAlphaThreshold = 128;
constexpr uint32_t kMaxPaletteColours = 256;

struct PaletteOptions {
    uint32_t alphaThreshold = kDefaultAlphaThreshold;  // 0 to 256: below it, None
    uint32_t colours = kMaxPaletteColours;             // 2 to 256 colour lines, None among them
};

struct PaletteOutcome {
    bool reduced = false;
    uint64_t sourceColours = 0;   // distinct opaque colours of the picture
    uint32_t paletteColours = 0;  // opaque entries written
    int32_t noneIndex = -1;       // the transparent entry, or -1
};

// `image` (RGB or RGBA; indices are expanded first) becomes indices
// (channels 1) with an RGBA palette whose transparent entry has alpha 0
// and comes first. False with a message when memory or the reduction fails.
bool MakePalette(RgbImage* image, const PaletteOptions& options, PaletteOutcome* outcome,
                 std::string* error);

// The palette index of at most 256 colours (0xBBGGRR), as a two-level
// table keyed by the colour itself: the top 12 bits pick a block of 4096
// entries, made on first use, and the low 12 bits the entry. Two loads a
// pixel whatever the colours, where a hash can be made to put them all in
// one bucket; at most 256 blocks of 8 KB.
class PaletteIndex {
   public:
    bool Has(uint32_t color) const {
        const Block* block = blocks_[color >> 12].get();
        return block != nullptr && (*block)[color & 0xFFF] != 0;
    }
    void Add(uint32_t color, uint8_t index) {
        std::unique_ptr<Block>& block = blocks_[color >> 12];
        if (!block) block.reset(new Block());
        (*block)[color & 0xFFF] = static_cast<uint16_t>(index + 1);
    }
    // A colour that was added.
    uint8_t Find(uint32_t color) const {
        return static_cast<uint8_t>((*blocks_[color >> 12])[color & 0xFFF] - 1);
    }

   private:
    using Block = std::array<uint16_t, 4096>;  // index + 1; 0: absent
    std::unique_ptr<Block> blocks_[4096];
};
