// Pixel keys of a wide palette file (more than 256 colour lines) and their
// colours, for one load. Open addressing in a table that grows with the keys
// put in, so a file that declares millions of colours and holds a few costs
// a few; the hash mixes every byte of the key, so keys that differ only in
// their last character spread as well as any.
#pragma once

#include <cstdint>

// A key of up to 7 bytes, byte k at bits 8k of the 56 bits; every byte value
// counts, 0 included.
struct WideKey {
    uint32_t low;   // bytes 0-3
    uint32_t high;  // bytes 4-6; the top byte is always 0
};

// A key's top byte is never 0xFF, so this marks a free slot.
constexpr uint32_t kWideSlotFree = 0xFFFFFFFFu;

struct WideKeySlot {
    uint32_t keyLow;
    uint32_t keyHigh;  // kWideSlotFree in a free slot
    uint32_t color;    // blue bits 0-7, green 8-15, red 16-23
};

struct WideKeyIndex {
    WideKeySlot* slots;
    uint32_t mask;   // slot count less one; the count is a power of two
    uint32_t count;  // keys held
};

// 1, or 0 when the first table cannot be had (nothing held then).
int WideKeyIndexInit(WideKeyIndex* index);
// Gives key the colour, replacing the one it had, so the newest line wins.
// 1, or 0 when the table had to grow and no memory could be had; the index
// is then as it was.
int WideKeyIndexPut(WideKeyIndex* index, WideKey key, uint32_t color);
void WideKeyIndexDestroy(WideKeyIndex* index);

inline uint32_t WideKeyHash(WideKey key) {
    // Each word through its own odd multiplier (a bijection), so keys that
    // differ in one word never meet before the final mix.
    uint32_t h = key.low * 0x9E3779B1u ^ (key.high + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// The key's slot, or null.
inline const WideKeySlot* WideKeyIndexFind(const WideKeyIndex* index, WideKey key) {
    for (uint32_t i = WideKeyHash(key) & index->mask;; i = (i + 1) & index->mask) {
        const WideKeySlot* slot = &index->slots[i];
        if (slot->keyHigh == kWideSlotFree) return nullptr;
        if (slot->keyLow == key.low && slot->keyHigh == key.high) return slot;
    }
}

#if defined(XPM_TEST_SEAMS)
// Only in the tests' build: counting from this call, the index's heap
// allocation number n (1 for the next) fails, as on an exhausted heap; 0
// turns that off.
void WideKeyIndexFailAllocationAt(uint32_t n);
// Heap allocations the index has made in this process.
uint32_t WideKeyIndexAllocations();
#endif
