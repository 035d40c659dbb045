/*
 * Stands in for malloc, realloc and free with bookkeeping per thread: a request passes the planned
 * failure, then the overflow check, then the budget, and only then reaches the C heap. The two
 * guard classes hold no data; they switch this thread's variables, so they work only on the thread
 * that allocates, and two of one kind there share their state.
 */
#include "stb_memory.h"

#include <cstdlib>
#include <cstring>

namespace {

// Per thread: a batch decodes on several at once.
thread_local bool watching = false;
thread_local bool failNext = false;
thread_local bool ranOut = false;
thread_local uint64_t budget = 0;  // 0: none
thread_local uint64_t held = 0;
thread_local bool overBudget = false;

// Each block carries its size in front, for realloc and free to count;
// 16 bytes keep the alignment malloc gives.
constexpr size_t kPrefix = 16;

bool Refused() {
    if (!watching || !failNext) return false;
    failNext = false;
    return true;
}

// Failures of all four kinds leave through here, so RanOut does not tell a planned one from a real
// one.
void* Seen(void* block) {
    if (block == nullptr && watching) ranOut = true;
    return block;
}

size_t SizeOf(void* block) {
    size_t size;
    std::memcpy(&size, static_cast<char*>(block) - kPrefix, sizeof size);
    return size;
}

// `less` is what a realloc gives back. With a budget of 100 and 80 held, growing a block from 30
// to 60 keeps 50, and 50 + 60 is refused.
bool Affordable(size_t more, size_t less) {
    if (budget == 0) return true;
    const uint64_t kept = held > less ? held - less : 0;
    if (kept + more <= budget) return true;
    overBudget = true;
    return false;
}

void* Counted(void* raw, size_t size) {
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    held += size;
    return static_cast<char*>(raw) + kPrefix;
}

}  // namespace

void* XpmtoolStbMalloc(size_t size) {
    if (Refused() || size > SIZE_MAX - kPrefix || !Affordable(size, 0)) return Seen(nullptr);
    return Seen(Counted(std::malloc(size + kPrefix), size));
}

void* XpmtoolStbRealloc(void* block, size_t size) {
    if (block == nullptr) return XpmtoolStbMalloc(size);
    const size_t old = SizeOf(block);
    if (Refused() || size > SIZE_MAX - kPrefix || !Affordable(size, old)) return Seen(nullptr);
    void* raw = std::realloc(static_cast<char*>(block) - kPrefix, size + kPrefix);
    if (raw == nullptr) return Seen(nullptr);
    // Only after success: a failed realloc leaves the old block allocated, so it stays counted.
    held -= old;
    return Counted(raw, size);
}

void XpmtoolStbFree(void* block) {
    if (block == nullptr) return;
    const size_t size = SizeOf(block);
    // A block taken before the budget began may be freed in it.
    held = held > size ? held - size : 0;
    std::free(static_cast<char*>(block) - kPrefix);
}

StbAllocWatch::StbAllocWatch(bool failFirst) {
    watching = true;
    failNext = failFirst;
    ranOut = false;
}

StbAllocWatch::~StbAllocWatch() {
    watching = false;
    failNext = false;
}

bool StbAllocWatch::RanOut() const { return ranOut; }

AllocBudget::AllocBudget(uint64_t bytes) {
    budget = bytes;
    held = 0;
    overBudget = false;
}

AllocBudget::~AllocBudget() { budget = 0; }

bool AllocBudget::Exceeded() const { return overBudget; }
