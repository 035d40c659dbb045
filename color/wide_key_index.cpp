// The key index of a wide palette file: linear probing, at most half the
// slots in use, slots on the ordinary heap like the pixel-key table's.
#include "color/wide_key_index.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// 12 KiB: a file of up to 512 colours never grows the table.
constexpr uint32_t kFirstSlotCount = 1024;
// 2^25 slots hold the 2^24 colours a values line may declare at half load.
constexpr uint32_t kMostSlots = 1u << 25;

#if defined(XPM_TEST_SEAMS)
std::atomic<uint32_t> allocations{0};
std::atomic<uint32_t> failingAllocation{0};  // 0: none
#endif

WideKeySlot* AllocateSlots(uint32_t count) {
#if defined(XPM_TEST_SEAMS)
    const uint32_t number = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number == failingAllocation.load(std::memory_order_relaxed)) return nullptr;
#endif
    auto* slots = static_cast<WideKeySlot*>(std::malloc(static_cast<size_t>(count) * sizeof(WideKeySlot)));
    // Every byte 0xFF: keyHigh reads kWideSlotFree in each slot.
    if (slots != nullptr) std::memset(slots, 0xFF, static_cast<size_t>(count) * sizeof(WideKeySlot));
    return slots;
}

WideKeySlot* SlotFor(WideKeySlot* slots, uint32_t mask, WideKey key) {
    uint32_t i = WideKeyHash(key) & mask;
    while (slots[i].keyHigh != kWideSlotFree &&
           (slots[i].keyLow != key.low || slots[i].keyHigh != key.high))
        i = (i + 1) & mask;
    return &slots[i];
}

// Twice the slots, every key moved over; false without memory.
bool Grow(WideKeyIndex* index) {
    const uint32_t count = index->mask + 1;
    if (count >= kMostSlots) return false;
    WideKeySlot* slots = AllocateSlots(2 * count);
    if (slots == nullptr) return false;
    const uint32_t mask = 2 * count - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const WideKeySlot& old = index->slots[i];
        if (old.keyHigh != kWideSlotFree) *SlotFor(slots, mask, {old.keyLow, old.keyHigh}) = old;
    }
    std::free(index->slots);
    index->slots = slots;
    index->mask = mask;
    return true;
}

}  // namespace

int WideKeyIndexInit(WideKeyIndex* index) {
    index->count = 0;
    index->mask = kFirstSlotCount - 1;
    index->slots = AllocateSlots(kFirstSlotCount);
    return index->slots != nullptr ? 1 : 0;
}

int WideKeyIndexPut(WideKeyIndex* index, WideKey key, uint32_t color) {
    WideKeySlot* slot = SlotFor(index->slots, index->mask, key);
    if (slot->keyHigh == kWideSlotFree) {
        // Half the slots stay free, so every probe ends soon.
        if (2 * (index->count + 1) > index->mask + 1) {
            if (!Grow(index)) return 0;
            slot = SlotFor(index->slots, index->mask, key);
        }
        slot->keyLow = key.low;
        slot->keyHigh = key.high;
        ++index->count;
    }
    slot->color = color;
    return 1;
}

void WideKeyIndexDestroy(WideKeyIndex* index) {
    std::free(index->slots);
    index->slots = nullptr;
    index->count = 0;
}

#if defined(XPM_TEST_SEAMS)
void WideKeyIndexFailAllocationAt(uint32_t n) {
    failingAllocation.store(n == 0 ? 0 : allocations.load(std::memory_order_relaxed) + n,
                            std::memory_order_relaxed);
}

uint32_t WideKeyIndexAllocations() { return allocations.load(std::memory_order_relaxed); }
#endif
