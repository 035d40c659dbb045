// The image reader's and writer's allocations, watched: stb answers a
// failed malloc with the same null or 0 as a damaged file or a bad
// argument, so the tool tells the two apart here, and a test can make the
// first allocation of a decode or an encode fail.
#pragma once

#include <cstddef>

// What stb_impl.cpp hands stb for malloc, realloc and free.
void* XpmtoolStbMalloc(size_t size);
void* XpmtoolStbRealloc(void* block, size_t size);
void XpmtoolStbFree(void* block);

// Watches stb's allocations on this thread while it lives.
class StbAllocWatch {
   public:
    // `failFirst`: the first allocation in the watch returns null.
    explicit StbAllocWatch(bool failFirst);
    ~StbAllocWatch();
    StbAllocWatch(const StbAllocWatch&) = delete;
    StbAllocWatch& operator=(const StbAllocWatch&) = delete;

    // Whether an allocation in the watch came back null.
    bool RanOut() const;
};
