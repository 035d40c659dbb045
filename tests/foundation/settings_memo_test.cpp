// The per-thread memo of the settings lookup: a thread's saved block is
// used only while the registry is unchanged since it was saved. Each case
// changes the registry behind a thread's back and checks which hook that
// thread's next IoRead reaches.
#include "runtime/io.h"
#include "tests/foundation/foundation_util.h"

namespace {

int32_t FLT_STDCALL EchoUserData(int32_t, void*, uint32_t, uint32_t user) {
    return static_cast<int32_t>(user);
}

// A caller block whose read hook answers with `word`.
ThreadSettings EchoingCaller(uint32_t word) {
    ThreadSettings caller;
    KrnInitSettings(&caller);
    caller.readHook = EchoUserData;
    caller.readUserData = word;
    return caller;
}

int32_t ReadOne() {
    char byte;
    return IoRead(-1, &byte, 1);  // -1: the kernel's default read fails on it
}

class SettingsMemo : public ModuleStateTest {};

TEST_F(SettingsMemo, GenerationMovesWithEveryRegistryChangeAndOnlyThen) {
    JobThread other;
    uint32_t generation = 0;
    auto advanced = [&](ThreadSlotHandle slot) {
        uint32_t before = generation;
        ThreadSlotGetWithGeneration(slot, &generation);
        return generation - before;
    };
    advanced(nullptr);
    ThreadSlotHandle slot = ThreadSlotCreate(RecordingDestructor);
    EXPECT_EQ(advanced(slot), 1u) << "create";
    EXPECT_EQ(ThreadSlotSet(slot, 5), 1);
    EXPECT_EQ(advanced(slot), 1u) << "set";
    EXPECT_EQ(ThreadSlotSet(slot, 6), 1);
    EXPECT_EQ(advanced(slot), 1u) << "set again, same entry";
    EXPECT_EQ(ThreadSlotGet(slot), 6u);
    EXPECT_EQ(ThreadSlotExists(slot), 1);
    EXPECT_EQ(advanced(slot), 0u) << "reads change nothing";
    other.Run([&] { ThreadSlotsDetach(kDetachThread); });
    EXPECT_EQ(advanced(slot), 0u) << "a detach pass that drops nothing";
    other.Run([&] { EXPECT_EQ(ThreadSlotSet(slot, 7), 1); });
    EXPECT_EQ(advanced(slot), 1u) << "another thread's set";
    other.Run([&] { ThreadSlotsDetach(kDetachThread); });
    EXPECT_EQ(advanced(slot), 1u) << "a detach pass that drops an entry";
    EXPECT_EQ(ThreadSlotFree(slot), 1);
    EXPECT_EQ(advanced(nullptr), 1u) << "free";
    EXPECT_EQ(ThreadSlotFree(slot), 0);
    EXPECT_EQ(advanced(nullptr), 0u) << "a stale handle changes nothing";
    ThreadSlotCreate(nullptr);
    advanced(nullptr);
    ThreadSlotsDetach(kDetachProcess);
    EXPECT_EQ(advanced(nullptr), 1u) << "process detach";
}

TEST_F(SettingsMemo, AnotherThreadsProcessDetachRetiresTheSavedBlock) {
    JobThread a;
    ThreadSettings caller = EchoingCaller(41);
    a.Run([&] {
        SyncThreadSettings(&caller);
        EXPECT_EQ(ReadOne(), 41);
        EXPECT_EQ(ReadOne(), 41) << "the saved block";
    });
    ThreadSlotsDetach(kDetachProcess);  // frees a's block
    a.Run([&] {
        EXPECT_EQ(ReadOne(), -1) << "a fresh block with the kernel's hooks";
        EXPECT_EQ(CurrentThreadSettings()->readHook, krnDefaultRead);
        EXPECT_EQ(SettingsCount(), 1);
    });
}

TEST_F(SettingsMemo, OwnBlockDestroyedAndTheSlotRenewedGivesAFreshBlock) {
    JobThread a, b;
    ThreadSettings callerA = EchoingCaller(51), callerB = EchoingCaller(52);
    a.Run([&] {
        SyncThreadSettings(&callerA);
        EXPECT_EQ(ReadOne(), 51);
        // The last block goes, and with it the slot.
        ThreadSlotsDetach(kDetachThread);
        EXPECT_EQ(SettingsCount(), 0);
    });
    // Another thread makes the next slot and block, which may well reuse
    // the freed memory.
    b.Run([&] {
        SyncThreadSettings(&callerB);
        EXPECT_EQ(ReadOne(), 52);
    });
    a.Run([&] {
        EXPECT_EQ(ReadOne(), -1) << "not the destroyed block's hook";
        EXPECT_EQ(CurrentThreadSettings()->readHook, krnDefaultRead);
        SyncThreadSettings(&callerA);
        EXPECT_EQ(ReadOne(), 51);
    });
    b.Run([&] { EXPECT_EQ(ReadOne(), 52) << "b's own block throughout"; });
    EXPECT_EQ(SettingsCount(), 2);
}

TEST_F(SettingsMemo, FallbackIsNeverSavedSoABlockIsObtainedLater) {
    JobThread a;
    ThreadSettings caller = EchoingCaller(61);
    a.Run([&] {
        SyncThreadSettings(&caller);
        EXPECT_EQ(ReadOne(), 61);
        ThreadSlotsDetach(kDetachThread);
        // No memory for a new slot: this call and the next use the fallback.
        KrnFailAllocationAt(1);
        EXPECT_EQ(ReadOne(), -1);
        KrnFailAllocationAt(1);
        EXPECT_EQ(CurrentThreadSettings(), FallbackSettingsBlock());
        KrnFailAllocationAt(0);
        EXPECT_NE(CurrentThreadSettings(), FallbackSettingsBlock()) << "tried again";
        EXPECT_EQ(SettingsCount(), 1);
        SyncThreadSettings(&caller);
        EXPECT_EQ(ReadOne(), 61);
    });
}

}  // namespace
