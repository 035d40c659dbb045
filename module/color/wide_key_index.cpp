// The key index of a wide palette file: linear probing with a seeded hash,
// at most half the slots in use, slots on the ordinary heap like the
// pixel-key table's; a sorted array once keys pile up.
//
// Why both: the table is the fast path (one or two slots looked at per
// pixel), but any hash has keys that share a run, and a table alone would
// then cost O(n) per key and O(n^2) per load. The seed makes such keys
// unknowable in advance; the bound on probes, with the sorted form behind
// it, makes them harmless even when the seed is weak, since the sorted form
// costs O(log n) per key whatever the keys are.
#include "color/wide_key_index.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// 12 KiB: a file of up to 512 colours never grows the table.
constexpr uint32_t kFirstSlotCount = 1024;
// 2^25 slots hold the 2^24 colours a values line may declare at half load.
constexpr uint32_t kMostSlots = 1u << 25;
// The sorted form's first and largest room, in entries.
constexpr uint32_t kFirstEntryCount = 1024;
constexpr uint32_t kMostEntries = 1u << 25;

#if defined(XPM_TEST_SEAMS)
std::atomic<uint32_t> allocations{0};
std::atomic<uint32_t> blocksHeld{0};
std::atomic<uint32_t> failingAllocation{0};  // 0: none
std::atomic<uint32_t> sortedForms{0};
#endif

void* AllocateBlock(size_t bytes) {
#if defined(XPM_TEST_SEAMS)
    const uint32_t number = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number == failingAllocation.load(std::memory_order_relaxed)) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) blocksHeld.fetch_add(1, std::memory_order_relaxed);
    return block;
#else
    return std::malloc(bytes);
#endif
}

void FreeBlock(void* block) {
#if defined(XPM_TEST_SEAMS)
    if (block != nullptr) blocksHeld.fetch_sub(1, std::memory_order_relaxed);
#endif
    std::free(block);
}

WideKeySlot* AllocateSlots(uint32_t count) {
    auto* slots =
        static_cast<WideKeySlot*>(AllocateBlock(static_cast<size_t>(count) * sizeof(WideKeySlot)));
    // Every byte 0xFF: keyHigh reads kWideSlotFree in each slot.
    if (slots != nullptr)
        std::memset(slots, 0xFF, static_cast<size_t>(count) * sizeof(WideKeySlot));
    return slots;
}

// The key's slot, or the free slot where it would go, within
// kWideMostProbes slots past its own; null when the run is longer.
WideKeySlot* SlotFor(WideKeySlot* slots, uint32_t mask, WideKeyHashSeed seed, WideKey key) {
    uint32_t i = WideKeyHash(key, seed) & mask;
    for (uint32_t probes = 0; probes <= kWideMostProbes; ++probes, i = (i + 1) & mask) {
        WideKeySlot* slot = &slots[i];
        if (slot->keyHigh == kWideSlotFree ||
            (slot->keyLow == key.low && slot->keyHigh == key.high))
            return slot;
    }
    return nullptr;
}

uint64_t KeyOf(const WideKeySlot& slot) {
    return static_cast<uint64_t>(slot.keyHigh) << 32 | slot.keyLow;
}

// Key order, and put order among equal keys.
bool Before(const WideKeyEntry& a, const WideKeyEntry& b) {
    const uint64_t ka = KeyOf(a.slot), kb = KeyOf(b.slot);
    return ka < kb || (ka == kb && a.put < b.put);
}

// Every entry in key order, one per key (the newest put of each), renumbered
// so that later puts come after all of them.
void SortEntries(WideKeyIndex* index) {
    WideKeyEntry* entries = index->entries;
    std::sort(entries, entries + index->count, Before);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < index->count; ++i) {
        if (i + 1 < index->count && KeyOf(entries[i + 1].slot) == KeyOf(entries[i].slot)) continue;
        entries[kept] = entries[i];
        entries[kept].put = kept;
        ++kept;
    }
    index->count = kept;
    index->sorted = kept;
    index->puts = kept;
}

// From the table to the sorted form, every key it holds taken over; false
// without memory, the table then kept.
bool TakeSortedForm(WideKeyIndex* index) {
    const uint32_t capacity = std::max(kFirstEntryCount, 2 * index->count);
    auto* entries = static_cast<WideKeyEntry*>(
        AllocateBlock(static_cast<size_t>(capacity) * sizeof(WideKeyEntry)));
    if (entries == nullptr) return false;
    uint32_t n = 0;
    for (uint32_t i = 0; i <= index->mask; ++i) {
        const WideKeySlot& slot = index->slots[i];
        if (slot.keyHigh != kWideSlotFree) {
            entries[n] = {slot, n};
            ++n;
        }
    }
    FreeBlock(index->slots);
    index->slots = nullptr;
    index->mask = 0;
    index->entries = entries;
    index->capacity = capacity;
    index->count = n;
    index->sorted = 0;
    index->puts = n;
#if defined(XPM_TEST_SEAMS)
    sortedForms.fetch_add(1, std::memory_order_relaxed);
#endif
    return true;
}

// Twice the slots, every key moved over. 1, 0 without memory, or -1 when a
// key would land too far from its slot (the table then kept).
int Grow(WideKeyIndex* index) {
    const uint32_t count = index->mask + 1;
    if (count >= kMostSlots) return 0;
    WideKeySlot* slots = AllocateSlots(2 * count);
    if (slots == nullptr) return 0;
    const uint32_t mask = 2 * count - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const WideKeySlot& old = index->slots[i];
        if (old.keyHigh == kWideSlotFree) continue;
        WideKeySlot* slot = SlotFor(slots, mask, index->seed, {old.keyLow, old.keyHigh});
        if (slot == nullptr) {
            FreeBlock(slots);
            return -1;
        }
        *slot = old;
    }
    FreeBlock(index->slots);
    index->slots = slots;
    index->mask = mask;
    return 1;
}

int PutSorted(WideKeyIndex* index, WideKey key, uint32_t color) {
    if (index->count == index->capacity) {
        // Equal keys go first; only when most keys differ is there more room.
        SortEntries(index);
        if (2 * index->count > index->capacity) {
            if (index->capacity >= kMostEntries) return 0;
            const uint32_t capacity = 2 * index->capacity;
            auto* entries = static_cast<WideKeyEntry*>(
                AllocateBlock(static_cast<size_t>(capacity) * sizeof(WideKeyEntry)));
            if (entries == nullptr) return 0;
            std::memcpy(entries, index->entries,
                        static_cast<size_t>(index->count) * sizeof(WideKeyEntry));
            FreeBlock(index->entries);
            index->entries = entries;
            index->capacity = capacity;
        }
    }
    index->entries[index->count++] = {{key.low, key.high, color}, index->puts++};
    return 1;
}

}  // namespace

#if defined(XPM_TEST_SEAMS)
std::atomic<bool> wideKeyAllInOneRun{false};
#endif

int WideKeyIndexInit(WideKeyIndex* index, WideKeyHashSeed seed) {
    *index = WideKeyIndex{};
    index->seed = seed;
    index->mask = kFirstSlotCount - 1;
    index->slots = AllocateSlots(kFirstSlotCount);
    return index->slots != nullptr ? 1 : 0;
}

int WideKeyIndexPut(WideKeyIndex* index, WideKey key, uint32_t color) {
    if (index->slots == nullptr) return PutSorted(index, key, color);
    WideKeySlot* slot = SlotFor(index->slots, index->mask, index->seed, key);
    if (slot != nullptr && slot->keyHigh == kWideSlotFree) {
        // Half the slots stay free, so every probe ends soon.
        if (2 * (index->count + 1) > index->mask + 1) {
            const int grown = Grow(index);
            if (grown == 0) return 0;
            slot = grown > 0 ? SlotFor(index->slots, index->mask, index->seed, key) : nullptr;
        }
    }
    if (slot == nullptr) {
        // The key's run is too long: a bad seed, or keys made to meet.
        if (!TakeSortedForm(index)) return 0;
        return PutSorted(index, key, color);
    }
    if (slot->keyHigh == kWideSlotFree) {
        slot->keyLow = key.low;
        slot->keyHigh = key.high;
        ++index->count;
    }
    slot->color = color;
    return 1;
}

void WideKeyIndexSeal(WideKeyIndex* index) {
    if (index->entries != nullptr && index->sorted != index->count) SortEntries(index);
}

const WideKeySlot* WideKeyIndexFindSorted(const WideKeyIndex* index, WideKey key) {
    const uint64_t wanted = static_cast<uint64_t>(key.high) << 32 | key.low;
    const WideKeyEntry* base = index->entries;
    uint32_t n = index->sorted;
    if (n == 0) return nullptr;
    // Halving without a branch on the comparison: base moves up or stays.
    while (n > 1) {
        const uint32_t half = n / 2;
        base = KeyOf(base[half].slot) <= wanted ? base + half : base;
        n -= half;
    }
    return KeyOf(base->slot) == wanted ? &base->slot : nullptr;
}

void WideKeyIndexDestroy(WideKeyIndex* index) {
    FreeBlock(index->slots);
    FreeBlock(index->entries);
    index->slots = nullptr;
    index->entries = nullptr;
    index->count = 0;
    index->sorted = 0;
}

#if defined(XPM_TEST_SEAMS)
void WideKeyIndexFailAllocationAt(uint32_t n) {
    failingAllocation.store(n == 0 ? 0 : allocations.load(std::memory_order_relaxed) + n,
                            std::memory_order_relaxed);
}

uint32_t WideKeyIndexAllocations() { return allocations.load(std::memory_order_relaxed); }
uint32_t WideKeyIndexBlocksHeld() { return blocksHeld.load(std::memory_order_relaxed); }
uint32_t WideKeyIndexSortedForms() { return sortedForms.load(std::memory_order_relaxed); }

void WideKeyIndexPutAllInOneRun(bool on) {
    wideKeyAllInOneRun.store(on, std::memory_order_relaxed);
}
#endif
