// Helpers of the foundation tests: a thread that runs jobs on request (so a
// test can keep a thread's registry state alive while it looks at it), a
// destructor that records what it is handed, and a clean module state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "platform/platform.h"
#include "runtime/settings.h"
#include "runtime/thread_slots.h"
#include "runtime/thread_slots_internal.h"
#include "tests/support/worker_thread.h"

// The foundation tests call it a job thread.
using JobThread = WorkerThread;

// Values handed to RecordingDestructor, and whether slotLock was free each
// time (a destructor must never run under it).
struct DestructorLog {
    std::mutex lock;
    std::vector<uint32_t> values;
    int underSlotLock = 0;
};
inline DestructorLog& Destroyed() {
    static DestructorLog log;
    return log;
}
inline int32_t FLT_STDCALL RecordingDestructor(uint32_t value) {
    DestructorLog& log = Destroyed();
    std::lock_guard<std::mutex> guard(log.lock);
    if (PlatformAtomicLoad(&slotLock.count) != 0) ++log.underSlotLock;
    log.values.push_back(value);
    return 0;
}
inline std::vector<uint32_t> DestroyedValues() {
    DestructorLog& log = Destroyed();
    std::lock_guard<std::mutex> guard(log.lock);
    std::vector<uint32_t> values = log.values;
    std::sort(values.begin(), values.end());
    return values;
}

// Every case starts and ends with an empty registry (so no settings block),
// no fault injected and the counters at zero; all cases share one process
// under Wine.
class ModuleStateTest : public ::testing::Test {
   protected:
    void SetUp() override {
        Reset();
        baselineAllocations = KrnLiveAllocations();
    }
    void TearDown() override {
        Reset();
        EXPECT_EQ(KrnLiveAllocations(), baselineAllocations) << "kernel blocks leaked";
    }
    static void Reset() {
        KrnFailAllocationAt(0);
        ThreadSlotsDetach(kDetachProcess);
        // A failed first block leaves the class registered (it is only
        // unregistered when the count of blocks returns to 0).
        PlatformUnregisterWindowClass(kWindowClassName, PlatformExecutableModule());
        KrnResetCounters();
        DestructorLog& log = Destroyed();
        std::lock_guard<std::mutex> guard(log.lock);
        log.values.clear();
        log.underSlotLock = 0;
    }
    int32_t baselineAllocations = 0;
};
