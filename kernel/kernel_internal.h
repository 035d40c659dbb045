// Shared between the stand-in kernel's source files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/kernel.h"

// The kernel's call and allocation counters, in per-thread stripes: each
// thread adds to a cache line of its own, so that counting a row or a block
// on one thread never waits for another thread's line. A total is the sum
// of the stripes. The per-byte counts (default read and write) are kept per
// handle instead.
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

// The value of the last krnSetStateWord (a value, not a count).
extern std::atomic<uint32_t> krnLastSetStateWord;

// Default read/write calls of handles closed since the last reset, and of
// the ones still open.
void KrnDefaultIoCallCounts(uint32_t* reads, uint32_t* writes);
void KrnDefaultIoResetCounts();
void KrnCallLogReset();
uint32_t KrnCurrentStateWord();

// Bumps a counter that only one thread writes but others may read.
inline void KrnBump(std::atomic<uint32_t>& counter, uint32_t by = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + by,
                  std::memory_order_relaxed);
}
inline void KrnBump64(std::atomic<uint64_t>& counter, uint64_t by) {
    counter.store(counter.load(std::memory_order_relaxed) + by,
                  std::memory_order_relaxed);
}

// Small-integer handles for objects owned elsewhere. Lookups are lock-free
// (one handle is used by one thread at a time); insertion and removal take
// the table's mutex.
template <typename T>
struct KrnHandleTable {
    static constexpr int32_t kChunkBits = 8;
    static constexpr int32_t kChunkSize = 1 << kChunkBits;
    static constexpr int32_t kChunks = 256;  // 65536 handles at once

    explicit KrnHandleTable(int32_t firstHandle) : base(firstHandle) {
        chunks[0].store(firstChunk, std::memory_order_relaxed);
    }
    ~KrnHandleTable() {
        for (int32_t c = 1; c < kChunks; ++c) delete[] chunks[c].load(std::memory_order_relaxed);
    }
    KrnHandleTable(const KrnHandleTable&) = delete;
    KrnHandleTable& operator=(const KrnHandleTable&) = delete;

    T* Get(int32_t handle) const {
        // A handle below base wraps round to a large index.
        const uint32_t index = static_cast<uint32_t>(handle) - static_cast<uint32_t>(base);
        // The first chunk holds the handles in use nearly always: found
        // without loading a chunk pointer first.
        if (__builtin_expect(index < static_cast<uint32_t>(kChunkSize), 1))
            return firstChunk[index].load(std::memory_order_acquire);
        if (index >= static_cast<uint32_t>(kChunks * kChunkSize)) return nullptr;
        std::atomic<T*>* chunk =
            chunks[index >> kChunkBits].load(std::memory_order_acquire);
        if (chunk == nullptr) return nullptr;
        return chunk[index & (kChunkSize - 1)].load(std::memory_order_acquire);
    }

    // -1 when the table is full.
    int32_t Insert(T* item) {
        std::lock_guard<std::mutex> guard(lock);
        uint32_t index;
        if (!freeIndices.empty()) {
            index = freeIndices.back();
            freeIndices.pop_back();
        } else {
            if (nextIndex >= static_cast<uint32_t>(kChunks * kChunkSize)) return -1;
            index = nextIndex++;
        }
        std::atomic<T*>* chunk =
            chunks[index >> kChunkBits].load(std::memory_order_relaxed);
        if (chunk == nullptr) {
            chunk = new std::atomic<T*>[kChunkSize];
            for (int32_t i = 0; i < kChunkSize; ++i)
                chunk[i].store(nullptr, std::memory_order_relaxed);
            chunks[index >> kChunkBits].store(chunk, std::memory_order_release);
        }
        chunk[index & (kChunkSize - 1)].store(item, std::memory_order_release);
        ++live;
        return base + static_cast<int32_t>(index);
    }

    // The item that the handle named, now removed; null when none.
    T* Remove(int32_t handle) {
        std::lock_guard<std::mutex> guard(lock);
        T* item = Get(handle);
        if (item == nullptr) return nullptr;
        uint32_t index = static_cast<uint32_t>(handle - base);
        chunks[index >> kChunkBits].load(std::memory_order_relaxed)[index & (kChunkSize - 1)]
            .store(nullptr, std::memory_order_release);
        freeIndices.push_back(index);
        --live;
        return item;
    }

    int32_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return live;
    }

    // Calls f on every item, with the table locked.
    template <typename F>
    void ForEach(F f) {
        std::lock_guard<std::mutex> guard(lock);
        for (uint32_t index = 0; index < nextIndex; ++index) {
            std::atomic<T*>* chunk =
                chunks[index >> kChunkBits].load(std::memory_order_relaxed);
            if (T* item = chunk[index & (kChunkSize - 1)].load(std::memory_order_relaxed))
                f(item);
        }
    }

    const int32_t base;
    std::atomic<T*> firstChunk[kChunkSize] = {};
    std::atomic<std::atomic<T*>*> chunks[kChunks] = {};
    std::mutex lock;
    std::vector<uint32_t> freeIndices;
    uint32_t nextIndex = 0;
    int32_t live = 0;
};
