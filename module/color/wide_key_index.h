// Pixel keys of a wide palette file (more than 256 colour lines) and their
// colours, for one load, with a bounded worst case whatever the keys.
//
// Normally open addressing in a table that grows with the keys put in, so a
// file that declares millions of colours and holds a few costs a few. The
// hash is keyed by a seed the caller draws for each load, so nobody who
// writes a file can know which keys share a run of slots. Keys that still
// do (a poor seed, or an unlucky file) cannot make the load slow: a key
// that would sit more than kWideMostProbes slots past its own turns the
// index, for the rest of the load, into a sorted array of keys searched by
// halving. Either way a put costs at most O(log n) amortized and a find
// O(log n), n the keys put in; the table's finds stop after
// kWideMostProbes + 1 slots.
#pragma once

#include <cstdint>

#if defined(XPM_TEST_SEAMS)
#include <atomic>
#endif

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

// A key of the sorted form: its slot and the number of its put, so that
// the newest of equal keys is the one kept.
struct WideKeyEntry {
    WideKeySlot slot;
    uint32_t put;
};

// Slots a key may sit past the one its hash names. Random keys at half
// load stay well below it (about 50 at most among 16 million keys), so only
// keys that pile up switch to the sorted form; a find in the table then
// costs no more than the halving would.
constexpr uint32_t kWideMostProbes = 128;

struct WideKeyHashSeed {
    uint32_t low, high;
};

struct WideKeyIndex {
    // The table: mask + 1 slots, a power of two; null in the sorted form.
    WideKeySlot* slots;
    uint32_t mask;
    uint32_t count;  // keys held (the sorted form: entries, equal keys included until sorted)
    WideKeyHashSeed seed;
    // The sorted form: room for capacity entries, the first `sorted` of
    // them in key order, one per key; null while the table serves.
    WideKeyEntry* entries;
    uint32_t capacity;
    uint32_t sorted;
    uint32_t puts;  // puts made in the sorted form, numbering its entries
};

// 1, or 0 when the first table cannot be had (nothing held then). The seed
// should be drawn anew for each load from the system's random source.
int WideKeyIndexInit(WideKeyIndex* index, WideKeyHashSeed seed);
// Gives key the colour, replacing the one it had, so the newest line wins.
// 1, or 0 when the index had to grow or change form and no memory could be
// had; the index is then as it was.
int WideKeyIndexPut(WideKeyIndex* index, WideKey key, uint32_t color);
// After the last put and before the first find. Needs no memory.
void WideKeyIndexSeal(WideKeyIndex* index);
void WideKeyIndexDestroy(WideKeyIndex* index);

// True when the index has taken the sorted form.
inline bool WideKeyIndexSorted(const WideKeyIndex* index) { return index->entries != nullptr; }

#if defined(XPM_TEST_SEAMS)
// Set through WideKeyIndexPutAllInOneRun below.
extern std::atomic<bool> wideKeyAllInOneRun;
#endif

inline uint32_t WideKeyHash(WideKey key, WideKeyHashSeed seed) {
#if defined(XPM_TEST_SEAMS)
    if (wideKeyAllInOneRun.load(std::memory_order_relaxed)) return 0;
#endif
    // Each word, seeded, through its own odd multiplier (a bijection), so
    // keys that differ in one word never meet before the final mix, and
    // which keys meet after it depends on the seed.
    uint32_t h = (key.low ^ seed.low) * 0x9E3779B1u ^ (key.high + seed.high) * 0x85EBCA77u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

const WideKeySlot* WideKeyIndexFindSorted(const WideKeyIndex* index, WideKey key);

// The key's slot, or null. The index must be sealed.
inline const WideKeySlot* WideKeyIndexFind(const WideKeyIndex* index, WideKey key) {
    if (__builtin_expect(index->slots == nullptr, 0)) return WideKeyIndexFindSorted(index, key);
    uint32_t i = WideKeyHash(key, index->seed) & index->mask;
    // No key sits further from its own slot than this.
    for (uint32_t probes = 0; probes <= kWideMostProbes; ++probes, i = (i + 1) & index->mask) {
        const WideKeySlot* slot = &index->slots[i];
        if (slot->keyLow == key.low && slot->keyHigh == key.high) return slot;
        if (slot->keyHigh == kWideSlotFree) return nullptr;
    }
    return nullptr;
}

#if defined(XPM_TEST_SEAMS)
// Only in the tests' build: counting from this call, the index's heap
// allocation number n (1 for the next) fails, as on an exhausted heap; 0
// turns that off.
void WideKeyIndexFailAllocationAt(uint32_t n);
// Heap allocations the index has made in this process, and the blocks it
// holds now.
uint32_t WideKeyIndexAllocations();
uint32_t WideKeyIndexBlocksHeld();
// Times an index has taken the sorted form in this process.
uint32_t WideKeyIndexSortedForms();
// Every key hashes alike, so all keys share one run of slots, as keys
// crafted against a known hash would.
void WideKeyIndexPutAllInOneRun(bool on);
#endif
