// The registry's records and its lookup, for the module's per-byte path
// (the settings lookup inlines it). Everything else uses thread_slots.h.
#pragma once

#include "filter/spin_lock.h"
#include "filter/thread_slots.h"

struct ThreadSlotEntry {
    // Once the entry has been unlinked by a detach pass, `prev` is no longer
    // needed and carries the slot's destructor to the hand-over after the
    // lock is released (the slot may be gone by then).
    union {
        ThreadSlotEntry* prev;
        SlotDestructorFn droppedDestructor;
    };
    ThreadSlotEntry* next;
    uint32_t value;
    uint32_t threadId;
};

struct ThreadSlot {
    ThreadSlot* prev;
    ThreadSlot* next;
    ThreadSlotEntry* firstEntry;
    SlotDestructorFn destructor;
};

extern SpinLock slotLock;
extern ThreadSlot* slotList;

// Caller holds slotLock. Finds the slot by comparing handles only.
inline ThreadSlot* ThreadSlotFindLocked(ThreadSlotHandle slot) {
    for (ThreadSlot* s = slotList; s != nullptr; s = s->next)
        if (s == slot) return s;
    return nullptr;
}

inline ThreadSlotEntry* ThreadSlotEntryFindLocked(ThreadSlot* slot,
                                                  uint32_t threadId) {
    for (ThreadSlotEntry* e = slot->firstEntry; e != nullptr; e = e->next)
        if (e->threadId == threadId) return e;
    return nullptr;
}

// ThreadSlotGet, inline.
inline uint32_t ThreadSlotLookup(ThreadSlotHandle slot) {
    uint32_t threadId = PlatformCurrentThreadId();
    uint32_t value = 0;
    SpinLockAcquire(&slotLock);
    if (ThreadSlot* s = ThreadSlotFindLocked(slot)) {
        if (ThreadSlotEntry* e = ThreadSlotEntryFindLocked(s, threadId))
            value = e->value;
    }
    SpinLockRelease(&slotLock);
    return value;
}
