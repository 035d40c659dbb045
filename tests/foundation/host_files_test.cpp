// The kernel's default file operations as a host meets them through the
// module: a file beyond 2 GiB, writes that fail part way (a full device, a
// file size limit, an injected failure) told through the save status, and
// KrnSaveFile, which puts a file in place only when all of it was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "platform/platform.h"
#include "tests/support/module_path.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

struct BitmapDeleter {
    void operator()(BitmapRecord* b) const { KrnBitmapDestroy(b); }
};
using Bitmap = std::unique_ptr<BitmapRecord, BitmapDeleter>;

// A 300 x 200 palette image of 16 colours: about 62 KB of XPM text, so
// that the default write hook's 16 KiB buffer is written out several times
// before the close.
Bitmap Picture() {
    Bitmap bitmap(KrnBitmapCreate(300, 200, 8, 1));
    uint8_t palette[16 * 4];
    for (int i = 0; i < 16; ++i) {
        palette[4 * i] = static_cast<uint8_t>(i * 16);
        palette[4 * i + 1] = static_cast<uint8_t>(255 - i * 16);
        palette[4 * i + 2] = static_cast<uint8_t>(i * 7);
        palette[4 * i + 3] = 0;
    }
    KrnBitmapSetPalette(bitmap.get(), palette, 16);
    for (int32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 300; ++x)
            KrnBitmapRow(bitmap.get(), y)[x] = static_cast<uint8_t>((x / 3 + y / 5) % 16);
    return bitmap;
}

KrnSaveStatus LastStatus() {
    KrnSaveStatus status;
    KrnLastSaveStatus(&status);
    return status;
}

// One folder per test, so that "nothing else is left" can be checked.
class HostFiles : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        char error[512] = "";
        loaded = KrnLoadFilter(ModulePath().c_str(), &filter, error, sizeof error);
        loadError = error;
    }
    static void TearDownTestSuite() {
        if (loaded) KrnUnloadFilter(&filter);
        loaded = false;
    }
    void SetUp() override {
        ASSERT_TRUE(loaded) << ModulePath() << ": " << loadError;
        char temp[260];
        PlatformTempPath(temp, sizeof temp);
        static int serial = 0;
        folder = fs::path(temp) /
                 ("host_files_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
        fs::create_directories(folder);
        KrnInitSettings(&settings);
        openHandles = KrnOpenHandles();
    }
    void TearDown() override {
        KrnFailWriteAt(-1);
        EXPECT_EQ(KrnOpenHandles(), openHandles) << "a default handle was left open";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::string PathOf(const char* name) const { return (folder / name).string(); }
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // fltSave straight to `name` through the settings' hooks.
    int32_t PlainSave(BitmapRecord* bitmap, const std::string& name) {
        SaveRequest request;
        KrnBuildSaveRequest(&request, name.c_str(), bitmap, &settings);
        return filter.save(&request);
    }
    // KrnSaveFile writes the portable form; KRN_SAVE_MODULE_TEXT asks for
    // the module's own text.
    enum class Form { kPortable, kModule };
    int32_t SaveFile(BitmapRecord* bitmap, const std::string& path,
                     const char* arrayName = "picture.xpm", Form form = Form::kPortable) {
        SaveRequest request;
        KrnBuildSaveRequest(&request, arrayName, bitmap, &settings);
        if (form == Form::kPortable) return KrnSaveFile(&filter, &request, path.c_str());
        KrnXpmSaveOptions options;
        KrnXpmSaveDefaults(&options);
        options.flags = KRN_SAVE_MODULE_TEXT;
        return KrnSaveFileWith(&filter, &request, path.c_str(), &options);
    }
    // What a save of the bitmap with the array named "picture" holds: the
    // portable form as KrnSaveMemory gives it, or what the module writes
    // through in-memory files.
    std::string Expected(BitmapRecord* bitmap, Form form = Form::kPortable) {
        if (form == Form::kPortable) {
            SaveRequest request;
            KrnBuildSaveRequest(&request, "picture.xpm", bitmap, &settings);
            uint8_t* data = nullptr;
            uint32_t size = 0;
            EXPECT_EQ(KrnSaveMemory(&filter, &request, nullptr, &data, &size), FLT_SUCCESS);
            std::string text(reinterpret_cast<const char*>(data), size);
            KrnFreeMemory(data);
            const std::string head = "/* XPM */\nstatic char *picture[] = {\n\"300 200 ";
            EXPECT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 100);
            return text;
        }
        KrnMemFs* memory = KrnMemFsCreate();
        ThreadSettings memorySettings;
        KrnInitSettings(&memorySettings);
        KrnMemFsInstall(memory, &memorySettings);
        SaveRequest request;
        KrnBuildSaveRequest(&request, "picture.xpm", bitmap, &memorySettings);
        EXPECT_EQ(filter.save(&request), FLT_SUCCESS);
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_TRUE(KrnMemFsGet(memory, "picture.xpm", &data, &size));
        std::string text(reinterpret_cast<const char*>(data), size);
        KrnMemFsDestroy(memory);
        return text;
    }

    static KrnFilter filter;
    static bool loaded;
    static std::string loadError;
    fs::path folder;
    ThreadSettings settings;
    int32_t openHandles = 0;
};
KrnFilter HostFiles::filter = {};
bool HostFiles::loaded = false;
std::string HostFiles::loadError;

// ------------------------------------------------------------ large files

#if !defined(_WIN32)
// A real icon, then zeros up to 2.2 GB after its closing "};": the loader
// stops after the last row, so the file loads as the icon does. The
// default open refused such a file (EOVERFLOW) before it opened files as
// large files.
TEST_F(HostFiles, AFileBeyond2GiBProbesAndLoadsAsItsIcon) {
    const char* icon = "/usr/share/pixmaps/fvwm/toolbox.xpm";
    const std::string text = ReadWhole(icon);
    if (text.empty()) GTEST_SKIP() << icon << " is missing (fvwm-icons)";
    const std::string small = PathOf("small.xpm"), large = PathOf("large.xpm");
    WriteWhole(small, text);
    WriteWhole(large, text);
    constexpr off64_t kLength = 2200000000;
    {
        const int fd = open64(large.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const bool extended = ftruncate64(fd, kLength) == 0;
        struct stat64 info;
        const bool sparse = fstat64(fd, &info) == 0 && info.st_blocks < 1 << 16;
        close(fd);
        if (!extended || !sparse) GTEST_SKIP() << "this file system makes no sparse files";
    }

    auto load = [&](const std::string& name, FileInfoRecord* info) -> Bitmap {
        const int32_t handle = krnDefaultOpen(name.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
        EXPECT_NE(handle, -1) << name;
        InfoRequest probe;
        KrnBuildInfoRequest(&probe, handle, info, &settings);
        EXPECT_EQ(filter.info(&probe), FLT_SUCCESS) << name;
        krnDefaultClose(handle, 0);
        Bitmap bitmap(KrnBitmapCreate(static_cast<uint32_t>(info->width), info->height,
                                      static_cast<uint32_t>(info->bitsPerPixel), 1));
        LoadRequest request;
        KrnBuildLoadRequest(&request, name.c_str(), bitmap.get(), &settings);
        EXPECT_EQ(filter.load(&request), FLT_SUCCESS) << name;
        return bitmap;
    };
    FileInfoRecord smallInfo = {}, largeInfo = {};
    Bitmap expected = load(small, &smallInfo);
    Bitmap got = load(large, &largeInfo);
    EXPECT_EQ(largeInfo.width, smallInfo.width);
    EXPECT_EQ(largeInfo.height, smallInfo.height);
    EXPECT_EQ(largeInfo.imageSize, smallInfo.imageSize);
    ASSERT_EQ(KrnBitmapRowsStored(got.get()), expected->height);
    for (int32_t y = 0; y < expected->height; ++y)
        EXPECT_EQ(std::memcmp(KrnBitmapRow(got.get(), y), KrnBitmapRow(expected.get(), y),
                              KrnBitmapRowBytes(expected.get())),
                  0)
            << "row " << y;
    uint32_t expectedColors = 0, gotColors = 0;
    const uint8_t* expectedPalette = KrnBitmapPalette(expected.get(), &expectedColors);
    const uint8_t* gotPalette = KrnBitmapPalette(got.get(), &gotColors);
    ASSERT_EQ(gotColors, expectedColors);
    EXPECT_EQ(std::memcmp(gotPalette, expectedPalette, 4 * expectedColors), 0);

    // The end lies beyond what the seek hook's 32-bit result can carry:
    // that seek is refused and the position stays where it was.
    const int32_t handle = krnDefaultOpen(large.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
    char head[9];
    ASSERT_EQ(krnDefaultRead(handle, head, 9, 0), 9);
    EXPECT_EQ(krnDefaultSeek(handle, 0, FLT_SEEK_END, 0), -1);
    char next = 0;
    EXPECT_EQ(krnDefaultRead(handle, &next, 1, 0), 1);
    EXPECT_EQ(next, text[9]);
    EXPECT_EQ(krnDefaultSeek(handle, -100, FLT_SEEK_END, 0), -1);
    EXPECT_EQ(krnDefaultSeek(handle, 0x7FFFFFFF, FLT_SEEK_SET, 0), 0x7FFFFFFF);
    EXPECT_EQ(krnDefaultRead(handle, &next, 1, 0), 1);
    EXPECT_EQ(next, 0) << "a byte of the zeros past 2 GiB";
    EXPECT_EQ(krnDefaultClose(handle, 0), 0);
}
#endif

// ------------------------------------------------------------ failed writes

// The module ignores what the write hook returns, so a failed write leaves
// fltSave's 1 and a cut-off file; the save status tells it. KrnSaveFile
// returns the failure and leaves the old file, and nothing else, in place.
// The failure is injected at byte k of the file (the first flush, one in
// the middle, the flush at close), and at its very end, where none occurs.
// The same for the module's text, the portable form of the palette
// bitmap (which the kernel's pass hands on) and of the same picture in 24
// bits (which the kernel writes itself).
TEST_F(HostFiles, FailedWritesAreReportedAndKrnSaveFileKeepsTheOldFile) {
    Bitmap palette = Picture();
    Bitmap deep(KrnBitmapCreate(300, 200, 24, 1));
    uint32_t count = 0;
    const uint8_t* entries = KrnBitmapPalette(palette.get(), &count);
    for (int32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 300; ++x)
            std::memcpy(KrnBitmapRow(deep.get(), y) + 3 * x,
                        entries + 4 * KrnBitmapRow(palette.get(), y)[x], 3);
    const struct {
        const char* what;
        BitmapRecord* bitmap;
        Form form;
    } cases[] = {{"module text", palette.get(), Form::kModule},
                 {"portable palette", palette.get(), Form::kPortable},
                 {"portable 24 bits", deep.get(), Form::kPortable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BitmapRecord* const bitmap = c.bitmap;
        const std::string expected = Expected(bitmap, c.form);
        ASSERT_GT(expected.size(), 60000u);
        const int64_t size = static_cast<int64_t>(expected.size());
        // The plain save's array is named after its path: a longer file.
        const std::string plain = PathOf("plain.xpm"), kept = PathOf("kept.xpm");
        ASSERT_EQ(PlainSave(bitmap, plain), FLT_SUCCESS);
        const int64_t plainSize = static_cast<int64_t>(ReadWhole(plain).size());
        for (int64_t k : {int64_t{0}, int64_t{20000}, size - 1, size}) {
            SCOPED_TRACE("failure at byte " + std::to_string(k));
            WriteWhole(kept, "the old file");

            KrnFailWriteAt(k);
            EXPECT_EQ(PlainSave(bitmap, plain), FLT_SUCCESS) << "the module ignores the writes";
            KrnSaveStatus status = LastStatus();
            const bool plainFails = k < plainSize;
            EXPECT_EQ(status.result, plainFails ? KRN_ERR_SAVE_WRITE : FLT_SUCCESS);
            EXPECT_EQ(status.systemError, plainFails ? ENOSPC : 0);
            EXPECT_EQ(status.reason[0] != '\0', plainFails) << status.reason;
            EXPECT_EQ(static_cast<int64_t>(ReadWhole(plain).size()), std::min(k, plainSize));

            const bool fails = k < size;
            KrnFailWriteAt(k);
            EXPECT_EQ(SaveFile(bitmap, kept, "picture.xpm", c.form),
                      fails ? KRN_ERR_SAVE_WRITE : FLT_SUCCESS);
            status = LastStatus();
            EXPECT_EQ(status.result, fails ? KRN_ERR_SAVE_WRITE : FLT_SUCCESS);
            EXPECT_EQ(status.systemError, fails ? ENOSPC : 0);
            EXPECT_EQ(ReadWhole(kept), fails ? "the old file" : expected);
            EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"kept.xpm", "plain.xpm"}))
                << "a temporary file was left";
            KrnFailWriteAt(-1);
        }
    }
}

// The status belongs to the thread that closed the file; an open for
// reading does not touch it, the next open for writing starts it afresh.
TEST_F(HostFiles, TheSaveStatusIsTheCallingThreadsOwn) {
    Bitmap bitmap = Picture();
    const std::string name = PathOf("mine.xpm");
    KrnFailWriteAt(100);
    EXPECT_EQ(PlainSave(bitmap.get(), name), FLT_SUCCESS);
    KrnFailWriteAt(-1);
    EXPECT_EQ(LastStatus().result, KRN_ERR_SAVE_WRITE);

    KrnSaveStatus other = {};
    const std::string theirs = PathOf("theirs.xpm");
    std::thread([&] {
        other = LastStatus();
        ThreadSettings own;
        KrnInitSettings(&own);
        SaveRequest request;
        KrnBuildSaveRequest(&request, theirs.c_str(), bitmap.get(), &own);
        filter.save(&request);
    }).join();
    EXPECT_EQ(other.result, 0) << "a new thread has saved nothing";
    EXPECT_EQ(LastStatus().result, KRN_ERR_SAVE_WRITE) << "another thread's save";

    const int32_t reading = krnDefaultOpen(name.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
    krnDefaultClose(reading, 0);
    EXPECT_EQ(LastStatus().result, KRN_ERR_SAVE_WRITE) << "a file opened for reading";
    const int32_t writing =
        krnDefaultOpen(name.c_str(), FLT_OPEN_READ_WRITE_CREATE, FLT_OPEN_MODE, 0);
    EXPECT_EQ(LastStatus().result, 0) << "open";
    krnDefaultClose(writing, 0);
    EXPECT_EQ(LastStatus().result, FLT_SUCCESS);
    EXPECT_EQ(krnDefaultOpen(PathOf("no/such/folder").c_str(), FLT_OPEN_READ_WRITE_CREATE,
                             FLT_OPEN_MODE, 0),
              -1);
    EXPECT_EQ(LastStatus().result, FLT_ERR_FILE_OPEN);
    EXPECT_EQ(LastStatus().systemError, ENOENT);
}

#if !defined(_WIN32)
// A device that takes no byte: the plain save's status says so, and
// KrnSaveFile writes the device in place (a rename would put a file where
// the device was) and returns the failure.
TEST_F(HostFiles, AFullDeviceIsReported) {
    struct stat info;
    if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full";
    Bitmap bitmap = Picture();
    EXPECT_EQ(PlainSave(bitmap.get(), "/dev/full"), FLT_SUCCESS);
    EXPECT_EQ(LastStatus().result, KRN_ERR_SAVE_WRITE);
    EXPECT_EQ(LastStatus().systemError, ENOSPC);
    EXPECT_EQ(SaveFile(bitmap.get(), "/dev/full"), KRN_ERR_SAVE_WRITE);
    EXPECT_EQ(LastStatus().systemError, ENOSPC);
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/full is still the device";
}

// A FIFO is opened write-only: with no reader KrnSaveFile refuses it at
// once (-14, ENXIO), where an open for reading too made it its own reader,
// returned 1 for bytes nobody got and never returned from a save larger
// than the pipe; with a reader, the reader gets the whole file.
TEST_F(HostFiles, KrnSaveFileIntoAFifoNeedsItsReader) {
    const std::string fifo = PathOf("pipe.xpm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bitmap bitmap = Picture();
    EXPECT_EQ(SaveFile(bitmap.get(), fifo), FLT_ERR_SAVE_CREATE);
    EXPECT_EQ(LastStatus().result, FLT_ERR_SAVE_CREATE);
    EXPECT_EQ(LastStatus().systemError, ENXIO);

    std::string got;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    // The reader's open waits for a writer, so that the save may come first:
    // it is made again until the reader is there.
    int32_t result = FLT_ERR_SAVE_CREATE;
    for (int tries = 0; tries < 500 && result == FLT_ERR_SAVE_CREATE; ++tries) {
        result = SaveFile(bitmap.get(), fifo);
        if (result == FLT_ERR_SAVE_CREATE)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_EQ(result, FLT_SUCCESS);
    EXPECT_EQ(got, Expected(bitmap.get()));
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is still a FIFO";
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"pipe.xpm"});

    // A reader that leaves after its first bytes: with SIGPIPE ignored, the
    // writes after it fail, and the save says so (about 1 MB of text, far
    // past what the pipe holds).
    Bitmap large(KrnBitmapCreate(1000, 1000, 8, 1));
    uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    KrnBitmapSetPalette(large.get(), palette, 2);
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    std::thread quitter([&] {
        std::ifstream in(fifo, std::ios::binary);
        char first = 0;
        in.read(&first, 1);
    });
    result = FLT_ERR_SAVE_CREATE;
    for (int tries = 0; tries < 500 && result == FLT_ERR_SAVE_CREATE; ++tries) {
        result = SaveFile(large.get(), fifo);
        if (result == FLT_ERR_SAVE_CREATE)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    quitter.join();
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(result, KRN_ERR_SAVE_WRITE);
    EXPECT_EQ(LastStatus().systemError, EPIPE);
}

// A file size limit below the file's size, in a child process so that the
// limit stays there: writes beyond it fail with EFBIG (SIGXFSZ ignored).
TEST_F(HostFiles, AFileSizeLimitIsReportedAndKrnSaveFileLeavesNoFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bitmap bitmap = Picture();
    const std::string plain = PathOf("plain.xpm"), saved = PathOf("saved.xpm");
    // The child re-runs this test on its own; it leaves no folder behind.
    auto check = [&]() -> const char* {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {30000, 30000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
        if (PlainSave(bitmap.get(), plain) != FLT_SUCCESS) return "the plain save did not return 1";
        KrnSaveStatus status = LastStatus();
        if (status.result != KRN_ERR_SAVE_WRITE || status.systemError != EFBIG)
            return "the plain save's status is not a write failure with EFBIG";
        if (ReadWhole(plain).size() != 30000)
            return "the plain save's file is not cut at the limit";
        if (SaveFile(bitmap.get(), saved) != KRN_ERR_SAVE_WRITE) return "KrnSaveFile did not fail";
        if (LastStatus().systemError != EFBIG) return "KrnSaveFile's status has no EFBIG";
        if (FolderEntries() != std::vector<std::string>{"plain.xpm"})
            return "KrnSaveFile left a file behind";
        return "checked";
    };
    auto child = [&] {
        const char* verdict = check();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        std::fprintf(stderr, "%s\n", verdict);
        _exit(std::strcmp(verdict, "checked") == 0 ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "checked");
}

std::atomic<int> sizeSignals{0};
void CountSizeSignal(int) { ++sizeSignals; }

// The same limit with the host not ignoring SIGXFSZ: KrnSaveFile holds the
// signal back, so the process lives on, gets -100 with EFBIG, the old file
// and no temporary, and finds its own handling of the signal as it was:
// its disposition, its mask, a SIGXFSZ it had pending still pending, and
// none delivered afterwards.
TEST_F(HostFiles, KrnSaveFileUnderAFileSizeLimitLeavesTheHostsSignalAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum Host { kDefault, kIgnored, kHandled, kBlockedWithOnePending };
    const struct {
        const char* name;
        Host host;
    } cases[] = {
        {"default action", kDefault},
        {"ignored", kIgnored},
        {"a handler", kHandled},
        {"blocked, one pending", kBlockedWithOnePending},
    };
    Bitmap bitmap = Picture();
    const std::string saved = PathOf("saved.xpm");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = [&]() -> std::string {
            struct sigaction before = {};
            before.sa_handler = c.host == kIgnored   ? SIG_IGN
                                : c.host == kHandled ? CountSizeSignal
                                                     : SIG_DFL;
            sigemptyset(&before.sa_mask);
            if (sigaction(SIGXFSZ, &before, nullptr) != 0) return "sigaction failed";
            sigset_t xfsz;
            sigemptyset(&xfsz);
            sigaddset(&xfsz, SIGXFSZ);
            const bool blocked = c.host == kBlockedWithOnePending;
            if (blocked) {
                pthread_sigmask(SIG_BLOCK, &xfsz, nullptr);
                raise(SIGXFSZ);
            }
            WriteWhole(saved, "the old file");
            const rlimit limit = {30000, 30000};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";

            const int32_t result = SaveFile(bitmap.get(), saved);
            if (result != KRN_ERR_SAVE_WRITE) return "KrnSaveFile gave " + std::to_string(result);
            if (LastStatus().systemError != EFBIG) return "the status has no EFBIG";
            if (ReadWhole(saved) != "the old file") return "the old file changed";
            if (FolderEntries() != std::vector<std::string>{"saved.xpm"})
                return "a temporary was left";
            struct sigaction after = {};
            sigaction(SIGXFSZ, nullptr, &after);
            if (after.sa_handler != before.sa_handler) return "the disposition changed";
            sigset_t mask, pending;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            if ((sigismember(&mask, SIGXFSZ) == 1) != blocked) return "the mask changed";
            sigpending(&pending);
            if ((sigismember(&pending, SIGXFSZ) == 1) != blocked)
                return blocked ? "the host's pending SIGXFSZ was taken" : "a SIGXFSZ is pending";
            if (blocked) {
                const timespec zero = {0, 0};
                if (sigtimedwait(&xfsz, nullptr, &zero) != SIGXFSZ) return "sigtimedwait failed";
            }
            if (sizeSignals != 0) return "the host's handler ran";
            return "checked";
        };
        auto child = [&] {
            const std::string verdict = check();
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            std::fprintf(stderr, "%s\n", verdict.c_str());
            _exit(verdict == "checked" ? 0 : 1);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "checked");
    }
}
#endif

// ------------------------------------------------------------ KrnSaveFile

// Over an existing file: the portable form (or the module's text on
// request), under the array name the request gives (or the path's last
// component), the old file's permissions kept, no temporary left.
// Afterwards a save on the same thread with a null settings pointer, which
// reuses the hooks the module last received (the kernel's pass in front of
// its checked hooks), still saves as the default hooks do.
TEST_F(HostFiles, KrnSaveFilePutsTheWholeFileInPlace) {
    Bitmap bitmap = Picture();
    const std::string module = Expected(bitmap.get(), Form::kModule);
    const std::string path0 = PathOf("module.xpm");
    EXPECT_EQ(SaveFile(bitmap.get(), path0, "picture.xpm", Form::kModule), FLT_SUCCESS);
    EXPECT_EQ(ReadWhole(path0), module);
    fs::remove(path0);
    const std::string expected = Expected(bitmap.get());
    const std::string path = PathOf("picture.xpm");
    WriteWhole(path, std::string(100000, 'x'));
#if !defined(_WIN32)
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
#endif
    EXPECT_EQ(SaveFile(bitmap.get(), path), FLT_SUCCESS);
    EXPECT_EQ(ReadWhole(path), expected);
    EXPECT_EQ(LastStatus().result, FLT_SUCCESS);
#if !defined(_WIN32)
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
#endif
    // No array name given: the last component of the path names it.
    EXPECT_EQ(SaveFile(bitmap.get(), path, nullptr), FLT_SUCCESS);
    EXPECT_EQ(ReadWhole(path), expected);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"picture.xpm"});

    const std::string after = PathOf("after.xpm");
    SaveRequest request;
    KrnBuildSaveRequest(&request, after.c_str(), bitmap.get(), nullptr);
    EXPECT_EQ(filter.save(&request), FLT_SUCCESS);
    const std::string written = ReadWhole(after);
    const size_t values = written.find("/* width");
    ASSERT_NE(values, std::string::npos);
    EXPECT_EQ(written.substr(values), module.substr(module.find("/* width")));
}

#if !defined(_WIN32)
// A symbolic link is written through: the link stays, its file changes.
TEST_F(HostFiles, KrnSaveFileWritesThroughASymbolicLink) {
    Bitmap bitmap = Picture();
    const std::string target = PathOf("target.xpm"), link = PathOf("link.xpm");
    WriteWhole(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(SaveFile(bitmap.get(), link), FLT_SUCCESS);
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadWhole(target), Expected(bitmap.get()));
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"link.xpm", "target.xpm"}));
}
#endif

#if defined(_WIN32)
// A reader that has the target open makes the replace fail while it holds
// it. KrnSaveFile tries again for up to a second: a reader on another
// thread that lets go within it sees the save succeed.
TEST_F(HostFiles, KrnSaveFileWaitsForAReaderThatLetsGo) {
    Bitmap bitmap = Picture();
    const std::string path = PathOf("held.xpm");
    WriteWhole(path, "held");
    std::atomic<bool> holding{false};
    std::thread reader([&] {
        const int32_t handle = krnDefaultOpen(path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
        holding = true;
        Sleep(300);
        krnDefaultClose(handle, 0);
    });
    while (!holding) Sleep(1);
    EXPECT_EQ(SaveFile(bitmap.get(), path), FLT_SUCCESS);
    reader.join();
    EXPECT_TRUE(ReadWhole(path) == Expected(bitmap.get())) << "not the module's text";
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"held.xpm"});
}

// One that holds it past the second, with or without sharing: -101 with
// the system's text, the written file removed and the old one kept.
TEST_F(HostFiles, KrnSaveFileReportsARenameItCannotMake) {
    Bitmap bitmap = Picture();
    const std::string path = PathOf("held.xpm");
    for (DWORD sharing : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        SCOPED_TRACE("sharing " + std::to_string(sharing));
        WriteWhole(path, "held");
        HANDLE held =
            CreateFileA(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(SaveFile(bitmap.get(), path), KRN_ERR_SAVE_RENAME);
        const KrnSaveStatus status = LastStatus();
        CloseHandle(held);
        EXPECT_EQ(status.result, KRN_ERR_SAVE_RENAME);
        EXPECT_EQ(status.systemError, EACCES);
        EXPECT_NE(status.reason[0], '\0');
        EXPECT_EQ(ReadWhole(path), "held");
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"held.xpm"});
    }
}
#endif

#if defined(_WIN32)
// A name in UTF-8 is the name it spells, for the temporary file and the
// rename alike, as for the default open.
TEST_F(HostFiles, KrnSaveFileTakesUtf8Names) {
    Bitmap bitmap = Picture();
    const std::string name = "ic\xC3\xB4ne-\xE6\x97\xA5.xpm";  // icône-日.xpm
    // Joined as bytes: a path made through the narrow code page is not UTF-8.
    EXPECT_EQ(SaveFile(bitmap.get(), folder.string() + "\\" + name), FLT_SUCCESS);
    const fs::path spelled = folder / fs::u8path(name);
    EXPECT_TRUE(ReadWhole(spelled) == Expected(bitmap.get())) << "not the module's text";
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    EXPECT_EQ(entries, std::vector<fs::path>{spelled});
}
#endif

// What fails before anything is written: the module's own result, with
// the reason in the status; nothing is created.
TEST_F(HostFiles, KrnSaveFileHandsOnTheModulesRefusals) {
    Bitmap bitmap = Picture();
    EXPECT_EQ(SaveFile(bitmap.get(), PathOf("no-such-folder/a.xpm")), FLT_ERR_SAVE_CREATE);
    EXPECT_EQ(LastStatus().result, FLT_ERR_SAVE_CREATE);
    EXPECT_EQ(LastStatus().systemError, ENOENT);
    Bitmap deep(KrnBitmapCreate(4, 4, 4, 1));
    EXPECT_EQ(SaveFile(deep.get(), PathOf("four-bit.xpm")), FLT_ERR_SAVE_DEPTH);
    KrnFailGetRowAt(3);
    EXPECT_EQ(SaveFile(bitmap.get(), PathOf("rows.xpm")), FLT_ERR_SAVE_GET_ROW);
    KrnFailGetRowAt(-1);
    EXPECT_TRUE(FolderEntries().empty());
    SaveRequest request;
    KrnBuildSaveRequest(&request, "a.xpm", bitmap.get(), &settings);
    EXPECT_EQ(KrnSaveFile(&filter, &request, nullptr), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnSaveFile(nullptr, &request, PathOf("a.xpm").c_str()), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnSaveFile(&filter, nullptr, PathOf("a.xpm").c_str()), FLT_ERR_INVALID_PARAMETER);
}

}  // namespace
