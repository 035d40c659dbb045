// The settings block that the file operations use, found for a load or two
// per call: what the thread's last lookup found stays valid while the
// registry has not changed since.
//
// Why a saved block cannot be stale while the generations match: the
// registry advances its generation (`threadSlotStamp`) under slotLock with every change
// it makes (a slot created or freed, a value set, entries dropped by a
// detach pass), and a thread saves a block only together with the
// generation read under the same lock hold in which it found the block as
// its value. A block stops being the thread's value only through one of
// those changes (its entry dropped, its slot freed, another value set), so
// every way the saved block could become wrong, or be freed, moves the
// generation on first. The fallback block and failed lookups are never
// saved, so a later call still tries to obtain a block. The memo is the
// thread's own, written and read on that thread only.
//
// The registry keeps the generation as a stamp, 2 * generation + 1, and the
// memo saves that: a stamp is odd, so memo words never written (0) match no
// stamp, and the check needs no test of the saved block. A wrap would take
// exactly 2^31 registry changes between two file operations of one thread,
// with the stamp landing on the saved value again: at the rate threads start
// and end, years inside a single call.
#pragma once

#include "abi/flt_types.h"
#include "platform/platform.h"

// The registry's MemoStampOf(generation). Hidden in the ELF build, so that the
// position-independent check reads it at its own offset, not through the
// global offset table.
#if defined(_WIN32)
extern volatile uint32_t threadSlotStamp;
#else
extern volatile uint32_t threadSlotStamp __attribute__((visibility("hidden")));
#endif
inline uint32_t MemoStampOf(uint32_t generation) { return 2 * generation + 1; }
// The memo's per-thread words. Where they cannot be had they read 0, so
// that every call takes the lookup.
constexpr uint32_t kSavedBlockWord = 0;
constexpr uint32_t kSavedGenerationWord = 1;
static_assert(kSavedGenerationWord < kPlatformThreadWords, "the memo's words");

// The lookup under the lock, falling back to a fresh block and then to the
// fallback block; saves what it found, unless that is the fallback.
ThreadSettings* CurrentThreadSettingsLookup();

// The saved stamp against the registry's. A volatile read, ordered as
// the registry's own accesses of it are; a load on x86 is an acquire load.
inline bool MemoStampIsCurrent(uint32_t saved) { return saved == threadSlotStamp; }

inline ThreadSettings* CurrentThreadSettings() {
    const uint32_t stamp = PlatformThreadWordGet(kSavedGenerationWord);
    if (__builtin_expect(MemoStampIsCurrent(stamp), 1))
        return reinterpret_cast<ThreadSettings*>(PlatformThreadWordGet(kSavedBlockWord));
    return CurrentThreadSettingsLookup();
}
