#include "runtime/spin_lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Many threads hammering one lock around a non-atomic update: every update
// must survive, and the run must finish (the retry-at-once waiter livelocks
// here, and the test then runs into its time-out).
TEST(SpinLock, ExcludesAndKeepsGoingUnderContention) {
    for (int threadCount : {2, 8}) {
        SpinLock lock = {0};
        uint32_t shared = 0;
        constexpr uint32_t kRounds = 100000;
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&] {
                for (uint32_t i = 0; i < kRounds; ++i) {
                    SpinLockAcquire(&lock);
                    uint32_t seen = shared;
                    // A short critical section, like the registry walk.
                    for (volatile int spin = 0; spin < 8; spin = spin + 1) {
                    }
                    shared = seen + 1;
                    SpinLockRelease(&lock);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(shared, kRounds * threadCount) << threadCount << " threads";
        EXPECT_EQ(lock.count, 0) << "the counter is 0 again when free";
    }
}

TEST(SpinLock, WaiterEntersOnceTheHolderLeaves) {
    SpinLock lock = {0};
    SpinLockAcquire(&lock);
    EXPECT_EQ(lock.count, 1);
    volatile int entered = 0;
    std::thread waiter([&] {
        SpinLockAcquire(&lock);
        entered = 1;
        SpinLockRelease(&lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(entered, 0);
    SpinLockRelease(&lock);
    waiter.join();
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(lock.count, 0);
}

}  // namespace
