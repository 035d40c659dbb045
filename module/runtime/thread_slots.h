// Per-thread values in slots, found by the calling thread's id; dropped
// values go to the slot's destructor after the lock is released.
#pragma once

#include "abi/flt_types.h"

struct ThreadSlot;
typedef ThreadSlot* ThreadSlotHandle;  // null is "none"

enum ThreadSlotsDetachMode { kDetachThread = 0, kDetachProcess = 1 };

ThreadSlotHandle ThreadSlotCreate(SlotDestructorFn destructor);
int ThreadSlotFree(ThreadSlotHandle slot);
int ThreadSlotSet(ThreadSlotHandle slot, uint32_t value);
uint32_t ThreadSlotGet(ThreadSlotHandle slot);
// ThreadSlotGet, also giving the registry's generation as it stood under
// slotLock when the value was read.
uint32_t ThreadSlotGetWithGeneration(ThreadSlotHandle slot, uint32_t* generation);
void ThreadSlotsDetach(ThreadSlotsDetachMode mode);
// 1 while the slot is in the slot list (a detach pass frees empty slots).
int ThreadSlotExists(ThreadSlotHandle slot);
