// The kernel's allocator, start-up and state word, palette operations and
// the counters that tests read.
#include <cstdlib>
#include <cstring>
#if defined(_WIN32)
#include <malloc.h>
#endif

#include "kernel/kernel_internal.h"

KrnAtomicCounters krnCounters;

namespace {

std::atomic<int32_t> liveAllocations{0};
std::atomic<uint32_t> allocationCount{0};
// Allocations left until the one that fails; 0 when none is to fail.
std::atomic<int32_t> allocationsUntilFailure{0};
// An arbitrary word, so that a block that never got it is noticed.
std::atomic<uint32_t> stateWord{0x4B524E01u};

bool AllocationFailsNow() {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (allocationsUntilFailure.load(std::memory_order_relaxed) <= 0) return false;
    // Exactly one caller sees the countdown go from 1 to 0.
    return allocationsUntilFailure.fetch_sub(1, std::memory_order_relaxed) == 1;
}

}  // namespace

extern "C" {

// Every block starts a cache line and fills whole lines. The module reads
// its registry records and settings block at every byte, on every thread;
// in a block shared with another thread's busy data (its open file's read
// position, say) each of those reads would miss.
constexpr uint32_t kLineBytes = 64;

void* AllocLines(uint32_t size) {
    if (size > UINT32_MAX - kLineBytes) return nullptr;
    const uint32_t rounded = size == 0 ? kLineBytes : (size + kLineBytes - 1) & ~(kLineBytes - 1);
#if defined(_WIN32)
    return _aligned_malloc(rounded, kLineBytes);
#else
    return std::aligned_alloc(kLineBytes, rounded);
#endif
}

void* FLT_STDCALL krnAlloc(uint32_t size) {
    if (AllocationFailsNow()) return nullptr;
    void* block = AllocLines(size);
    if (block != nullptr) liveAllocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* FLT_STDCALL krnAllocZeroed(uint32_t size, uint32_t /*one*/) {
    if (AllocationFailsNow()) return nullptr;
    void* block = AllocLines(size);
    if (block != nullptr) {
        std::memset(block, 0, size);
        liveAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void FLT_STDCALL krnFree(void* block) {
    if (block == nullptr) return;
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

void FLT_STDCALL krnStartup(void) { krnCounters.startup.fetch_add(1); }

uint32_t FLT_STDCALL krnGetStateWord(void) {
    krnCounters.getStateWord.fetch_add(1);
    return stateWord.load();
}

void FLT_STDCALL krnSetStateWord(uint32_t word) {
    krnCounters.setStateWord.fetch_add(1);
    krnCounters.lastSetStateWord.store(word);
    stateWord.store(word);
}

}  // extern "C"

uint32_t KrnCurrentStateWord() { return stateWord.load(); }

KRN_API int32_t KrnLiveAllocations() { return liveAllocations.load(); }
KRN_API uint32_t KrnAllocationCount() { return allocationCount.load(); }
KRN_API void KrnFailAllocationAt(uint32_t n) {
    allocationsUntilFailure.store(static_cast<int32_t>(n));
}

KRN_API KrnCounters KrnGetCounters() {
    KrnCounters c = {};
    c.startup = krnCounters.startup.load();
    c.getStateWord = krnCounters.getStateWord.load();
    c.setStateWord = krnCounters.setStateWord.load();
    c.setPalette = krnCounters.setPalette.load();
    c.getPalette = krnCounters.getPalette.load();
    c.defaultOpen = krnCounters.defaultOpen.load();
    KrnDefaultIoCallCounts(&c.defaultRead, &c.defaultWrite);
    c.defaultSeek = krnCounters.defaultSeek.load();
    c.defaultClose = krnCounters.defaultClose.load();
    c.putRow = krnCounters.putRow.load();
    c.beginRows = krnCounters.beginRows.load();
    c.getRow = krnCounters.getRow.load();
    c.endRows = krnCounters.endRows.load();
    c.lastSetStateWord = krnCounters.lastSetStateWord.load();
    return c;
}

KRN_API void KrnResetCounters() {
    for (std::atomic<uint32_t>* counter :
         {&krnCounters.startup, &krnCounters.getStateWord, &krnCounters.setStateWord,
          &krnCounters.setPalette, &krnCounters.getPalette, &krnCounters.defaultOpen,
          &krnCounters.defaultSeek, &krnCounters.defaultClose, &krnCounters.putRow,
          &krnCounters.beginRows, &krnCounters.getRow, &krnCounters.endRows,
          &krnCounters.lastSetStateWord})
        counter->store(0);
    KrnDefaultIoResetCounts();
    allocationCount.store(0);
    KrnCallLogReset();
}
