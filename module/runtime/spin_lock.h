// A 32-bit counter lock, 0 when free, changed only by atomic increment and
// decrement. Not re-entrant.
#pragma once

#include "platform/platform.h"

struct alignas(64) SpinLock {
    volatile int32_t count;
};

void SpinLockAcquireSlow(SpinLock* lock);

inline void SpinLockAcquire(SpinLock* lock) {
    if (__builtin_expect(PlatformAtomicIncrement(&lock->count) == 1, 1)) return;
    SpinLockAcquireSlow(lock);
}
inline void SpinLockRelease(SpinLock* lock) { PlatformAtomicDecrement(&lock->count); }
