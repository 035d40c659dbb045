// Shared between the stand-in kernel's source files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/kernel.h"

// Counters of calls that are rare enough for an atomic increment each. The
// per-byte ones (default read and write) are kept per handle instead.
struct KrnAtomicCounters {
    std::atomic<uint32_t> startup{0}, getStateWord{0}, setStateWord{0};
    std::atomic<uint32_t> setPalette{0}, getPalette{0};
    std::atomic<uint32_t> defaultOpen{0}, defaultSeek{0}, defaultClose{0};
    std::atomic<uint32_t> putRow{0}, beginRows{0}, getRow{0}, endRows{0};
    std::atomic<uint32_t> lastSetStateWord{0};
};
extern KrnAtomicCounters krnCounters;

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

    explicit KrnHandleTable(int32_t firstHandle) : base(firstHandle) {}
    ~KrnHandleTable() {
        for (auto& chunk : chunks) delete[] chunk.load(std::memory_order_relaxed);
    }
    KrnHandleTable(const KrnHandleTable&) = delete;
    KrnHandleTable& operator=(const KrnHandleTable&) = delete;

    T* Get(int32_t handle) const {
        if (handle < base) return nullptr;
        uint32_t index = static_cast<uint32_t>(handle - base);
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
    std::atomic<std::atomic<T*>*> chunks[kChunks] = {};
    std::mutex lock;
    std::vector<uint32_t> freeIndices;
    uint32_t nextIndex = 0;
    int32_t live = 0;
};
