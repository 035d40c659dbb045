// The kernel's call and allocation counters: what its instrumentation
// reports. Below every other part of the kernel; it needs none of them.
#pragma once

#include <atomic>
#include <cstdint>

// Counters in per-thread stripes: each thread adds to a cache line of its
// own, so that counting a row or a block on one thread never waits for
// another thread's line. A total is the sum of the stripes. The per-byte
// counts (default read and write) are kept per handle instead.
struct alignas(64) KrnCounterStripe {
    std::atomic<uint32_t> startup, getStateWord, setStateWord;
    std::atomic<uint32_t> setPalette, getPalette;
    std::atomic<uint32_t> defaultOpen, defaultSeek, defaultClose;
    std::atomic<uint32_t> putRow, beginRows, getRow, endRows;
    std::atomic<uint32_t> allocations;  // attempts, a failed one included
    // Blocks made less blocks freed on the threads of this stripe; a block
    // freed on another thread than made it makes one stripe's count wrap,
    // and the sum stays right.
    std::atomic<uint32_t> liveAllocations;
    // Default read and write calls of handles closed.
    std::atomic<uint32_t> closedReads, closedWrites;
};
static_assert(sizeof(KrnCounterStripe) == 64, "one cache line per stripe");
using KrnCounter = std::atomic<uint32_t> KrnCounterStripe::*;

// The calling thread's stripe.
KrnCounterStripe& KrnThreadStripe();
inline void KrnCount(KrnCounter counter, uint32_t by = 1) {
    (KrnThreadStripe().*counter).fetch_add(by, std::memory_order_relaxed);
}
inline void KrnUncount(KrnCounter counter) {
    (KrnThreadStripe().*counter).fetch_sub(1, std::memory_order_relaxed);
}
uint32_t KrnCounterTotal(KrnCounter counter);
void KrnCounterZero(KrnCounter counter);

// Bumps a counter that only one thread writes but others may read.
inline void KrnBump(std::atomic<uint32_t>& counter, uint32_t by = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}
inline void KrnBump64(std::atomic<uint64_t>& counter, uint64_t by) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// The same for a count bumped once a byte by the one thread that owns it;
// others read it with KrnOwnCountGet (an atomic load of the aligned word).
inline void KrnOwnCountBump(uint32_t* counter) {
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}
inline uint32_t KrnOwnCountGet(const uint32_t* counter) {
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}
inline void KrnOwnCountSet(uint32_t* counter, uint32_t value) {
    __atomic_store_n(counter, value, __ATOMIC_RELAXED);
}
