// The image readers' and writers' allocations (stb's and libspng's),
// watched: they answer a failed malloc with the same null or 0 as a damaged
// file or a bad argument, so the tool tells the two apart here, and a test
// can make the first allocation of a decode or an encode fail. A decode's
// budget bounds them too: no file makes them take more than its header's
// image needs.
#pragma once

#include <cstddef>
#include <cstdint>

// What stb_impl.cpp and libspng get for malloc, realloc and free.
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

// While it lives, the allocations above on this thread that would hold more
// than `bytes` at once come back null (a watch sees that as running out).
class AllocBudget {
   public:
    explicit AllocBudget(uint64_t bytes);
    ~AllocBudget();
    AllocBudget(const AllocBudget&) = delete;
    AllocBudget& operator=(const AllocBudget&) = delete;

    // Whether a request was refused for the budget.
    bool Exceeded() const;
};
