#include "runtime/spin_lock.h"

#include <x86intrin.h>

namespace {
// Pause-spins before a waiter gives up its time slice.
constexpr uint32_t kSpinsBeforeYield = 1024;
// Time a waiter stays off the counter after a failed increment, in
// time-stamp counter ticks: from 65536 (some twenty microseconds),
// doubling up to 524288, each wait drawn at random from the upper half of
// the range. Shorter waits hand the line on too often: with 4096 ticks to
// start, eight threads together did a fifth of what one thread does.
constexpr uint32_t kBackoffFirst = 65536;
constexpr uint32_t kBackoffLast = 524288;
}  // namespace

// A waiter whose increment did not give 1 hands it back, keeps off the
// counter's cache line for a while, then reads the counter until it is 0
// before trying again. Every byte read takes this lock, so a line that
// moved between cores at each acquisition would cost more than the walk
// it guards; staying away lets the holder's core keep it for many bytes
// in a row, and the random waits hand it on to each thread in turn.
void SpinLockAcquireSlow(SpinLock* lock) {
    uint32_t limit = kBackoffFirst;
    uint32_t seed = static_cast<uint32_t>(__rdtsc()) | 1u;
    for (;;) {
        PlatformAtomicDecrement(&lock->count);
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const uint64_t until = __rdtsc() + limit / 2 + seed % (limit / 2);
        while (__rdtsc() < until) PlatformCpuPause();
        if (limit < kBackoffLast) limit <<= 1;
        uint32_t spins = 0;
        while (PlatformAtomicLoad(&lock->count) != 0) {
            PlatformCpuPause();
            if (++spins == kSpinsBeforeYield) {
                PlatformYield();
                spins = 0;
            }
        }
        if (PlatformAtomicIncrement(&lock->count) == 1) return;
    }
}
