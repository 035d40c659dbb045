/*
 * Checks the platform layer against what the system itself reports, or against properties that
 * hold on any system where there is no second source. Thread ids and thread words are tested from
 * several threads at once, with results compared after the joins or inside each thread. The window
 * class test changes state shared by the whole process, so it ends by removing what it registered.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Asks the system directly, without the platform layer, to give the tests an independent value to
// compare with.
uint32_t SystemThreadId() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return static_cast<uint32_t>(syscall(SYS_gettid));
#endif
}

TEST(Platform, ThreadIdIsTheSystemsAndDiffersBetweenLiveThreads) {
    EXPECT_EQ(PlatformCurrentThreadId(), SystemThreadId());
    EXPECT_EQ(PlatformCurrentThreadId(), PlatformCurrentThreadId());

    constexpr int kThreads = 8;
    std::vector<uint32_t> ids(kThreads), systemIds(kThreads);
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable allThere;
    int arrived = 0;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Each thread writes only its own element, so the vectors need no lock; the joins make
            // the values visible to the main thread.
            ids[i] = PlatformCurrentThreadId();
            systemIds[i] = SystemThreadId();
            // Stay alive until all have asked, so that no id is reused.
            std::unique_lock<std::mutex> guard(lock);
            if (++arrived == kThreads) allThere.notify_all();
            // The predicate lets the last thread through without waiting and sends a thread that
            // wakes early back to sleep.
            allThere.wait(guard, [&] { return arrived == kThreads; });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ids, systemIds);
    std::set<uint32_t> distinct(ids.begin(), ids.end());
    // The main thread is alive as well, so its id must make a ninth distinct value.
    distinct.insert(PlatformCurrentThreadId());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
}

// The memo's words: each thread has its own, starting at 0; on Windows the
// direct TEB read agrees with TlsGetValue.
TEST(Platform, ThreadWordsAreEachThreadsOwn) {
    PlatformThreadWordsAttach();  // the module did so already; a second call keeps them
    auto check = [](uint32_t base) {
        for (uint32_t w = 0; w < kPlatformThreadWords; ++w) {
            EXPECT_EQ(PlatformThreadWordGet(w), 0u) << "word " << w << " of a fresh thread";
            PlatformThreadWordSet(w, base + w);
        }
        // Reading back only after all words are written shows a write to one word that spills into
        // another.
        for (uint32_t w = 0; w < kPlatformThreadWords; ++w) {
            EXPECT_EQ(PlatformThreadWordGet(w), base + w);
#if defined(_WIN32)
            EXPECT_EQ(reinterpret_cast<uint32_t>(TlsGetValue(platformTlsIndex[w])), base + w);
#endif
        }
    };
    std::vector<std::thread> threads;
    // The bases 1000 to 4000 keep the threads' values apart: word 2 of the second thread holds
    // 2002, so a word shared between threads would show up.
    for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(check, 1000 * (t + 1));
    for (std::thread& thread : threads) thread.join();
}

TEST(Platform, AtomicsYieldTheNewValue) {
    volatile int32_t counter = 0;
    EXPECT_EQ(PlatformAtomicIncrement(&counter), 1);
    EXPECT_EQ(PlatformAtomicIncrement(&counter), 2);
    EXPECT_EQ(PlatformAtomicDecrement(&counter), 1);
    EXPECT_EQ(PlatformAtomicDecrement(&counter), 0);
    EXPECT_EQ(PlatformAtomicDecrement(&counter), -1);
}

TEST(Platform, RandomWordsDifferAndFillAll64Bits) {
    // A source stuck on one value, or one that fills half the word, shows
    // within a few hundred draws.
    std::set<uint64_t> seen;
    // `ones` gathers the bits seen set and `zeros` those seen clear; a bit stuck at either value
    // stays missing from one of them. With 64 random bits, a repeat among 256 draws is too
    // unlikely to matter.
    uint64_t ones = 0, zeros = 0;
    for (int i = 0; i < 256; ++i) {
        const uint64_t bits = PlatformRandom64();
        seen.insert(bits);
        ones |= bits;
        zeros |= ~bits;
    }
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(ones, ~uint64_t{0});
    EXPECT_EQ(zeros, ~uint64_t{0});
}

TEST(Platform, TempPathEndsWithASeparatorAndRefusesASmallBuffer) {
    char path[260];
    uint32_t length = PlatformTempPath(path, sizeof path);
    // Must stop the test on 0, since the last character is read at `length - 1`.
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::strlen(path), length);
    char last = path[length - 1];
    EXPECT_TRUE(last == '/' || last == '\\') << path;

    char tiny[2] = {'x', 'x'};
    // Two bytes hold one character and its terminator, so a result of 1 would report a
    // one-character path as stored.
    uint32_t needed = PlatformTempPath(tiny, sizeof tiny);
    EXPECT_TRUE(needed == 0 || needed > 1);  // GetTempPathA gives the size needed
}

TEST(Platform, WindowClassRegistersOncePerInstance) {
    const char* name = "FoundationTestClass";
    void* instance = PlatformExecutableModule();
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(PlatformWindowClassRegistered(name, instance));
    EXPECT_NE(PlatformRegisterWindowClass(name, instance), 0);
    EXPECT_TRUE(PlatformWindowClassRegistered(name, instance));
    // Zero means failure for both registering and unregistering, so the second attempt of each
    // must give 0.
    EXPECT_EQ(PlatformRegisterWindowClass(name, instance), 0) << "registered twice";
#if defined(_WIN32)
    WNDCLASSA info;
    // Looks the class up under the executable's module, which shows that `instance` names the same
    // owner to the system.
    EXPECT_NE(GetClassInfoA(GetModuleHandleA(nullptr), name, &info), 0);
    EXPECT_EQ(info.style, 0u);
    EXPECT_EQ(info.lpfnWndProc, reinterpret_cast<WNDPROC>(DefWindowProcA));
#endif
    // Also frees the name, so the test can run again in the same process and find it unregistered.
    EXPECT_NE(PlatformUnregisterWindowClass(name, instance), 0);
    EXPECT_FALSE(PlatformWindowClassRegistered(name, instance));
    EXPECT_EQ(PlatformUnregisterWindowClass(name, instance), 0);
}

}  // namespace
