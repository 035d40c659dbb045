// The registry's records and lock: private to the registry (and its tests,
// which check that destructors never run under the lock).
#pragma once

#include "runtime/spin_lock.h"
#include "runtime/thread_slots.h"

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

inline ThreadSlotEntry* ThreadSlotEntryFindLocked(ThreadSlot* slot, uint32_t threadId) {
    for (ThreadSlotEntry* e = slot->firstEntry; e != nullptr; e = e->next)
        if (e->threadId == threadId) return e;
    return nullptr;
}
