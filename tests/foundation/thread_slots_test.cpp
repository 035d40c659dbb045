// The thread slot registry: per-thread values, the hand-over of dropped
// values to the destructor (exactly once, never under slotLock), and handles
// that are no longer in the list.
#include "tests/foundation/foundation_util.h"

namespace {

using Values = std::vector<uint32_t>;

class ThreadSlots : public ModuleStateTest {};

TEST_F(ThreadSlots, SetGetPerThreadAndReplaceInPlace) {
    ThreadSlotHandle slot = ThreadSlotCreate(RecordingDestructor);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(ThreadSlotGet(slot), 0u) << "no entry yet";
    EXPECT_EQ(ThreadSlotSet(slot, 11), 1);
    int32_t afterFirst = KrnLiveAllocations();
    EXPECT_EQ(ThreadSlotSet(slot, 12), 1);
    EXPECT_EQ(KrnLiveAllocations(), afterFirst) << "second set reuses the entry";
    EXPECT_EQ(ThreadSlotGet(slot), 12u);

    JobThread other;
    other.Run([&] {
        EXPECT_EQ(ThreadSlotGet(slot), 0u);
        EXPECT_EQ(ThreadSlotSet(slot, 21), 1);
        EXPECT_EQ(ThreadSlotGet(slot), 21u);
    });
    EXPECT_EQ(ThreadSlotGet(slot), 12u);
    EXPECT_EQ(ThreadSlotFree(slot), 1);
    EXPECT_EQ(DestroyedValues(), (Values{12, 21})) << "replaced value is not handed over";
}

TEST_F(ThreadSlots, StaleAndNoneHandlesAreNotFound) {
    ThreadSlotHandle keep = ThreadSlotCreate(RecordingDestructor);
    ThreadSlotHandle gone = ThreadSlotCreate(RecordingDestructor);
    ASSERT_EQ(ThreadSlotSet(gone, 5), 1);
    ASSERT_EQ(ThreadSlotFree(gone), 1);
    EXPECT_EQ(DestroyedValues(), (Values{5}));
    // Under ASan a read through the freed slot would be reported here.
    EXPECT_EQ(ThreadSlotGet(gone), 0u);
    EXPECT_EQ(ThreadSlotSet(gone, 6), 0);
    EXPECT_EQ(ThreadSlotFree(gone), 0);
    EXPECT_EQ(ThreadSlotGet(nullptr), 0u);
    EXPECT_EQ(ThreadSlotSet(nullptr, 6), 0);
    EXPECT_EQ(ThreadSlotFree(nullptr), 0);
    EXPECT_EQ(DestroyedValues(), (Values{5})) << "nothing more handed over";
    EXPECT_EQ(ThreadSlotFree(keep), 1);
    // An empty list: every handle is unknown.
    EXPECT_EQ(ThreadSlotFree(keep), 0);
    EXPECT_EQ(ThreadSlotGet(keep), 0u);
}

TEST_F(ThreadSlots, FreeHandsEveryThreadsValueOverOnce) {
    ThreadSlotHandle slot = ThreadSlotCreate(RecordingDestructor);
    ThreadSlotHandle silent = ThreadSlotCreate(nullptr);
    JobThread a, b;
    a.Run([&] {
        ThreadSlotSet(slot, 1);
        ThreadSlotSet(silent, 9);
    });
    b.Run([&] { ThreadSlotSet(slot, 2); });
    ThreadSlotSet(slot, 3);
    EXPECT_EQ(ThreadSlotFree(slot), 1);
    EXPECT_EQ(DestroyedValues(), (Values{1, 2, 3}));
    EXPECT_EQ(Destroyed().underSlotLock, 0);
    a.Run([&] { EXPECT_EQ(ThreadSlotGet(silent), 9u); });
    EXPECT_EQ(ThreadSlotFree(silent), 1) << "a slot without destructor just goes";
    EXPECT_EQ(DestroyedValues(), (Values{1, 2, 3}));
}

TEST_F(ThreadSlots, ThreadDetachDropsOwnEntriesAndEmptySlots) {
    ThreadSlotHandle shared = ThreadSlotCreate(RecordingDestructor);
    ThreadSlotHandle onlyA = ThreadSlotCreate(RecordingDestructor);
    ThreadSlotHandle empty = ThreadSlotCreate(RecordingDestructor);
    JobThread a, b, idle;
    a.Run([&] {
        ThreadSlotSet(shared, 10);
        ThreadSlotSet(onlyA, 11);
    });
    b.Run([&] { ThreadSlotSet(shared, 20); });

    // A thread with no entries changes no entry but frees the empty slot.
    idle.Run([&] { ThreadSlotsDetach(kDetachThread); });
    EXPECT_TRUE(DestroyedValues().empty());
    EXPECT_EQ(ThreadSlotSet(empty, 1), 0) << "the empty slot is gone";
    a.Run([&] { EXPECT_EQ(ThreadSlotGet(onlyA), 11u); });

    // A's detach: both its values go; onlyA loses its last entry and goes,
    // shared keeps B's entry and stays.
    a.Run([&] { ThreadSlotsDetach(kDetachThread); });
    EXPECT_EQ(DestroyedValues(), (Values{10, 11}));
    EXPECT_EQ(ThreadSlotFree(onlyA), 0);
    b.Run([&] { EXPECT_EQ(ThreadSlotGet(shared), 20u); });
    a.Run([&] { EXPECT_EQ(ThreadSlotGet(shared), 0u); });

    // The last thread with an entry: its value goes, then the slot.
    b.Run([&] { ThreadSlotsDetach(kDetachThread); });
    EXPECT_EQ(DestroyedValues(), (Values{10, 11, 20}));
    EXPECT_EQ(ThreadSlotFree(shared), 0);
    EXPECT_EQ(Destroyed().underSlotLock, 0);
}

TEST_F(ThreadSlots, ProcessDetachHandsEveryValueOverOnceAndEmptiesTheList) {
    ThreadSlotHandle s1 = ThreadSlotCreate(RecordingDestructor);
    ThreadSlotHandle s2 = ThreadSlotCreate(RecordingDestructor);
    JobThread a;
    ThreadSlotSet(s1, 1);
    ThreadSlotSet(s2, 2);
    a.Run([&] {
        ThreadSlotSet(s1, 3);
        ThreadSlotSet(s2, 4);
    });
    ThreadSlotsDetach(kDetachProcess);
    EXPECT_EQ(DestroyedValues(), (Values{1, 2, 3, 4}));
    EXPECT_EQ(Destroyed().underSlotLock, 0);
    EXPECT_EQ(ThreadSlotGet(s1), 0u);
    EXPECT_EQ(ThreadSlotFree(s2), 0);
    ThreadSlotsDetach(kDetachProcess);  // again: nothing left to hand over
    EXPECT_EQ(DestroyedValues().size(), 4u);
}

// A destructor may call the registry (the settings destructor takes
// settingsLock, and callers hold that while they call in): it must run
// after slotLock is released, in every mode that drops values.
int32_t FLT_STDCALL ReenteringDestructor(uint32_t value) {
    ThreadSlotHandle probe = ThreadSlotCreate(nullptr);
    ThreadSlotFree(probe);
    return RecordingDestructor(value);
}

TEST_F(ThreadSlots, DestructorsMayReenterTheRegistry) {
    ThreadSlotHandle slot = ThreadSlotCreate(ReenteringDestructor);
    ThreadSlotSet(slot, 1);
    ThreadSlotFree(slot);
    slot = ThreadSlotCreate(ReenteringDestructor);
    ThreadSlotSet(slot, 2);
    ThreadSlotsDetach(kDetachThread);
    slot = ThreadSlotCreate(ReenteringDestructor);
    ThreadSlotSet(slot, 3);
    ThreadSlotsDetach(kDetachProcess);
    EXPECT_EQ(DestroyedValues(), (Values{1, 2, 3}));
    EXPECT_EQ(Destroyed().underSlotLock, 0);
}

TEST_F(ThreadSlots, NoMemoryLeavesTheRegistryUnchanged) {
    KrnFailAllocationAt(1);
    EXPECT_EQ(ThreadSlotCreate(RecordingDestructor), nullptr);
    ThreadSlotHandle slot = ThreadSlotCreate(RecordingDestructor);
    ASSERT_NE(slot, nullptr);
    ThreadSlotSet(slot, 1);
    JobThread other;
    other.Run([&] {
        KrnFailAllocationAt(1);
        EXPECT_EQ(ThreadSlotSet(slot, 2), 0);
        EXPECT_EQ(ThreadSlotGet(slot), 0u);
        EXPECT_EQ(ThreadSlotSet(slot, 2), 1) << "the next attempt gets its entry";
    });
    EXPECT_EQ(ThreadSlotGet(slot), 1u);
    EXPECT_EQ(ThreadSlotFree(slot), 1);
    EXPECT_EQ(DestroyedValues(), (Values{1, 2}));
}

// Threads setting, reading and detaching while others create and free
// slots. A detach pass frees every empty slot, also one that another thread
// has just created, so a set may fail; but every value that was set reaches
// the destructor exactly once, and nothing is left.
TEST_F(ThreadSlots, ConcurrentUseLeavesNothingBehind) {
    ThreadSlotHandle shared = ThreadSlotCreate(RecordingDestructor);
    constexpr int kThreads = 8;
    constexpr uint32_t kRounds = 300;
    std::vector<std::thread> threads;
    std::atomic<int> wrongValues{0}, valuesSet{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t round = 0; round < kRounds; ++round) {
                uint32_t value = (static_cast<uint32_t>(t) << 16) | (round + 1);
                // A handle is an address: a stale one of another thread may
                // name a new slot that reuses it and free it, so a value may
                // be gone (0), but it is never someone else's.
                auto check = [&](ThreadSlotHandle slot, uint32_t v) {
                    if (!ThreadSlotSet(slot, v)) return;
                    ++valuesSet;
                    uint32_t got = ThreadSlotGet(slot);
                    if (got != v && got != 0) ++wrongValues;
                };
                check(shared, value);
                ThreadSlotHandle own = ThreadSlotCreate(RecordingDestructor);
                check(own, value | 0x8000);
                if (round % 2) ThreadSlotFree(own);
                ThreadSlotsDetach(kDetachThread);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ThreadSlotsDetach(kDetachProcess);
    EXPECT_EQ(wrongValues.load(), 0);
    Values values = DestroyedValues();
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end())
        << "a value was handed over twice";
    EXPECT_EQ(values.size(), static_cast<size_t>(valuesSet.load()));
    EXPECT_GT(valuesSet.load(), kThreads * static_cast<int>(kRounds) / 2);
}

}  // namespace
