#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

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
        std::atomic<T*>* chunk = chunks[index >> kChunkBits].load(std::memory_order_acquire);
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
        std::atomic<T*>* chunk = chunks[index >> kChunkBits].load(std::memory_order_relaxed);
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
        chunks[index >> kChunkBits].load(std::memory_order_relaxed)[index & (kChunkSize - 1)].store(
            nullptr, std::memory_order_release);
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
            std::atomic<T*>* chunk = chunks[index >> kChunkBits].load(std::memory_order_relaxed);
            if (T* item = chunk[index & (kChunkSize - 1)].load(std::memory_order_relaxed)) f(item);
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
