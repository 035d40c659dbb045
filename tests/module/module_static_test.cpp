// The entry points and DllMain in the static library, driven directly: the
// detach passes, the null requests, and what the guard of fltLoad catches
// and what fltInfo and fltSave let through. (The loaded module is tested in
// module_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <setjmp.h>
#include <signal.h>
#endif

#include "filter/exports.h"
#include "platform/guard.h"
#include "platform/platform.h"
#include "runtime/settings.h"
#include "tests/module/host_session.h"
#include "tests/support/worker_thread.h"

namespace {

// Probe, Load and Save of a HostSession built on this call the same linked-in functions that the
// tests below also call directly.
const KrnFilter kStaticExports = {nullptr, fltInfo, fltLoad, fltSave};

// Asks the platform rather than the module's own bookkeeping. The executable is the owner looked
// up because the static library is linked into it.
bool WindowClassRegistered() {
    return PlatformWindowClassRegistered(kWindowClassName, PlatformExecutableModule());
}

// Every test starts and ends with no attachment and no settings block, so
// that the cases do not depend on each other when they share a process.
class StaticModule : public ::testing::Test {
   protected:
    void SetUp() override {
        // The attach and detach pair tears down only when the count goes 0, 1, 0. Starting from 1
        // it would go 1, 2, 1 and leave old blocks in place, so the test stops here.
        ASSERT_EQ(attachCount, 0);
        TearDownEverything();
        // Taken after the teardown, so that blocks left by an earlier test are not part of the
        // number.
        baseline = KrnLiveAllocations();
        KrnCountDefaultIoCalls(true);  // NoKernelCalls sees the default hooks' calls
    }
    void TearDown() override {
        KrnCountDefaultIoCalls(false);
        EXPECT_EQ(attachCount, 0);
        TearDownEverything();
    }
    // The last process detach destroys every block and the registry.
    static void TearDownEverything() {
        // A load makes a block without any attach, so the count is usually 0 here. The attach
        // raises it to 1 so that the detach that follows is the last one.
        DllMain(nullptr, kDllProcessAttach, nullptr);
        DllMain(nullptr, kDllProcessDetach, nullptr);
    }
    int32_t baseline = 0;
};

TEST_F(StaticModule, DllMainReasons) {
    struct Case {
        uint32_t reason;
        int32_t attachChange;
    };
    // 4, 99 and 0xFFFFFFFF are none of the named reasons: they must still return 1 and leave the
    // count alone. The two detach reasons come after the loop, where the process detach undoes the
    // table's single attach.
    const Case cases[] = {
        {kDllProcessAttach, 1}, {kDllThreadAttach, 0}, {4, 0}, {99, 0}, {0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        int32_t before = attachCount;
        EXPECT_EQ(DllMain(nullptr, c.reason, nullptr), 1) << "reason " << c.reason;
        EXPECT_EQ(attachCount, before + c.attachChange) << "reason " << c.reason;
    }
    EXPECT_EQ(DllMain(nullptr, kDllThreadDetach, nullptr), 1);
    EXPECT_EQ(DllMain(nullptr, kDllProcessDetach, nullptr), 1);
    EXPECT_EQ(attachCount, 0);
}

// Blocks belong to threads, so every load and every detach must run on the worker it concerns. The
// checks on the main thread read the shared count between those steps.
TEST_F(StaticModule, ThreadDetachDestroysOnlyTheDetachingThreadsBlock) {
    HostSession hostA(kStaticExports), hostB(kStaticExports);
    hostA.Put("a.xpm", kLoadExample);
    hostB.Put("b.xpm", kLoadExample);
    BitmapRecord* bitmapA = KrnBitmapCreate(2, 2, 8, 1);
    BitmapRecord* bitmapB = KrnBitmapCreate(2, 2, 8, 1);
    // Hosts and bitmaps exist but no block does yet: this is the level to return to once both
    // blocks are gone.
    int32_t withBitmaps = KrnLiveAllocations();
    WorkerThread threadA, threadB, bystander;

    threadA.Run([&] { EXPECT_EQ(hostA.Load("a.xpm", bitmapA), FLT_SUCCESS); });
    threadB.Run([&] { EXPECT_EQ(hostB.Load("b.xpm", bitmapB), FLT_SUCCESS); });
    EXPECT_EQ(SettingsCount(), 2);
    EXPECT_TRUE(WindowClassRegistered());
    int32_t withBlocks = KrnLiveAllocations();

    // A thread that never used the module has nothing to lose.
    bystander.Run([] { EXPECT_EQ(DllMain(nullptr, kDllThreadDetach, nullptr), 1); });
    EXPECT_EQ(SettingsCount(), 2);
    EXPECT_EQ(KrnLiveAllocations(), withBlocks);

    // One of two blocks goes. The window class stays registered because B's block is still there.
    threadA.Run([] { DllMain(nullptr, kDllThreadDetach, nullptr); });
    EXPECT_EQ(SettingsCount(), 1);
    EXPECT_TRUE(WindowClassRegistered());
    // B's block is still B's: its hooks still reach B's files.
    threadB.Run([&] { EXPECT_EQ(hostB.Load("b.xpm", bitmapB), FLT_SUCCESS); });

    // The last block takes the window class with it, although no process detach has happened.
    threadB.Run([] { DllMain(nullptr, kDllThreadDetach, nullptr); });
    EXPECT_EQ(SettingsCount(), 0);
    EXPECT_FALSE(WindowClassRegistered());
    EXPECT_EQ(KrnLiveAllocations(), withBitmaps);
    EXPECT_EQ(KrnMemFsOpenHandles(hostA.fs), 0);
    EXPECT_EQ(KrnMemFsOpenHandles(hostB.fs), 0);
    KrnBitmapDestroy(bitmapA);
    KrnBitmapDestroy(bitmapB);
    // The baseline predates both hosts, which are still alive here, so the check also relies on
    // their in-memory files not being counted.
    EXPECT_EQ(KrnLiveAllocations(), baseline);
}

TEST_F(StaticModule, LastProcessDetachTearsEverythingDownAndTheNextCallStartsAfresh) {
    HostSession host(kStaticExports);
    host.Put("a.xpm", kLoadExample);
    BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
    int32_t withBitmap = KrnLiveAllocations();
    WorkerThread other;

    // Two attachments, so that the first detach (2 to 1) can be told from the last one (1 to 0).
    DllMain(nullptr, kDllProcessAttach, nullptr);
    DllMain(nullptr, kDllProcessAttach, nullptr);
    EXPECT_EQ(attachCount, 2);
    EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS);
    // Both loads use the same host settings, yet two blocks result: one per calling thread, not
    // one per host.
    other.Run([&] { EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS); });
    EXPECT_EQ(SettingsCount(), 2);

    DllMain(nullptr, kDllProcessDetach, nullptr);
    EXPECT_EQ(attachCount, 1);
    EXPECT_EQ(SettingsCount(), 2) << "an attachment remains: nothing is torn down";

    // Runs on the main thread and must also destroy the block of the other worker, which never
    // sends a thread detach.
    DllMain(nullptr, kDllProcessDetach, nullptr);
    EXPECT_EQ(attachCount, 0);
    EXPECT_EQ(SettingsCount(), 0);
    EXPECT_FALSE(WindowClassRegistered());
    EXPECT_EQ(KrnLiveAllocations(), withBitmap);

    // Afresh: the kernel is started again, the class registered again, and
    // the other thread gets a new block from its next request.
    KrnResetCounters();
    // The counters were just reset, so a startup count of 1 means exactly one new start. The block
    // made here is left for TearDown to destroy.
    other.Run([&] { EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS); });
    EXPECT_EQ(KrnGetCounters().startup, 1u);
    EXPECT_EQ(SettingsCount(), 1);
    EXPECT_TRUE(WindowClassRegistered());
    KrnBitmapDestroy(bitmap);
}

TEST_F(StaticModule, NullRequestsTouchNothing) {
    HostSession host(kStaticExports);
    const struct {
        const char* name;
        int32_t (*call)();
    } cases[] = {
        {"fltInfo", [] { return fltInfo(nullptr); }},
        {"fltLoad", [] { return fltLoad(nullptr); }},
        {"fltSave", [] { return fltSave(nullptr); }},
    };
    for (const auto& c : cases) {
        // A new thread for each case, so that no earlier call can have given it a block.
        WorkerThread fresh;
        fresh.Run([&] {
            KrnResetCounters();
            uint32_t allocations = KrnAllocationCount();
            EXPECT_EQ(c.call(), FLT_ERR_INVALID_PARAMETER) << c.name;
            EXPECT_TRUE(NoKernelCalls(KrnGetCounters())) << c.name;
            EXPECT_EQ(KrnAllocationCount(), allocations) << c.name;
            EXPECT_EQ(SettingsCount(), 0) << c.name << ": no block for the thread";
        });
    }
    // Compared with value-initialised counters, all zero: no file operation reached the host.
    EXPECT_TRUE(SameCounters(KrnMemFsGetCounters(host.fs), KrnMemFsCounters{}));
}

// ------------------------------------------------------------------ guard

enum ThrowKind : uint32_t { kThrowInt = 1, kThrowRuntimeError, kThrowBadAlloc };

// The kind arrives as the putRowContext given to HostSession::Load. The int matters because a
// handler for std::exception alone would miss it.
extern "C" int32_t FLT_STDCALL ThrowingPutRow(uint32_t kind, BitmapRecord*, const uint8_t*, int32_t,
                                              int32_t, int32_t, uint32_t) {
    switch (kind) {
        case kThrowInt:
            throw 42;
        case kThrowRuntimeError:
            throw std::runtime_error("host row store failed");
        default:
            throw std::bad_alloc();
    }
}

// The kind of exception makes no difference to the result: even std::bad_alloc comes back as a
// file format error, not as a memory error.
TEST_F(StaticModule, AnyExceptionLeavingReadXpmGivesFileFormat) {
    HostSession host(kStaticExports);
    host.Put("a.xpm", kLoadExample);
    BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
    for (uint32_t kind : {kThrowInt, kThrowRuntimeError, kThrowBadAlloc}) {
        EXPECT_EQ(host.Load("a.xpm", bitmap, ThrowingPutRow, kind), FLT_ERR_FILE_FORMAT)
            << "kind " << kind;
        // The next load on the same thread works as ever.
        EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS) << "kind " << kind;
    }
    KrnBitmapDestroy(bitmap);
}

extern "C" int32_t FLT_STDCALL ThrowingReadHook(int32_t, void*, uint32_t, uint32_t) {
    throw std::runtime_error("host read failed");
}

extern "C" int32_t FLT_STDCALL ThrowingGetRow(BitmapRecord*, uint32_t, uint8_t*, int32_t, int32_t,
                                              uint32_t, uint32_t, uint32_t, uint32_t) {
    throw std::runtime_error("host row fetch failed");
}

// Only fltLoad is guarded: an exception in the probe or the writer reaches
// the caller of fltInfo or fltSave.
TEST_F(StaticModule, InfoAndSaveLetExceptionsThrough) {
    HostSession host(kStaticExports);
    host.Put("a.xpm", kProbeExample);
    int32_t handle = KrnMemFsOpenHandle(host.fs, "a.xpm");
    // A copy, so that only the probe gets the throwing hook and the save further down still uses
    // the host's working settings.
    ThreadSettings throwingReads = host.settings;
    throwingReads.readHook = ThrowingReadHook;
    FileInfoRecord info = {};
    InfoRequest infoRequest;
    KrnBuildInfoRequest(&infoRequest, handle, &info, &throwingReads);
    EXPECT_THROW(fltInfo(&infoRequest), std::runtime_error);
    // The test opened the handle itself, so it closes it itself, as HostSession::Probe does after
    // a normal return.
    KrnMemFsCloseHandle(host.fs, handle);

    BitmapRecord* bitmap = MakeLogoBitmap();
    SaveRequest saveRequest;
    KrnBuildSaveRequest(&saveRequest, "logo.xpm", bitmap, &host.settings);
    // Set after the builder has run, so that the builder cannot overwrite it.
    saveRequest.getRow = ThrowingGetRow;
    EXPECT_THROW(fltSave(&saveRequest), std::runtime_error);
    KrnBitmapDestroy(bitmap);
}

// The argument is a number carried in the pointer, not an address: -27 goes in through a cast and
// comes out as -27.
int32_t ReturnArgument(void* argument) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
}

// The sanitizers are off here so that the read of address 0 raises the real signal instead of a
// sanitizer report.
__attribute__((no_sanitize("undefined", "address"))) int32_t ReadFaultAddress(void*) {
    return *reinterpret_cast<volatile int32_t*>(faultAddress);
}

__attribute__((no_sanitize("undefined"))) int32_t DivideByFaultDivisor(void* argument) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(argument)) / faultDivisor;
}

// innerCompleted starts at -1, which is neither of the guard's answers 0 and 1, so an inner guard
// that never returned would show.
struct NestedRun {
    int innerCompleted = -1;
    int32_t innerResult = 0;
};

int32_t FaultInsideInnerGuard(void* argument) {
    NestedRun* run = static_cast<NestedRun*>(argument);
    DeliberateFaultScope deliberate;
    run->innerCompleted = PlatformRunGuarded(ReadFaultAddress, nullptr, &run->innerResult);
    // Reached only if the inner guard returns normally after its fault. The 7 then travels out
    // through the outer guard as proof.
    return 7;
}

// The return value says whether the function ran to its end (1) or faulted (0). The function's own
// result travels separately through the pointer.
TEST(LoadGuard, PassesTheResultThroughAndReportsAFault) {
    int32_t result = 0;
    EXPECT_EQ(PlatformRunGuarded(ReturnArgument, reinterpret_cast<void*>(-27), &result), 1);
    EXPECT_EQ(result, -27);
    // A marker value: the faulting call must leave it as it is.
    result = 5;
    {
        DeliberateFaultScope deliberate;
        EXPECT_EQ(PlatformRunGuarded(ReadFaultAddress, nullptr, &result), 0);
        EXPECT_EQ(result, 5) << "the result is untouched after a fault";
        EXPECT_EQ(PlatformRunGuarded(DivideByFaultDivisor, reinterpret_cast<void*>(9), &result), 0);
    }
    // The guard is gone afterwards and a new one works.
    EXPECT_EQ(PlatformRunGuarded(ReturnArgument, reinterpret_cast<void*>(1), &result), 1);
    EXPECT_EQ(result, 1);
}

TEST(LoadGuard, InnerGuardCatchesItsOwnFaultAndTheOuterGoesOn) {
    NestedRun run;
    int32_t outerResult = 0;
    EXPECT_EQ(PlatformRunGuarded(FaultInsideInnerGuard, &run, &outerResult), 1);
    EXPECT_EQ(run.innerCompleted, 0);
    EXPECT_EQ(outerResult, 7);
}

// Rounds alternate between faulting and returning, with neighbouring threads out of step, so
// faults on some threads overlap normal returns on others. Threads 0, 1, 4 and 5 fault by reading,
// 2, 3, 6 and 7 by dividing.
TEST(LoadGuard, ThreadsFaultingAtOnceEachGetTheirOwnResult) {
    constexpr int kThreads = 8, kRounds = 200;
    std::atomic<int> faults{0}, completions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            DeliberateFaultScope deliberate;
            for (int i = 0; i < kRounds; ++i) {
                int32_t result = 0;
                bool fault = (i + t) % 2 == 0;
                int done =
                    fault ? PlatformRunGuarded(t % 4 < 2 ? ReadFaultAddress : DivideByFaultDivisor,
                                               reinterpret_cast<void*>(1), &result)
                          : PlatformRunGuarded(ReturnArgument, reinterpret_cast<void*>(i), &result);
                if (done == 0 && fault) ++faults;
                // The result must equal this thread's own round number, so a result delivered to
                // the wrong thread would leave the count short.
                if (done == 1 && !fault && result == i) ++completions;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Each of the 8 threads faults in 100 of its 200 rounds, which makes 800 faults and 800
    // completions.
    EXPECT_EQ(faults.load(), kThreads * kRounds / 2);
    EXPECT_EQ(completions.load(), kThreads * kRounds / 2);
}

#if !defined(_WIN32)
// A signal handler takes no argument of the test's choosing, so the jump target reaches it through
// this global. It must be set before the unguarded fault.
sigjmp_buf* previousHandlerResume = nullptr;
volatile sig_atomic_t previousHandlerCalls = 0;
volatile int32_t faultSink = 0;

void PreviousSegvHandler(int, siginfo_t*, void*) {
    ++previousHandlerCalls;
    // Returning instead would run the faulting instruction again and fault without end.
    siglongjmp(*previousHandlerResume, 1);
}

// A fault on a thread with no guard running belongs to whoever handled the
// signal before the guard came: it must get there.
TEST(LoadGuard, FaultWithoutAGuardGoesToThePreviousHandler) {
    PlatformGuardShutdown();  // so that ours is installed after the test's
    struct sigaction mine = {}, before = {};
    mine.sa_sigaction = PreviousSegvHandler;
    // SA_SIGINFO selects the three-argument handler form. SA_NODEFER keeps SIGSEGV unblocked while
    // the handler runs, since it leaves by a jump and not by returning.
    mine.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &mine, &before), 0);

    DeliberateFaultScope deliberate;
    int32_t result = 0;
    // This run also puts the guard's handler in place on top of the test's, which the unguarded
    // fault below depends on.
    EXPECT_EQ(PlatformRunGuarded(ReadFaultAddress, nullptr, &result), 0);
    EXPECT_EQ(previousHandlerCalls, 0) << "a guarded fault is the guard's";

    sigjmp_buf resume;
    previousHandlerResume = &resume;
    // The value is used, or valgrind's translation drops the load unread.
    if (sigsetjmp(resume, 1) == 0) faultSink = ReadFaultAddress(nullptr);
    // sigsetjmp returned 0 first and 1 after the handler's jump, so the fault was not repeated and
    // the handler ran once.
    EXPECT_EQ(previousHandlerCalls, 1);

    // The guard goes first, so that the last action installed is the one the test found at its
    // start.
    PlatformGuardShutdown();
    sigaction(SIGSEGV, &before, nullptr);
}
#endif

}  // namespace
