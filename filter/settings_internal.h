// The settings lookup of the module's file operations, inline so that the
// per-byte IoRead costs one call and one short registry walk.
#pragma once

#include "filter/settings.h"
#include "filter/thread_slots_internal.h"

extern ThreadSlotHandle settingsSlot;

// CurrentThreadSettings when the thread has no block yet.
ThreadSettings* CurrentThreadSettingsSlow();

inline ThreadSettings* CurrentThreadSettingsInline() {
    // Read without settingsLock: the registry checks the handle itself, so
    // a slot that has just gone is simply not found.
    ThreadSlotHandle slot = __atomic_load_n(&settingsSlot, __ATOMIC_RELAXED);
    uint32_t value = ThreadSlotLookup(slot);
    if (__builtin_expect(value != 0, 1))
        return reinterpret_cast<ThreadSettings*>(value);
    return CurrentThreadSettingsSlow();
}
