#include "filter/spin_lock.h"

namespace {
// Pause-spins before a waiter gives up its time slice; long enough for a
// holder that only walks a short list, short enough not to burn a core
// while the holder is descheduled.
constexpr uint32_t kSpinsBeforeYield = 1024;
}  // namespace

// A waiter whose increment did not give 1 hands it back at once and then
// only reads the counter until it is 0 before trying again. Retrying the
// increment straight away keeps the counter above 1 for everyone and the
// lock livelocks under contention.
void SpinLockAcquireSlow(SpinLock* lock) {
    for (;;) {
        PlatformAtomicDecrement(&lock->count);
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
