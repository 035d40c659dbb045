#include "tools/codecs/palette_fill.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

}  // namespace

bool FillBmpPalette(const std::vector<uint8_t>& b, std::vector<uint8_t>* out) {
    if (b.size() < 26) return false;
    const uint32_t offset = Le32(&b[10]), infoSize = Le32(&b[14]);
    const bool os2 = infoSize == 12;
    if (!os2 && b.size() < 54) return false;
    const uint32_t bits = os2 ? Le16(&b[24]) : Le16(&b[28]);
    if (bits != 1 && bits != 4 && bits != 8) return false;
    // Bit fields go with 16 and 32 bits only: left for stb to refuse.
    if (!os2 && Le32(&b[30]) != 0) return false;
    // The entries between the headers and the pixels: 3 bytes each after an
    // OS/2 header, 4 after any other.
    const uint32_t start = 14 + infoSize, entrySize = os2 ? 3 : 4;
    const uint32_t given =
        std::min<uint32_t>(offset > start ? (offset - start) / entrySize : 0, 1u << bits);
    // A plain 40-byte header, 2^bits entries, then the file's pixels.
    const uint32_t entries = 1u << bits, newOffset = 14 + 40 + entries * 4;
    const size_t pixels = b.size() - offset;  // the header check saw offset <= size
    out->assign(newOffset + pixels, 0);
    uint8_t* o = out->data();
    o[0] = 'B';
    o[1] = 'M';
    Put32(o + 2, static_cast<uint32_t>(out->size()));
    Put32(o + 10, newOffset);
    Put32(o + 14, 40);
    if (os2) {
        Put32(o + 18, Le16(&b[18]));
        Put32(o + 22, Le16(&b[20]));
    } else {
        std::memcpy(o + 18, &b[18], 8);  // width, height (negative: top-down)
    }
    Put16(o + 26, 1);
    Put16(o + 28, bits);
    Put32(o + 46, entries);
    for (uint32_t i = 0; i < given; ++i) std::memcpy(o + 54 + i * 4, &b[start + i * entrySize], 3);
    std::memcpy(o + newOffset, b.data() + offset, pixels);
    return true;
}

bool FillTgaColourMap(const std::vector<uint8_t>& b, std::vector<uint8_t>* out) {
    if (b.size() < 18 || b[1] != 1) return false;
    const uint32_t idLength = b[0], first = Le16(&b[3]), length = Le16(&b[5]), mapBits = b[7];
    const uint32_t depth = b[16];
    if (depth != 8 && depth != 16) return false;
    const uint32_t entrySize = (mapBits + 7) / 8;
    const size_t mapAt = 18 + idLength, pixelsAt = mapAt + static_cast<size_t>(length) * entrySize;
    if (pixelsAt > b.size()) return false;
    // Every index of the pixel depth gets an entry (16 bits: all but 65535,
    // which a 16-bit length cannot reach and stb reads as entry 0); index i
    // is the map's entry i - first.
    const uint32_t entries = depth == 8 ? 256 : 65535;
    const size_t newPixelsAt = 18 + static_cast<size_t>(entries) * entrySize;
    out->assign(newPixelsAt + (b.size() - pixelsAt), 0);
    uint8_t* o = out->data();
    std::memcpy(o, b.data(), 18);
    o[0] = 0;  // the id is not kept
    Put16(o + 3, 0);
    Put16(o + 5, entries);
    for (uint32_t i = 0; i < length && first + i < entries; ++i) {
        std::memcpy(o + 18 + static_cast<size_t>(first + i) * entrySize,
                    &b[mapAt + static_cast<size_t>(i) * entrySize], entrySize);
    }
    std::memcpy(o + newPixelsAt, b.data() + pixelsAt, b.size() - pixelsAt);
    return true;
}

bool TgaRightToLeft(const std::vector<uint8_t>& b) { return b.size() >= 18 && (b[17] & 0x10); }
