// The thread slot registry: one value per thread in each slot, found by the
// calling thread's id. Values that are dropped go to the slot's destructor
// only after slotLock is released, because the settings destructor takes
// settingsLock, which callers may hold while they call in here.
#include "abi/kernel_api.h"
#include "runtime/current_settings.h"
#include "runtime/thread_slots_internal.h"

SpinLock slotLock = {0};
ThreadSlot* slotList = nullptr;
// Never reset, not even when the module is detached and attached again: a
// memo saved before must not match a count that started over.
volatile uint32_t threadSlotStamp = 1;  // MemoStampOf(0): generation 0

namespace {

// Caller holds slotLock and has just changed the registry.
inline void AdvanceGenerationLocked() {
    __atomic_store_n(&threadSlotStamp, threadSlotStamp + 2, __ATOMIC_RELEASE);
}

void UnlinkSlotLocked(ThreadSlot* slot) {
    if (slot->prev != nullptr)
        slot->prev->next = slot->next;
    else
        slotList = slot->next;
    if (slot->next != nullptr) slot->next->prev = slot->prev;
    slot->prev = slot->next = nullptr;
}

// Runs the destructor over every entry of a slot that is no longer
// reachable, then frees entries and slot.
void DropSlot(ThreadSlot* slot) {
    ThreadSlotEntry* entry = slot->firstEntry;
    while (entry != nullptr) {
        ThreadSlotEntry* next = entry->next;
        if (slot->destructor != nullptr) slot->destructor(entry->value);
        krnFree(entry);
        entry = next;
    }
    krnFree(slot);
}

}  // namespace

ThreadSlotHandle ThreadSlotCreate(SlotDestructorFn destructor) {
    SpinLockAcquire(&slotLock);
    ThreadSlot* slot = static_cast<ThreadSlot*>(krnAllocZeroed(sizeof(ThreadSlot), 1));
    if (slot != nullptr) {
        slot->destructor = destructor;
        slot->next = slotList;
        if (slotList != nullptr) slotList->prev = slot;
        slotList = slot;
        AdvanceGenerationLocked();
    }
    SpinLockRelease(&slotLock);
    return slot;
}

int ThreadSlotFree(ThreadSlotHandle handle) {
    SpinLockAcquire(&slotLock);
    ThreadSlot* slot = ThreadSlotFindLocked(handle);
    if (slot != nullptr) {
        UnlinkSlotLocked(slot);
        AdvanceGenerationLocked();
    }
    SpinLockRelease(&slotLock);
    if (slot == nullptr) return 0;
    DropSlot(slot);
    return 1;
}

int ThreadSlotSet(ThreadSlotHandle handle, uint32_t value) {
    uint32_t threadId = PlatformCurrentThreadId();
    int result = 0;
    SpinLockAcquire(&slotLock);
    if (ThreadSlot* slot = ThreadSlotFindLocked(handle)) {
        ThreadSlotEntry* entry = ThreadSlotEntryFindLocked(slot, threadId);
        if (entry == nullptr) {
            entry = static_cast<ThreadSlotEntry*>(krnAllocZeroed(sizeof(ThreadSlotEntry), 1));
            if (entry != nullptr) {
                entry->next = slot->firstEntry;
                if (slot->firstEntry != nullptr) slot->firstEntry->prev = entry;
                slot->firstEntry = entry;
                entry->threadId = threadId;
            }
        }
        if (entry != nullptr) {
            entry->value = value;
            AdvanceGenerationLocked();
            result = 1;
        }
    }
    SpinLockRelease(&slotLock);
    return result;
}

uint32_t ThreadSlotGetWithGeneration(ThreadSlotHandle handle, uint32_t* generation) {
    uint32_t threadId = PlatformCurrentThreadId();
    uint32_t value = 0;
    SpinLockAcquire(&slotLock);
    if (ThreadSlot* slot = ThreadSlotFindLocked(handle)) {
        if (ThreadSlotEntry* entry = ThreadSlotEntryFindLocked(slot, threadId))
            value = entry->value;
    }
    *generation = threadSlotStamp >> 1;
    SpinLockRelease(&slotLock);
    return value;
}

uint32_t ThreadSlotGet(ThreadSlotHandle handle) {
    uint32_t generation;
    return ThreadSlotGetWithGeneration(handle, &generation);
}

int ThreadSlotExists(ThreadSlotHandle handle) {
    SpinLockAcquire(&slotLock);
    bool found = ThreadSlotFindLocked(handle) != nullptr;
    SpinLockRelease(&slotLock);
    return found ? 1 : 0;
}

void ThreadSlotsDetach(ThreadSlotsDetachMode mode) {
    if (mode == kDetachProcess) {
        SpinLockAcquire(&slotLock);
        ThreadSlot* slot = slotList;
        slotList = nullptr;
        if (slot != nullptr) AdvanceGenerationLocked();
        SpinLockRelease(&slotLock);
        while (slot != nullptr) {
            ThreadSlot* next = slot->next;
            DropSlot(slot);
            slot = next;
        }
        return;
    }

    uint32_t threadId = PlatformCurrentThreadId();
    ThreadSlotEntry* droppedEntries = nullptr;  // linked through `next`
    ThreadSlot* droppedSlots = nullptr;         // linked through `next`
    SpinLockAcquire(&slotLock);
    ThreadSlot* slot = slotList;
    while (slot != nullptr) {
        ThreadSlot* nextSlot = slot->next;
        if (ThreadSlotEntry* entry = ThreadSlotEntryFindLocked(slot, threadId)) {
            if (entry->prev != nullptr)
                entry->prev->next = entry->next;
            else
                slot->firstEntry = entry->next;
            if (entry->next != nullptr) entry->next->prev = entry->prev;
            entry->droppedDestructor = slot->destructor;
            entry->next = droppedEntries;
            droppedEntries = entry;
        }
        if (slot->firstEntry == nullptr) {
            UnlinkSlotLocked(slot);
            slot->next = droppedSlots;
            droppedSlots = slot;
        }
        slot = nextSlot;
    }
    if (droppedEntries != nullptr || droppedSlots != nullptr) AdvanceGenerationLocked();
    SpinLockRelease(&slotLock);

    while (droppedEntries != nullptr) {
        ThreadSlotEntry* next = droppedEntries->next;
        if (droppedEntries->droppedDestructor != nullptr)
            droppedEntries->droppedDestructor(droppedEntries->value);
        krnFree(droppedEntries);
        droppedEntries = next;
    }
    while (droppedSlots != nullptr) {
        ThreadSlot* next = droppedSlots->next;
        krnFree(droppedSlots);
        droppedSlots = next;
    }
}
