/*
 * Passes allocations to the C library while per-thread flags, set by a watch, can refuse one and
 * record a null result.
 */
#include "stb_memory.h"

#include <cstdlib>

namespace {

// Per thread: a batch decodes on several at once.
thread_local bool watching = false;
thread_local bool failNext = false;
thread_local bool ranOut = false;

bool Refused() {
    if (!watching || !failNext) return false;
    // Cleared as it is used, so one call fails and later ones reach the real allocator.
    failNext = false;
    return true;
}

void* Seen(void* block) {
    if (block == nullptr && watching) ranOut = true;
    return block;
}

}  // namespace

void* XpmtoolStbMalloc(size_t size) {
    if (Refused()) return Seen(nullptr);
    return Seen(std::malloc(size));
}

void* XpmtoolStbRealloc(void* block, size_t size) {
    // A refusal leaves the old block allocated, as a failed realloc does; the caller still owns
    // it.
    if (Refused()) return Seen(nullptr);
    return Seen(std::realloc(block, size));
}

void XpmtoolStbFree(void* block) { std::free(block); }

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
