// Per-thread settings: fresh blocks, synchronisation from the caller's
// block, the file operations' hooks, the window class and start-up, and the
// fallback when no block can be had.
#include <cstring>

#include "runtime/io.h"
#include "tests/foundation/foundation_util.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// What the recording hooks saw last (used from one thread at a time).
struct HookCall {
    int which = 0;  // 1 open, 2 read, 3 write, 4 seek, 5 close
    uint32_t args[4] = {};
};
HookCall lastCall;

uint32_t Word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

int32_t FLT_STDCALL OpenHook(const char* name, int32_t flags, int32_t mode, uint32_t user) {
    lastCall = {1, {Word(name), static_cast<uint32_t>(flags), static_cast<uint32_t>(mode), user}};
    return -1;
}
int32_t FLT_STDCALL ReadHook(int32_t handle, void* buffer, uint32_t count, uint32_t user) {
    lastCall = {2, {static_cast<uint32_t>(handle), Word(buffer), count, user}};
    return 1;
}
int32_t FLT_STDCALL WriteHook(int32_t handle, const void* data, uint32_t count, uint32_t user) {
    lastCall = {3, {static_cast<uint32_t>(handle), Word(data), count, user}};
    return 123;
}
int32_t FLT_STDCALL SeekHook(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
    lastCall = {4,
                {static_cast<uint32_t>(handle), static_cast<uint32_t>(offset),
                 static_cast<uint32_t>(origin), user}};
    return 77;
}
int32_t FLT_STDCALL CloseHook(int32_t handle, uint32_t user) {
    lastCall = {5, {static_cast<uint32_t>(handle), user, 0, 0}};
    return -5;
}

ThreadSettings RecordingSettings() {
    ThreadSettings s;
    KrnInitSettings(&s);
    KrnInstallHooks(&s, {OpenHook, ReadHook, WriteHook, SeekHook, CloseHook, 7, 8, 9, 10, 11});
    return s;
}

bool ClassRegistered() {
#if defined(_WIN32)
    // The class belongs to the executable, not to any library.
    WNDCLASSA info;
    bool found = GetClassInfoA(GetModuleHandleA(nullptr), kWindowClassName, &info) != 0;
    EXPECT_EQ(found, PlatformWindowClassRegistered(kWindowClassName, PlatformExecutableModule()));
    return found;
#else
    return PlatformWindowClassRegistered(kWindowClassName, PlatformExecutableModule());
#endif
}

class Settings : public ModuleStateTest {};

TEST_F(Settings, FreshBlockHoldsTheDefaults) {
    JobThread thread;
    thread.Run([] {
        ThreadSettings* block = CurrentThreadSettings();
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block, FallbackSettingsBlock());
        EXPECT_EQ(block->kernelStateWord, krnGetStateWord());
        EXPECT_EQ(block->word0, 0u);
        EXPECT_EQ(block->openHook, krnDefaultOpen);
        EXPECT_EQ(block->readHook, krnDefaultRead);
        EXPECT_EQ(block->writeHook, krnDefaultWrite);
        EXPECT_EQ(block->seekHook, krnDefaultSeek);
        EXPECT_EQ(block->closeHook, krnDefaultClose);
        const uint32_t userData[5] = {block->openUserData, block->readUserData,
                                      block->writeUserData, block->seekUserData,
                                      block->closeUserData};
        for (uint32_t word : userData) EXPECT_EQ(word, 0u);
        const int32_t hostWords[9] = {block->hostWord1, block->hostWord2, block->hostWord3,
                                      block->hostWord4, block->hostWord5, block->hostWord6,
                                      block->hostWord7, block->hostWord8, block->hostWord9};
        const int32_t expected[9] = {7, 150, 150, 1, 0x7FFFFFFF, 0, 0, -100, 1};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(hostWords[i], expected[i]) << "hostWord" << i + 1;
        char temp[260];
        PlatformTempPath(temp, sizeof temp);
        EXPECT_STREQ(block->tempPath, temp);
        for (uint8_t byte : block->reserved340) EXPECT_EQ(byte, 0);
        EXPECT_EQ(CurrentThreadSettings(), block) << "the same block on later calls";
    });
}

TEST_F(Settings, FileOperationsCallTheThreadsHooksWithTheirUserData) {
    JobThread thread;  // a thread that has never used the module
    thread.Run([] {
        ThreadSettings caller = RecordingSettings();
        SyncThreadSettings(&caller);
        char buffer[4];
        const char* name = "some/file.xpm";
        struct Case {
            const char* what;
            std::function<int32_t()> call;
            int32_t result;  // the hook's, unchanged (-1 from open included)
            HookCall expected;
        };
        const Case cases[] = {
            {"open",
             [&] { return IoOpen(name, 0x0102, 0x0100); },
             -1,
             {1, {Word(name), 0x0102, 0x0100, 7}}},
            {"read", [&] { return IoRead(42, buffer, 1); }, 1, {2, {42, Word(buffer), 1, 8}}},
            {"write", [&] { return IoWrite(43, buffer, 3); }, 123, {3, {43, Word(buffer), 3, 9}}},
            {"seek",
             [&] { return IoSeek(44, -2, 2); },
             77,
             {4, {44, static_cast<uint32_t>(-2), 2, 10}}},
            {"close", [&] { return IoClose(45); }, -5, {5, {45, 11, 0, 0}}},
        };
        for (const Case& c : cases) {
            lastCall = {};
            EXPECT_EQ(c.call(), c.result) << c.what;
            EXPECT_EQ(lastCall.which, c.expected.which) << c.what;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(lastCall.args[i], c.expected.args[i]) << c.what << " argument " << i;
        }
    });
}

TEST_F(Settings, SyncTakesHooksAndFourHostWordsAndKeepsTheRest) {
    ThreadSettings* own = CurrentThreadSettings();
    ASSERT_NE(own, FallbackSettingsBlock());
    ThreadSettings before;
    std::memcpy(&before, own, sizeof before);

    ThreadSettings caller;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&caller);
    for (size_t i = 0; i < sizeof caller; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    KrnResetCounters();
    SyncThreadSettings(&caller);

    const uint8_t* ownBytes = reinterpret_cast<const uint8_t*>(own);
    const uint8_t* oldBytes = reinterpret_cast<const uint8_t*>(&before);
    for (size_t i = 0; i < sizeof caller; ++i) {
        bool copied = i >= 4 && i < 60;  // openHook .. hostWord4
        EXPECT_EQ(ownBytes[i], copied ? bytes[i] : oldBytes[i]) << "offset " << i;
    }
    KrnCounters counters = KrnGetCounters();
    EXPECT_EQ(counters.setStateWord, 1u);
    EXPECT_EQ(counters.lastSetStateWord, caller.kernelStateWord);
    // The block now holds the caller's made-up hooks: put real ones back so
    // that nothing calls through them.
    SetSettingsDefaults(own);
}

TEST_F(Settings, OwnBlockOrNullCopiesNothing) {
    JobThread thread;
    thread.Run([] {
        SyncThreadSettings(nullptr);
        EXPECT_EQ(SettingsCount(), 0) << "a null block creates nothing";
        EXPECT_EQ(KrnGetCounters().startup, 0u);

        ThreadSettings* own = CurrentThreadSettings();
        own->hostWord1 = 99;
        KrnResetCounters();
        SyncThreadSettings(own);
        EXPECT_EQ(KrnGetCounters().setStateWord, 0u);
        EXPECT_EQ(own->hostWord1, 99);
        EXPECT_EQ(CurrentThreadSettings(), own);
    });
}

TEST_F(Settings, StartupAndClassWithTheFirstBlockUnregisteredWithTheLast) {
    EXPECT_FALSE(ClassRegistered());
    JobThread a, b;
    a.Run([] { EXPECT_EQ(EnsureThreadSettings(), 1); });
    EXPECT_EQ(KrnGetCounters().startup, 1u);
    EXPECT_TRUE(ClassRegistered());
    b.Run([] {
        ThreadSettings caller = RecordingSettings();
        SyncThreadSettings(&caller);  // a second thread's first block
    });
    EXPECT_EQ(SettingsCount(), 2);
    EXPECT_EQ(KrnGetCounters().startup, 1u) << "only the first block starts the kernel";

    b.Run([] { ThreadSlotsDetach(kDetachThread); });
    EXPECT_EQ(SettingsCount(), 1);
    EXPECT_TRUE(ClassRegistered());
    a.Run([] { ThreadSlotsDetach(kDetachThread); });
    EXPECT_EQ(SettingsCount(), 0);
    EXPECT_FALSE(ClassRegistered());

    // The cycle repeats with a new slot.
    b.Run([] { EXPECT_NE(CurrentThreadSettings(), FallbackSettingsBlock()); });
    EXPECT_EQ(KrnGetCounters().startup, 2u);
    EXPECT_TRUE(ClassRegistered());
    ThreadSlotsDetach(kDetachProcess);
    EXPECT_FALSE(ClassRegistered());
    EXPECT_EQ(SettingsCount(), 0);
}

// The first block's allocations are, in order: the slot, the block, the
// registry entry. Whichever fails, the caller's hooks are not taken, the
// file operations use the kernel's defaults, nothing is left allocated, and
// the next call gets a block.
TEST_F(Settings, NoMemoryFallsBackToTheKernelsDefaults) {
    for (uint32_t failing : {1u, 2u, 3u}) {
        SCOPED_TRACE(failing == 1 ? "slot" : failing == 2 ? "block" : "entry");
        int32_t baseline = KrnLiveAllocations();
        JobThread thread;
        thread.Run([&] {
            ThreadSettings caller = RecordingSettings();
            KrnResetCounters();
            KrnFailAllocationAt(failing);
            SyncThreadSettings(&caller);
            EXPECT_EQ(SettingsCount(), 0);
            EXPECT_EQ(KrnLiveAllocations(), baseline);
            EXPECT_FALSE(ClassRegistered()) << "no block, so no class either";

            // Still no memory: the shared fallback block.
            KrnFailAllocationAt(1);
            ThreadSettings* current = CurrentThreadSettings();
            EXPECT_EQ(current, FallbackSettingsBlock());
            EXPECT_EQ(current->openHook, krnDefaultOpen);
            EXPECT_EQ(current->readHook, krnDefaultRead);
            EXPECT_EQ(current->writeHook, krnDefaultWrite);
            EXPECT_EQ(current->seekHook, krnDefaultSeek);
            EXPECT_EQ(current->closeHook, krnDefaultClose);
            EXPECT_EQ(current->openUserData | current->readUserData | current->writeUserData |
                          current->seekUserData | current->closeUserData,
                      0u);
            KrnFailAllocationAt(1);
            lastCall = {};
            EXPECT_EQ(IoOpen("no/such/dir/file.xpm", 0, 0x0100), -1);
            EXPECT_EQ(lastCall.which, 0) << "the request's hook was not called";
            EXPECT_EQ(KrnGetCounters().defaultOpen, 1u);

            // Memory again: a block, and the caller's hooks from now on.
            SyncThreadSettings(&caller);
            EXPECT_EQ(SettingsCount(), 1);
            EXPECT_EQ(IoOpen("x", 0, 0x0100), -1);
            EXPECT_EQ(lastCall.which, 1);
            EXPECT_EQ(lastCall.args[3], 7u);
            ThreadSlotsDetach(kDetachThread);
        });
        EXPECT_EQ(SettingsCount(), 0);
        EXPECT_EQ(KrnLiveAllocations(), baseline);
    }
}

// With another thread's block alive, a failure on a second thread must not
// take the slot away from the first.
TEST_F(Settings, NoMemoryOnASecondThreadLeavesTheFirstAlone) {
    JobThread a, b;
    ThreadSettings callerA = RecordingSettings();
    callerA.readUserData = 1234;
    a.Run([&] { SyncThreadSettings(&callerA); });
    for (uint32_t failing : {1u, 2u}) {  // the block, then the entry
        b.Run([&] {
            ThreadSettings callerB = RecordingSettings();
            KrnFailAllocationAt(failing);
            SyncThreadSettings(&callerB);
            EXPECT_EQ(SettingsCount(), 1);
            KrnFailAllocationAt(1);
            EXPECT_EQ(CurrentThreadSettings(), FallbackSettingsBlock());
        });
        a.Run([] {
            char byte;
            lastCall = {};
            EXPECT_EQ(IoRead(3, &byte, 1), 1);
            EXPECT_EQ(lastCall.args[3], 1234u) << "A keeps its block and hooks";
        });
    }
    KrnFailAllocationAt(0);
}

// Threads that synchronise, read through their own hooks and detach, all at
// once: no thread ever reaches another's hook, and nothing is left behind.
int32_t FLT_STDCALL EchoUserData(int32_t, void*, uint32_t, uint32_t user) {
    return static_cast<int32_t>(user);
}

TEST_F(Settings, ConcurrentBlocksLeaveNoAllocationBehind) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> foreign{0}, ownHook{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ThreadSettings caller;
            KrnInitSettings(&caller);
            caller.readHook = EchoUserData;
            caller.readUserData = 1000 + static_cast<uint32_t>(t);
            for (int round = 0; round < kRounds; ++round) {
                SyncThreadSettings(&caller);
                char byte;
                for (int i = 0; i < 10; ++i) {
                    int32_t result = IoRead(-77, &byte, 1);
                    if (result == 1000 + t)
                        ++ownHook;
                    else
                        ++foreign;
                }
                ThreadSlotsDetach(kDetachThread);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Detaching in every round makes another thread's detach pass free the
    // slot under a first call often; the call must still get its own hooks.
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(ownHook.load(), kThreads * kRounds * 10);
    EXPECT_EQ(SettingsCount(), 0);
    EXPECT_FALSE(ClassRegistered());
    EXPECT_EQ(KrnLiveAllocations(), baselineAllocations);
}

}  // namespace
