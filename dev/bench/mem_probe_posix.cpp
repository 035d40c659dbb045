// Replaces malloc for the benchmark program (glibc lets the main program
// do so) and counts live bytes by each block's usable size. Everything in
// the process allocates through here: the kernel, the module, libXpm.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "bench/mem_probe.h"

extern "C" {
// glibc's own entry points stay reachable under these names after malloc is replaced; calling
// malloc or free from the replacements would only re-enter them.
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

std::atomic<int32_t> liveBytes{0};
std::atomic<int32_t> peakBytes{0};
int32_t baselineBytes = 0;

// Adds the block's usable size, not the size asked for, because Uncount can only look up the
// usable size and both must move the count by the same amount. When another thread raises the peak
// first, compare_exchange_weak reloads peak and the loop tests again, so the peak never goes down
// here.
void Count(void* block) {
    if (!block) return;
    const int32_t size = static_cast<int32_t>(malloc_usable_size(block));
    const int32_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    int32_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Must run while the block is still allocated: its size is read from the block itself.
void Uncount(void* block) {
    if (!block) return;
    liveBytes.fetch_sub(static_cast<int32_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    Count(block);
    return block;
}
void free(void* block) {
    Uncount(block);
    __libc_free(block);
}
void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    Count(block);
    return block;
}
void* realloc(void* block, size_t size) {
    // Read before the call, because afterwards the old block may be gone.
    const int32_t old = block ? static_cast<int32_t>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    // The old size goes out before the new one comes in: growing from 100 to 160 usable bytes
    // raises the count by 60. Null for a size other than 0 means that the old block still lives,
    // and the count stays.
    if (moved) {
        liveBytes.fetch_sub(old, std::memory_order_relaxed);
        Count(moved);
    } else if (size == 0 && block) {
        liveBytes.fetch_sub(old, std::memory_order_relaxed);  // freed
    }
    return moved;
}
void* memalign(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    Count(block);
    return block;
}
// Counted inside memalign; a second Count here would add the block twice.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    Count(block);
    *out = block;
    return 0;
}
void* valloc(size_t size) {
    void* block = __libc_valloc(size);
    Count(block);
    return block;
}
void* pvalloc(size_t size) {
    void* block = __libc_pvalloc(size);
    Count(block);
    return block;
}
}

void MemProbeBegin() {
    baselineBytes = liveBytes.load(std::memory_order_relaxed);
    peakBytes.store(baselineBytes, std::memory_order_relaxed);
}
void MemProbeSample() {}
int64_t MemProbePeakAboveBaseline() {
    return static_cast<int64_t>(peakBytes.load(std::memory_order_relaxed)) - baselineBytes;
}
int64_t MemProbeNowAboveBaseline() {
    return static_cast<int64_t>(liveBytes.load(std::memory_order_relaxed)) - baselineBytes;
}
const char* MemProbeMethod() { return "every heap block (malloc replacement)"; }
bool MemProbeExact() { return true; }
