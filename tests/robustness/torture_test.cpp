// Threads that start, probe, load and save, and end, while others keep
// working, each through its own hooks. Every result must equal what one
// thread alone got, and afterwards no settings block, kernel block, open
// file or window class may be left.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "filter/exports.h"
#include "platform/platform.h"
#include "runtime/settings.h"
#include "tests/robustness/robustness_util.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

const char* const kFiles[] = {
    "tiny.xpm",
    "comments.xpm",
    "cpp2.xpm",
    "bytecode24.xpm",
    "/usr/share/pixmaps/fvwm/mini.eye.xpm",
    "/usr/share/pixmaps/fvwm/exit.xpm",
};

struct Work {
    std::string name, bytes;
    ProbeResult probe;
    LoadResult load;
    std::vector<uint8_t> saved;
};

struct Torture {
    KrnFilter exports;
    bool detachByHand;  // the linked-in module: threads call DllMain themselves
    std::vector<Work> work;
    std::atomic<int32_t> ops{0};
    std::atomic<bool> spawningDone{false};
    int32_t minimumPerWorker = 0;
    std::mutex lock;
    std::string problems;
    int32_t failures = 0;

    void Report(const std::string& what, const Problems& p) {
        if (p.Empty()) return;
        std::lock_guard<std::mutex> guard(lock);
        if (++failures <= 5) problems += what + ":\n" + p.text;
    }
};

void EndThread(const Torture& t) {
    if (t.detachByHand) DllMain(nullptr, kDllThreadDetach, nullptr);
}

void PutFiles(XpmHost* host, const Torture& t) {
    for (const Work& w : t.work) HostPut(host, w.name, w.bytes);
}

// What one thread alone gets for every file.
void Expect(Torture* t) {
    XpmHost host;
    HostInit(&host, false, &t->exports);
    for (const char* file : kFiles) {
        Work w;
        w.name = file;
        w.name = w.name.substr(w.name.rfind('/') + 1);
        w.bytes = ReadFileBytes(FixturePath(file));
        HostPut(&host, w.name, w.bytes);
        Problems p;
        w.probe = HostProbe(&host, w.name, &p);
        w.load = HostLoad(&host, w.name, &w.probe, NoLoadFault(), &p);
        BitmapRecord* bitmap = BitmapFromLoad(w.probe, w.load, 1);
        SaveResult s = HostSave(&host, "out-" + w.name, bitmap, NoSaveFault(), &p);
        KrnBitmapDestroy(bitmap);
        w.saved = s.output;
        if (w.load.result != FLT_SUCCESS || s.result != FLT_SUCCESS)
            p.Add("%s: load %d, save %d on one thread", file, w.load.result, s.result);
        t->Report(std::string("alone: ") + file, p);
        t->work.push_back(std::move(w));
    }
    HostDestroy(&host);
    EndThread(*t);
}

void OneOperation(Torture* t, XpmHost* host, int32_t n) {
    const Work& w = t->work[static_cast<size_t>(n / 3) % t->work.size()];
    Problems p;
    switch (n % 3) {
        case 0: {
            ProbeResult probe = HostProbe(host, w.name, &p);
            if (probe.result != w.probe.result || probe.width != w.probe.width ||
                probe.height != w.probe.height || probe.bitsPerPixel != w.probe.bitsPerPixel)
                p.Add("probe %d gave other values", probe.result);
            break;
        }
        case 1: {
            LoadResult load = HostLoad(host, w.name, &w.probe, NoLoadFault(), &p);
            if (load.result != w.load.result || load.pixels != w.load.pixels ||
                load.palette != w.load.palette)
                p.Add("load %d gave other rows or palette", load.result);
            break;
        }
        default: {
            BitmapRecord* bitmap = BitmapFromLoad(w.probe, w.load, 1);
            // Each thread saves under its own name.
            std::string out = "out-" + std::to_string(n) + "-" + w.name;
            SaveResult s = HostSave(host, out, bitmap, NoSaveFault(), &p);
            KrnBitmapDestroy(bitmap);
            // The identifier comes from the file name; compare what follows it.
            auto body = [](const std::vector<uint8_t>& bytes) {
                std::string text(bytes.begin(), bytes.end());
                size_t at = text.find("[] = {");
                return at == std::string::npos ? text : text.substr(at);
            };
            if (s.result != FLT_SUCCESS || body(s.output) != body(w.saved))
                p.Add("save %d wrote other bytes", s.result);
            break;
        }
    }
    t->Report(w.name + ", operation " + std::to_string(n), p);
}

// Keeps working while short-lived threads come and go, at least its share
// of operations and at most four times that, so that the run stays bounded
// where threads take turns (valgrind).
void LongLived(Torture* t) {
    XpmHost host;
    HostInit(&host, false, &t->exports);
    PutFiles(&host, *t);
    for (int32_t done = 0;
         done < 4 * t->minimumPerWorker && (!t->spawningDone.load() || done < t->minimumPerWorker);
         ++done)
        OneOperation(t, &host, t->ops.fetch_add(1));
    Problems p;
    if (KrnMemFsOpenHandles(host.fs) != 0) p.Add("%d handles open", KrnMemFsOpenHandles(host.fs));
    t->Report("long-lived thread", p);
    HostDestroy(&host);
    EndThread(*t);
}

// Starts, does a few operations of every kind, ends.
void ShortLived(Torture* t) {
    XpmHost host;
    HostInit(&host, false, &t->exports);
    PutFiles(&host, *t);
    for (int i = 0; i < 4; ++i) OneOperation(t, &host, t->ops.fetch_add(1));
    HostDestroy(&host);
    EndThread(*t);
}

// Four long-lived threads, and short-lived ones two at a time beside them:
// a few thousand operations in all. Returns the operations made.
int32_t RunTorture(Torture* t) {
    const int32_t pairs = QuickMode() ? 25 : 150;
    t->minimumPerWorker = QuickMode() ? 50 : 400;
    std::thread(Expect, t).join();
    if (t->work.size() != sizeof kFiles / sizeof kFiles[0]) return 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back(LongLived, t);
    for (int32_t i = 0; i < pairs; ++i) {
        std::thread a(ShortLived, t), b(ShortLived, t);
        a.join();
        b.join();
    }
    t->spawningDone.store(true);
    for (std::thread& w : workers) w.join();
    return t->ops.load();
}

bool ClassRegisteredForExecutable() {
#if defined(_WIN32)
    WNDCLASSA info;
    return GetClassInfoA(GetModuleHandleA(nullptr), kWindowClassName, &info) != 0;
#else
    return PlatformWindowClassRegistered(kWindowClassName, PlatformExecutableModule());
#endif
}

TEST(ThreadTorture, LinkedModuleWithThreadsDetachingThemselves) {
    const int32_t live = KrnLiveAllocations();
    Torture t;
    t.exports = KrnFilter{nullptr, fltInfo, fltLoad, fltSave};
    t.detachByHand = true;
    int32_t operations = RunTorture(&t);
    EXPECT_EQ(t.failures, 0) << t.problems;
    EXPECT_GE(operations, QuickMode() ? 400 : 2800);
    EXPECT_EQ(SettingsCount(), 0);
    EXPECT_FALSE(ClassRegisteredForExecutable());
    EXPECT_EQ(KrnLiveAllocations(), live);
    EXPECT_EQ(KrnOpenHandles(), 0);
}

TEST(ThreadTorture, LoadedModuleWithThreadEndsFromTheSystem) {
#if !defined(XPM_MODULE_PATH)
    GTEST_SKIP() << "the module is not built";
#else
    const int32_t live = KrnLiveAllocations();
    KrnFilter filter;
    char error[256] = "";
    ASSERT_TRUE(KrnLoadFilter(XPM_MODULE_PATH, &filter, error, sizeof error)) << error;
    Torture t;
    t.exports = filter;
    t.detachByHand = false;
    int32_t operations = RunTorture(&t);
    EXPECT_EQ(t.failures, 0) << t.problems;
    EXPECT_GE(operations, QuickMode() ? 400 : 2800);
    // Every thread has ended, so every block is gone and the class with it.
    EXPECT_EQ(KrnLiveAllocations(), live);
#if defined(_WIN32)
    EXPECT_FALSE(ClassRegisteredForExecutable());
#endif
    KrnUnloadFilter(&filter);
    EXPECT_EQ(KrnLiveAllocations(), live);
    EXPECT_EQ(KrnOpenHandles(), 0);
#endif
}

}  // namespace
