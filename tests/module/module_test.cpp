// The module as a host sees it: loaded from its file (the DLL on Windows, the
// shared library on Linux), reached only through its exports, with the
// system's own load, unload and thread-end notifications driving DllMain.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "kernel/messages.h"
#include "tests/module/host_session.h"
#include "tests/support/module_path.h"
#include "tests/support/worker_thread.h"

namespace {

struct LoadedModule {
    KrnFilter filter = {};
    bool loaded = false;
    std::string error;

    LoadedModule() { Load(); }
    ~LoadedModule() { Unload(); }
    void Load() {
        char text[512] = "";
        loaded = KrnLoadFilter(ModulePath().c_str(), &filter, text, sizeof text);
        error = text;
    }
    void Unload() {
        if (loaded) KrnUnloadFilter(&filter);
        loaded = false;
    }
};

#define ASSERT_LOADED(module) ASSERT_TRUE((module).loaded) << ModulePath() << ": " << (module).error

class Module : public ::testing::Test {
   protected:
    // The default hooks count their calls only when asked: the tests below
    // check that no call reached them.
    void SetUp() override {
        baseline = KrnLiveAllocations();
        KrnCountDefaultIoCalls(true);
    }
    void TearDown() override { KrnCountDefaultIoCalls(false); }
    int32_t baseline = 0;
};

// ------------------------------------------------------------ end to end

struct RowRecord {
    int32_t flags, rowNumber, rowCount;
    std::vector<uint8_t> bytes;
};
thread_local std::vector<RowRecord>* recordedRows = nullptr;

// Notes what the loader hands over, then lets the kernel store it.
extern "C" int32_t FLT_STDCALL RecordingPutRow(uint32_t context, BitmapRecord* bitmap,
                                               const uint8_t* row, int32_t flags, int32_t rowNumber,
                                               int32_t rowCount, uint32_t hostParam1) {
    if (recordedRows != nullptr)
        recordedRows->push_back(
            {flags, rowNumber, rowCount, std::vector<uint8_t>(row, row + bitmap->width)});
    return KrnPutRow(context, bitmap, row, flags, rowNumber, rowCount, hostParam1);
}

TEST_F(Module, ProbeLoadAndSaveOfTheExamples) {
    LoadedModule module;
    ASSERT_LOADED(module);
    {
        HostSession host(module.filter);
        host.Put("probe.xpm", kProbeExample);
        host.Put("load.xpm", kLoadExample);
        KrnResetCounters();

        FileInfoRecord info;
        std::memset(&info, 0xEE, sizeof info);
        ASSERT_EQ(host.Probe("probe.xpm", &info), FLT_SUCCESS);
        EXPECT_EQ(info.format, FILE_FORMAT_XPM);
        EXPECT_EQ(info.width, 16);
        EXPECT_EQ(info.height, 16);
        EXPECT_EQ(info.bitsPerPixel, 8);
        EXPECT_EQ(info.imageSize, 256u);
        EXPECT_EQ(info.word64, 1u);
        EXPECT_EQ(info.word68, 0u);
        EXPECT_EQ(info.kernel0, 0xEEEEEEEEu) << "bytes that are the kernel's stay as they were";

        FileInfoRecord loadInfo = {};
        ASSERT_EQ(host.Probe("load.xpm", &loadInfo), FLT_SUCCESS);
        BitmapRecord* bitmap =
            KrnBitmapCreate(static_cast<uint32_t>(loadInfo.width), loadInfo.height,
                            static_cast<uint32_t>(loadInfo.bitsPerPixel), 1);
        std::vector<RowRecord> rows;
        recordedRows = &rows;
        EXPECT_EQ(host.Load("load.xpm", bitmap, RecordingPutRow), FLT_SUCCESS);
        recordedRows = nullptr;
        EXPECT_EQ(BitmapPaletteBytes(bitmap), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].flags, 7);
        EXPECT_EQ(rows[0].rowNumber, 0);
        EXPECT_EQ(rows[0].bytes, (std::vector<uint8_t>{0, 1}));
        EXPECT_EQ(rows[1].flags, 11);
        EXPECT_EQ(rows[1].rowNumber, 1);
        EXPECT_EQ(rows[1].bytes, (std::vector<uint8_t>{1, 0}));
        EXPECT_EQ(rows[1].rowCount, 1);
        EXPECT_EQ(BitmapRowBytes(bitmap, 1), (std::vector<uint8_t>{1, 0}));
        KrnBitmapDestroy(bitmap);

        BitmapRecord* logo = MakeLogoBitmap();
        EXPECT_EQ(host.Save("logo.xpm", logo), FLT_SUCCESS);
        EXPECT_EQ(host.Get("logo.xpm"), kSaveExpected);
        KrnBitmapDestroy(logo);

        // Every file operation went through the host's hooks.
        KrnCounters kernel = KrnGetCounters();
        EXPECT_EQ(kernel.defaultOpen + kernel.defaultRead + kernel.defaultWrite +
                      kernel.defaultSeek + kernel.defaultClose,
                  0u);
        EXPECT_EQ(KrnMemFsOpenHandles(host.fs), 0);
    }
    module.Unload();
    EXPECT_EQ(KrnLiveAllocations(), baseline) << "unloading gives back every block";
}

TEST_F(Module, NullRequestsGiveInvalidParameterAndTouchNothing) {
    LoadedModule module;
    ASSERT_LOADED(module);
    KrnResetCounters();
    uint32_t allocations = KrnAllocationCount();
    EXPECT_EQ(module.filter.info(nullptr), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(module.filter.load(nullptr), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(module.filter.save(nullptr), FLT_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(NoKernelCalls(KrnGetCounters()));
    EXPECT_EQ(KrnAllocationCount(), allocations);
}

// A request without settings on a thread that has none yet: the thread gets
// a fresh block, whose hooks are the kernel's own file operations.
TEST_F(Module, NullSettingsOnAFreshThreadUseTheKernelsFileOperations) {
    LoadedModule module;
    ASSERT_LOADED(module);
    const std::string loadPath = "module_test_null_settings_load.xpm";
    const std::string probePath = "module_test_null_settings_probe.xpm";
    const std::string savePath = "logo.xpm";  // the identifier comes from the name
    WriteWholeFile(loadPath, kLoadExample);
    WriteWholeFile(probePath, kProbeExample);
    std::remove(savePath.c_str());

    {
        WorkerThread fresh;
        fresh.Run([&] {
            KrnResetCounters();
            int32_t handle = krnDefaultOpen(probePath.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
            ASSERT_NE(handle, -1);
            FileInfoRecord info = {};
            InfoRequest request;
            KrnBuildInfoRequest(&request, handle, &info, nullptr);
            EXPECT_EQ(module.filter.info(&request), FLT_SUCCESS);
            EXPECT_EQ(info.width, 16);
            EXPECT_GT(KrnGetCounters().defaultRead, 0u);
            krnDefaultClose(handle, 0);
        });
    }
    {
        WorkerThread fresh;
        fresh.Run([&] {
            KrnResetCounters();
            BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
            LoadRequest request;
            KrnBuildLoadRequest(&request, loadPath.c_str(), bitmap, nullptr);
            EXPECT_EQ(module.filter.load(&request), FLT_SUCCESS);
            EXPECT_EQ(BitmapRowBytes(bitmap, 0), (std::vector<uint8_t>{0, 1}));
            EXPECT_EQ(KrnGetCounters().defaultOpen, 1u);
            EXPECT_EQ(KrnGetCounters().defaultClose, 1u);
            KrnBitmapDestroy(bitmap);
        });
    }
    {
        WorkerThread fresh;
        fresh.Run([&] {
            BitmapRecord* logo = MakeLogoBitmap();
            SaveRequest request;
            KrnBuildSaveRequest(&request, savePath.c_str(), logo, nullptr);
            EXPECT_EQ(module.filter.save(&request), FLT_SUCCESS);
            KrnBitmapDestroy(logo);
        });
    }
    EXPECT_EQ(ReadWholeFile(savePath), kSaveExpected);
    EXPECT_EQ(KrnOpenHandles(), 0);
    EXPECT_EQ(KrnLiveAllocations(), baseline) << "each thread's block went with its thread";

    // Null settings on a thread that has a block: the last request's hooks.
    {
        HostSession host(module.filter);
        host.Put("only-in-memory.xpm", kLoadExample);
        BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
        WorkerThread used;
        used.Run([&] {
            EXPECT_EQ(host.Load("only-in-memory.xpm", bitmap), FLT_SUCCESS);
            LoadRequest request;
            KrnBuildLoadRequest(&request, "only-in-memory.xpm", bitmap, nullptr);
            EXPECT_EQ(module.filter.load(&request), FLT_SUCCESS);
        });
        KrnBitmapDestroy(bitmap);
    }
    std::remove(loadPath.c_str());
    std::remove(probePath.c_str());
    std::remove(savePath.c_str());
}

TEST_F(Module, AThreadThatLoadedAndEndedHasLostItsBlock) {
    LoadedModule module;
    ASSERT_LOADED(module);
    HostSession host(module.filter);
    host.Put("only-in-memory.xpm", kLoadExample);
    BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
    int32_t withBitmap = KrnLiveAllocations();
    KrnResetCounters();
    {
        WorkerThread loader;
        loader.Run([&] {
            EXPECT_EQ(host.Load("only-in-memory.xpm", bitmap), FLT_SUCCESS);
            EXPECT_GT(KrnLiveAllocations(), withBitmap) << "the thread holds a block";
        });
    }
    EXPECT_EQ(KrnLiveAllocations(), withBitmap);
    EXPECT_EQ(KrnGetCounters().startup, 1u);

    // A new thread (which may well get the old one's identifier) starts from
    // a fresh block: the kernel's own file operations, which know nothing of
    // the host's in-memory file, and a new start of the kernel.
    {
        WorkerThread next;
        next.Run([&] {
            LoadRequest request;
            KrnBuildLoadRequest(&request, "only-in-memory.xpm", bitmap, nullptr);
            EXPECT_EQ(module.filter.load(&request), FLT_ERR_FILE_OPEN);
        });
    }
    EXPECT_EQ(KrnGetCounters().startup, 2u);
    EXPECT_EQ(KrnLiveAllocations(), withBitmap);
    KrnBitmapDestroy(bitmap);
}

#if defined(_WIN32)
bool WindowClassPresent() {
    WNDCLASSA windowClass;
    return GetClassInfoA(GetModuleHandleA(nullptr), "VellGlobalHotKeyClass", &windowClass) != 0;
}
#endif

TEST_F(Module, UnloadTearsEverythingDownAndAReloadStartsAfresh) {
    HostSession* host = nullptr;
    BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
    int32_t withBitmap = KrnLiveAllocations();
    WorkerThread stays;  // outlives the module, holding a block until the unload
    {
        LoadedModule module;
        ASSERT_LOADED(module);
        host = new HostSession(module.filter);
        host->Put("a.xpm", kLoadExample);
        EXPECT_EQ(host->Load("a.xpm", bitmap), FLT_SUCCESS);
        stays.Run([&] { EXPECT_EQ(host->Load("a.xpm", bitmap), FLT_SUCCESS); });
        EXPECT_GT(KrnLiveAllocations(), withBitmap);
#if defined(_WIN32)
        EXPECT_TRUE(WindowClassPresent());
#endif
    }
    EXPECT_EQ(KrnLiveAllocations(), withBitmap) << "both threads' blocks and the registry are gone";
#if defined(_WIN32)
    EXPECT_FALSE(WindowClassPresent());
#endif

    LoadedModule again;
    ASSERT_LOADED(again);
    host->exports = again.filter;
    KrnResetCounters();
    stays.Run([&] { EXPECT_EQ(host->Load("a.xpm", bitmap), FLT_SUCCESS); });
    EXPECT_EQ(host->Load("a.xpm", bitmap), FLT_SUCCESS);
    EXPECT_EQ(KrnGetCounters().startup, 1u) << "the first block after the reload starts the kernel";
    EXPECT_EQ(BitmapRowBytes(bitmap, 1), (std::vector<uint8_t>{1, 0}));
    again.Unload();
    stays.Finish();
    EXPECT_EQ(KrnLiveAllocations(), withBitmap);
    delete host;
    KrnBitmapDestroy(bitmap);
}

// ------------------------------------------------------------ threads

// Real icons, each thread its own.
const char* const kIconFiles[] = {
    "Jlock.xpm", "Monitor.xpm", "Mosaic.xpm", "Xfm.xpm",
    "bell.xpm",  "bomb.xpm",    "clamp.xpm",  "date.xpm",
};

std::string IconPath(const char* name) {
#if defined(_WIN32)
    return std::string("Z:\\usr\\share\\pixmaps\\fvwm\\") + name;
#else
    return std::string("/usr/share/pixmaps/fvwm/") + name;
#endif
}

// What one thread does, once: probe its icon, load it, save the bitmap.
struct Round {
    std::string saved;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> palette;
    int32_t loadResult = 0, saveResult = 0;
};

Round RunRound(HostSession& host, const char* inName, const char* outName) {
    Round round;
    BitmapRecord* bitmap = host.ProbeAndLoad(inName, &round.loadResult);
    if (bitmap == nullptr) return round;
    for (int32_t y = 0; y < bitmap->height; ++y) round.rows.push_back(BitmapRowBytes(bitmap, y));
    round.palette = BitmapPaletteBytes(bitmap);
    round.saveResult = host.Save(outName, bitmap);
    round.saved = host.Get(outName);
    KrnBitmapDestroy(bitmap);
    return round;
}

bool SameRound(const Round& a, const Round& b) {
    return a.saved == b.saved && a.rows == b.rows && a.palette == b.palette &&
           a.loadResult == b.loadResult && a.saveResult == b.saveResult;
}

TEST_F(Module, EightThreadsEachSeeOnlyTheirOwnFileOperations) {
    constexpr int kThreads = 8;
    constexpr uint32_t kRounds = 12;
    LoadedModule module;
    ASSERT_LOADED(module);

    struct PerThread {
        std::unique_ptr<HostSession> host;
        std::string inName, outName;
        Round expected;
        KrnMemFsCounters perRound;
        uint32_t matchingRounds = 0;
    };
    std::vector<PerThread> threads(kThreads);
    // Each file's reference, one thread at a time, on threads of their own.
    for (int t = 0; t < kThreads; ++t) {
        PerThread& p = threads[t];
        std::string text = ReadWholeFile(IconPath(kIconFiles[t]));
        ASSERT_FALSE(text.empty()) << IconPath(kIconFiles[t]) << " (package fvwm-icons)";
        p.inName = std::string("in-") + kIconFiles[t];
        p.outName = std::string("out-") + kIconFiles[t];
        HostSession reference(module.filter);
        reference.Put(p.inName.c_str(), text);
        std::thread([&] {
            p.expected = RunRound(reference, p.inName.c_str(), p.outName.c_str());
        }).join();
        ASSERT_EQ(p.expected.loadResult, FLT_SUCCESS) << kIconFiles[t];
        ASSERT_EQ(p.expected.saveResult, FLT_SUCCESS) << kIconFiles[t];
        p.perRound = KrnMemFsGetCounters(reference.fs);
        p.host.reset(new HostSession(module.filter));
        p.host->Put(p.inName.c_str(), text);
    }
    ASSERT_EQ(KrnLiveAllocations(), baseline);
    KrnResetCounters();

    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            PerThread& p = threads[t];
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (uint32_t i = 0; i < kRounds; ++i)
                if (SameRound(RunRound(*p.host, p.inName.c_str(), p.outName.c_str()), p.expected))
                    ++p.matchingRounds;
        });
    }
    for (std::thread& worker : workers) worker.join();

    for (int t = 0; t < kThreads; ++t) {
        const PerThread& p = threads[t];
        EXPECT_EQ(p.matchingRounds, kRounds) << kIconFiles[t];
        KrnMemFsCounters seen = KrnMemFsGetCounters(p.host->fs);
        EXPECT_TRUE(SameCounters(seen, ScaledCounters(p.perRound, kRounds)))
            << kIconFiles[t] << ": " << Describe(seen) << "; expected " << kRounds << " x "
            << Describe(p.perRound);
        EXPECT_EQ(KrnMemFsOpenHandles(p.host->fs), 0) << kIconFiles[t];
    }
    KrnCounters kernel = KrnGetCounters();
    EXPECT_EQ(kernel.defaultOpen + kernel.defaultRead + kernel.defaultWrite + kernel.defaultSeek +
                  kernel.defaultClose,
              0u);
    EXPECT_EQ(KrnLiveAllocations(), baseline) << "no block outlives its thread";
}

// ------------------------------------------------------------ the guard

// A fault in the host's own putRow, called from inside the loader, ends that
// load with -9 and nothing else: later loads, on that thread and on others,
// work.
TEST_F(Module, AFaultingPutRowGivesFileFormatAndTheProcessGoesOn) {
    LoadedModule module;
    ASSERT_LOADED(module);
    const struct {
        const char* name;
        PutRowFn putRow;
    } cases[] = {
        {"null dereference", NullDereferencePutRow},
        {"division by zero", DivideByZeroPutRow},
    };
    HostSession host(module.filter);
    host.Put("a.xpm", kLoadExample);
    BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
    WorkerThread other;
    for (const auto& c : cases) {
        {
            DeliberateFaultScope deliberate;
            EXPECT_EQ(host.Load("a.xpm", bitmap, c.putRow), FLT_ERR_FILE_FORMAT) << c.name;
        }
        EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS) << c.name << ", same thread";
        other.Run([&] {
            {
                DeliberateFaultScope deliberate;
                EXPECT_EQ(host.Load("a.xpm", bitmap, c.putRow), FLT_ERR_FILE_FORMAT) << c.name;
            }
            EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS) << c.name << ", other thread";
        });
        std::thread([&] {
            EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS) << c.name << ", new thread";
        }).join();
    }
    EXPECT_EQ(BitmapRowBytes(bitmap, 0), (std::vector<uint8_t>{0, 1}));
    other.Finish();
    KrnBitmapDestroy(bitmap);
}

// A read hook that faults at its n-th call from now (1 for the next); in
// between it reads through the hooks it stands in front of.
ReadHookFn innerRead = nullptr;
int32_t readsUntilFault = 0;

extern "C" __attribute__((no_sanitize("undefined", "address"))) int32_t FLT_STDCALL
FaultingRead(int32_t handle, void* buffer, uint32_t count, uint32_t userData) {
    if (--readsUntilFault == 0) return *reinterpret_cast<volatile int32_t*>(faultAddress);
    return innerRead(handle, buffer, count, userData);
}

// Whatever the load holds when a fault ends it, in putRow or in the read
// hook, at any stage, is given back before -9 returns: no file of the
// default hooks or of the host's own stays open, no kernel block stays
// live, and the next load works.
TEST_F(Module, AFaultGivesBackTheFileAndEveryBlockOfTheLoad) {
    LoadedModule module;
    ASSERT_LOADED(module);
    // A palette file and a wide one (its own index and row buffer).
    std::string wide = "/* XPM */\nstatic char *w[] = {\n\"2 2 300 2\",\n";
    for (int i = 0; i < 300; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "\"%c%c c #%06x\",\n", 'a' + i / 26, 'a' + i % 26, i);
        wide += line;
    }
    wide += "\"aaab\",\n\"acad\"\n};\n";
    const struct {
        const char* name;
        std::string text;
        uint32_t bitsPerPixel;
    } files[] = {{"palette", kLoadExample, 8}, {"wide", wide, 24}};

    const std::string folder = ::testing::TempDir();
    for (const bool defaultHooks : {false, true}) {
        HostSession host(module.filter);
        if (defaultHooks) KrnInitSettings(&host.settings);
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.name) + (defaultHooks ? ", default hooks" : ", host hooks"));
            const std::string path = folder + "fault-" + f.name + ".xpm";
            if (defaultHooks)
                WriteWholeFile(path, f.text);
            else
                host.Put(path.c_str(), f.text);
            const auto openHandles = [&] {
                return defaultHooks ? KrnOpenHandles() : KrnMemFsOpenHandles(host.fs);
            };
            BitmapRecord* bitmap = KrnBitmapCreate(2, 2, f.bitsPerPixel, 1);
            // The thread's settings block exists from the first load on.
            ASSERT_EQ(host.Load(path.c_str(), bitmap), FLT_SUCCESS);
            const int32_t live = KrnLiveAllocations();
            const int32_t open = openHandles();
            // Faults in the values line, the colour table and the rows.
            const size_t size = f.text.size();
            for (const int32_t at :
                 {1, 40, static_cast<int32_t>(size / 2), static_cast<int32_t>(size - 8), -1, -2}) {
                SCOPED_TRACE(at > 0 ? "read " + std::to_string(at) : "putRow");
                for (int repeat = 0; repeat < 3; ++repeat) {
                    DeliberateFaultScope deliberate;
                    ThreadSettings faulting = host.settings;
                    PutRowFn putRow = nullptr;
                    if (at > 0) {
                        innerRead = host.settings.readHook;
                        readsUntilFault = at;
                        faulting.readHook = FaultingRead;
                    } else {
                        putRow = at == -1 ? NullDereferencePutRow : DivideByZeroPutRow;
                    }
                    LoadRequest request;
                    KrnBuildLoadRequest(&request, path.c_str(), bitmap, &faulting);
                    if (putRow != nullptr) request.putRow = putRow;
                    EXPECT_EQ(module.filter.load(&request), FLT_ERR_FILE_FORMAT);
                    EXPECT_EQ(openHandles(), open);
                    EXPECT_EQ(KrnLiveAllocations(), live);
                }
                EXPECT_EQ(host.Load(path.c_str(), bitmap), FLT_SUCCESS);
            }
            KrnBitmapDestroy(bitmap);
            if (defaultHooks) std::remove(path.c_str());
        }
    }
}

// ------------------------------------------------------------ host-made records

// A bitmap a host made itself: the record first, then the host's pixels
// and the room for a palette of 256 entries that `palette` points at.
struct HostImage {
    BitmapRecord record;
    std::vector<uint8_t> pixels;  // width bytes per row, row 0 at the top
    uint8_t paletteArea[256 * 4];
    uint8_t rowBuffer[64];
};

HostImage* HostOf(BitmapRecord* bitmap) { return reinterpret_cast<HostImage*>(bitmap); }

void MakeHostImage(HostImage* image, uint32_t width, int32_t height, bool paletteRoom) {
    image->record = {};
    image->record.width = width;
    image->record.height = height;
    image->record.bitsPerPixel = 8;
    image->record.rowOrder = 1;
    image->pixels.assign(width * static_cast<uint32_t>(height), 0xEE);
    std::memset(image->paletteArea, 0xEE, sizeof image->paletteArea);
    image->record.palette =
        paletteRoom ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image->paletteArea)) : 0;
}

extern "C" int32_t FLT_STDCALL HostPutRow(uint32_t, BitmapRecord* bitmap, const uint8_t* row,
                                          int32_t, int32_t rowNumber, int32_t rowCount, uint32_t) {
    HostImage* image = HostOf(bitmap);
    if (rowNumber < 0 || rowCount != 1 || rowNumber >= bitmap->height) return 0;
    std::memcpy(image->pixels.data() + static_cast<size_t>(rowNumber) * bitmap->width, row,
                bitmap->width);
    return 1;
}
extern "C" int32_t FLT_STDCALL HostBeginRows(BitmapRecord* bitmap, uint32_t*, int32_t, uint32_t*,
                                             uint8_t** rowBuffer, int32_t, uint32_t, uint32_t,
                                             uint32_t*) {
    *rowBuffer = HostOf(bitmap)->rowBuffer;
    return 1;
}
extern "C" int32_t FLT_STDCALL HostGetRow(BitmapRecord* bitmap, uint32_t, uint8_t* rowBuffer,
                                          int32_t row, int32_t, uint32_t, uint32_t, uint32_t,
                                          uint32_t) {
    std::memcpy(rowBuffer, HostOf(bitmap)->pixels.data() + static_cast<size_t>(row) * bitmap->width,
                bitmap->width);
    return 1;
}
extern "C" int32_t FLT_STDCALL HostEndRows(BitmapRecord*, uint32_t*, uint32_t*, uint8_t** rowBuffer,
                                           uint32_t*) {
    *rowBuffer = nullptr;
    return 1;
}

// Saved with its own palette (not the all-black one of a record the kernel
// does not know), loaded back into another host record with the palette
// put where that record points.
TEST_F(Module, HostMadeRecordsSaveAndLoadWithTheirPalette) {
    LoadedModule module;
    ASSERT_LOADED(module);
    HostSession host(module.filter);
    HostImage made;
    MakeHostImage(&made, 3, 2, true);
    const uint8_t palette[12] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 128, 0, 0};  // red, green, azure
    std::memcpy(made.paletteArea, palette, sizeof palette);
    made.record.colorCount = 3;
    made.pixels = {0, 1, 2, 2, 1, 0};
    SaveRequest save;
    KrnBuildSaveRequest(&save, "host", &made.record, &host.settings);
    save.beginRows = HostBeginRows;
    save.getRow = HostGetRow;
    save.endRows = HostEndRows;
    ASSERT_EQ(module.filter.save(&save), FLT_SUCCESS);
    const std::string text = host.Get("host");
    EXPECT_NE(text.find("c #ff0000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("c #0000ff000000"), std::string::npos) << text;
    EXPECT_NE(text.find("c #00008000ff00"), std::string::npos) << text;

    for (bool room : {true, false}) {
        HostImage loaded;
        MakeHostImage(&loaded, 3, 2, room);
        EXPECT_EQ(host.Load("host", &loaded.record, HostPutRow), FLT_SUCCESS);
        EXPECT_EQ(loaded.pixels, made.pixels);
        EXPECT_EQ(loaded.record.colorCount, 3u) << "room " << room;
        if (room) {
            EXPECT_EQ(std::memcmp(loaded.paletteArea, palette, sizeof palette), 0);
        } else {
            EXPECT_EQ(loaded.record.palette, 0u) << "no room: the count tells the host so";
        }
    }

    // The kernel's row callbacks cannot reach a host's pixels: refused, so
    // neither a blank file nor a load that stored nothing succeeds.
    SaveRequest kernelRows;
    KrnBuildSaveRequest(&kernelRows, "blank", &made.record, &host.settings);
    EXPECT_EQ(module.filter.save(&kernelRows), FLT_ERR_SAVE_GET_ROW);
    HostImage target;
    MakeHostImage(&target, 3, 2, true);
    EXPECT_EQ(host.Load("host", &target.record), 0);
}

// The writer's -27 for an 8-bit bitmap without a usable colour count is
// told apart from an unsupported depth by the bitmap.
TEST_F(Module, TheSaveMessageNamesAnUnusableColourCount) {
    LoadedModule module;
    ASSERT_LOADED(module);
    HostSession host(module.filter);
    const struct {
        uint32_t bitsPerPixel, colorCount;
        const char* says;
    } cases[] = {
        {8, 0, "colour count is 0"},
        {8, 257, "colour count is above 256"},
        {4, 16, "unsupported colour depth"},
    };
    for (const auto& c : cases) {
        HostImage image;
        MakeHostImage(&image, 2, 2, true);
        image.record.bitsPerPixel = c.bitsPerPixel;
        image.record.colorCount = c.colorCount;
        const int32_t result = host.Save("refused.xpm", &image.record);
        EXPECT_EQ(result, FLT_ERR_SAVE_DEPTH);
        const std::string text = KrnSaveResultMessage(result, &image.record);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// ------------------------------------------------------------ colour counts

// The module's own scan of the values line, on each target's C runtime:
// counts that are no counts are refused by the probe and the load alike;
// the byte-code counts keep their layouts.
TEST_F(Module, ColourCountsThatAreNoCountsAreRefused) {
    LoadedModule module;
    ASSERT_LOADED(module);
    HostSession host(module.filter);
    const struct {
        const char* numColors;
        int32_t result, bitsPerPixel;
    } cases[] = {
        {"-1", FLT_ERR_BITS_PER_PIXEL, 0},
        {"4294967296", FLT_ERR_BITS_PER_PIXEL, 0},
        {"99999999999", FLT_ERR_BITS_PER_PIXEL, 0},
        {"4295032831", FLT_ERR_BITS_PER_PIXEL, 0},
        {"-4294901761", FLT_ERR_BITS_PER_PIXEL, 0},  // 65535 modulo 2^32
        {"-4294967294", FLT_ERR_BITS_PER_PIXEL, 0},  // 2
        {"2", FLT_SUCCESS, 8},
        {"65535", FLT_SUCCESS, 16},
        {"16777215", FLT_SUCCESS, 24},
        {"16777216", FLT_SUCCESS, 24},
        {"4294967295", FLT_SUCCESS, 32},
        {"+4294967295", FLT_SUCCESS, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numColors);
        host.Put("count.xpm", std::string("/* XPM */\nstatic char *x[] = {\n\"1 1 ") + c.numColors +
                                  " 2\",\n\".. c #000000\",\n\"..\"\n};\n");
        FileInfoRecord info = {};
        EXPECT_EQ(host.Probe("count.xpm", &info), c.result);
        if (c.result == FLT_SUCCESS) {
            EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
            continue;
        }
        BitmapRecord* bitmap = KrnBitmapCreate(1, 1, 32, 1);
        EXPECT_EQ(host.Load("count.xpm", bitmap), c.result);
        KrnBitmapDestroy(bitmap);
    }
    EXPECT_EQ(KrnMemFsOpenHandles(host.fs), 0);
}

// ------------------------------------------------------------ bitmaps of the wrong shape

// A bitmap that cannot hold the file's rows fails the load with 0 (the
// kernel's putRow refuses), and nothing lands outside the bitmap; a taller
// one takes the file and keeps its other rows.
TEST_F(Module, ABitmapThatCannotHoldTheFileFailsTheLoad) {
    LoadedModule module;
    ASSERT_LOADED(module);
    HostSession host(module.filter);
    host.Put("icon.xpm", ReadWholeFile(std::string(XPM_SOURCE_DIR) + "/samples/palette-icon.xpm"));
    const struct {
        uint32_t width;
        int32_t height;
        uint32_t bitsPerPixel;
        int32_t result, rowsStored;
    } cases[] = {
        {1, 1, 8, 0, 0},     // the 16 x 16 file into 1 x 1
        {16, 8, 8, 0, 8},    // too short: the rows that fit, then refused
        {8, 16, 8, 0, 0},    // too narrow
        {17, 16, 8, 0, 0},   // too wide: the loader's row is shorter
        {16, 16, 24, 0, 0},  // another depth
        {16, 16, 8, 1, 16},  // the file's shape
        {16, 20, 8, 1, 16},  // taller
    };
    for (const auto& c : cases) {
        BitmapRecord* bitmap = KrnBitmapCreate(c.width, c.height, c.bitsPerPixel, 1);
        const int32_t result = host.Load("icon.xpm", bitmap);
        EXPECT_EQ(result, c.result) << c.width << " x " << c.height << " x " << c.bitsPerPixel;
        EXPECT_EQ(KrnBitmapRowsStored(bitmap), c.rowsStored) << c.width << " x " << c.height;
        if (result != FLT_SUCCESS) {
            EXPECT_NE(std::string(KrnResultMessage(kKrnLoad, result)).find("refused"),
                      std::string::npos);
        }
        KrnBitmapDestroy(bitmap);
    }
}

}  // namespace
