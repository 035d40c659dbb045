// The kernel's allocator, start-up and state word, palette operations and
// the counters that tests read.
#include <cstdlib>
#include <cstring>
#if defined(_WIN32)
#include <malloc.h>
#endif

#include "kernel/block_sizes.h"
#include "kernel/kernel_internal.h"

std::atomic<uint32_t> krnLastSetStateWord{0};

namespace {

// Read on every allocation and written only by tests: on a line of its own,
// which no counter shares.
struct alignas(64) AllocationFaults {
    // Allocations left until the one that fails; 0 when none is to fail.
    std::atomic<int32_t> untilFailure{0};
};
AllocationFaults allocationFaults;
// An arbitrary word, so that a block that never got it is noticed.
std::atomic<uint32_t> stateWord{0x4B524E01u};

bool AllocationFailsNow() {
    KrnCount(&KrnCounterStripe::allocations);
    std::atomic<int32_t>& until = allocationFaults.untilFailure;
    if (until.load(std::memory_order_relaxed) <= 0) return false;
    // Exactly one caller sees the countdown go from 1 to 0.
    return until.fetch_sub(1, std::memory_order_relaxed) == 1;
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
    if (block != nullptr) {
        KrnBlockMade(block, size);
        KrnCount(&KrnCounterStripe::liveAllocations);
    }
    return block;
}

void* FLT_STDCALL krnAllocZeroed(uint32_t size, uint32_t /*one*/) {
    if (AllocationFailsNow()) return nullptr;
    void* block = AllocLines(size);
    if (block != nullptr) {
        std::memset(block, 0, size);
        KrnBlockMade(block, size);
        KrnCount(&KrnCounterStripe::liveAllocations);
    }
    return block;
}

void FLT_STDCALL krnFree(void* block) {
    if (block == nullptr) return;
    KrnBlockFreed(block);
    KrnUncount(&KrnCounterStripe::liveAllocations);
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

void FLT_STDCALL krnStartup(void) { KrnCount(&KrnCounterStripe::startup); }

uint32_t FLT_STDCALL krnGetStateWord(void) {
    KrnCount(&KrnCounterStripe::getStateWord);
    return stateWord.load();
}

void FLT_STDCALL krnSetStateWord(uint32_t word) {
    KrnCount(&KrnCounterStripe::setStateWord);
    krnLastSetStateWord.store(word);
    stateWord.store(word);
}

}  // extern "C"

uint32_t KrnCurrentStateWord() { return stateWord.load(); }

KRN_API int32_t KrnLiveAllocations() {
    return static_cast<int32_t>(KrnCounterTotal(&KrnCounterStripe::liveAllocations));
}
KRN_API uint32_t KrnAllocationCount() { return KrnCounterTotal(&KrnCounterStripe::allocations); }
KRN_API void KrnFailAllocationAt(uint32_t n) {
    allocationFaults.untilFailure.store(static_cast<int32_t>(n));
}

KRN_API void KrnGetCounters(KrnCounters* counters) {
    KrnCounters c = {};
    c.startup = KrnCounterTotal(&KrnCounterStripe::startup);
    c.getStateWord = KrnCounterTotal(&KrnCounterStripe::getStateWord);
    c.setStateWord = KrnCounterTotal(&KrnCounterStripe::setStateWord);
    c.setPalette = KrnCounterTotal(&KrnCounterStripe::setPalette);
    c.getPalette = KrnCounterTotal(&KrnCounterStripe::getPalette);
    c.defaultOpen = KrnCounterTotal(&KrnCounterStripe::defaultOpen);
    KrnDefaultIoCallCounts(&c.defaultRead, &c.defaultWrite);
    c.defaultSeek = KrnCounterTotal(&KrnCounterStripe::defaultSeek);
    c.defaultClose = KrnCounterTotal(&KrnCounterStripe::defaultClose);
    c.putRow = KrnCounterTotal(&KrnCounterStripe::putRow);
    c.beginRows = KrnCounterTotal(&KrnCounterStripe::beginRows);
    c.getRow = KrnCounterTotal(&KrnCounterStripe::getRow);
    c.endRows = KrnCounterTotal(&KrnCounterStripe::endRows);
    c.lastSetStateWord = krnLastSetStateWord.load();
    *counters = c;
}

KRN_API void KrnResetCounters() {
    for (KrnCounter counter :
         {&KrnCounterStripe::startup, &KrnCounterStripe::getStateWord,
          &KrnCounterStripe::setStateWord, &KrnCounterStripe::setPalette,
          &KrnCounterStripe::getPalette, &KrnCounterStripe::defaultOpen,
          &KrnCounterStripe::defaultSeek, &KrnCounterStripe::defaultClose,
          &KrnCounterStripe::putRow, &KrnCounterStripe::beginRows, &KrnCounterStripe::getRow,
          &KrnCounterStripe::endRows, &KrnCounterStripe::allocations})
        KrnCounterZero(counter);
    krnLastSetStateWord.store(0);
    KrnDefaultIoResetCounts();
    KrnCallLogReset();
}
