// The kernel's default file operations over real files: buffered reads,
// writes and seeks must behave exactly like unbuffered ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::string TempFile(const char* tag) {
    static std::atomic<int> serial{0};
    char dir[260];
    PlatformTempPath(dir, sizeof dir);
    return std::string(dir) + "found_io_" + std::to_string(getpid()) + "_" + tag + "_" +
           std::to_string(serial++);
}

std::string ReadWhole(const std::string& path) {
    std::string data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
        std::fclose(f);
    }
    return data;
}

void WriteWhole(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

constexpr int32_t kRead = 0, kCreate = 0x0102, kMode = 0x0100;

// Random mixes of small and large reads, writes and seeks (all three
// origins) against a model of the file; the file is compared at the end.
TEST(DefaultIo, BufferedOperationsMatchAModelFile) {
    int32_t openBefore = KrnOpenHandles();
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string path = TempFile("model");
        std::string model;
        uint32_t position = 0;
        int32_t handle = krnDefaultOpen(path.c_str(), kCreate, kMode, 0);
        ASSERT_GE(handle, 0);
        std::vector<uint8_t> buffer(70000);
        for (int op = 0; op < 3000; ++op) {
            uint32_t kind = random() % 10;
            // Mostly single bytes, as the module does; sometimes more than a
            // buffer's worth.
            uint32_t count = random() % 4 == 0 ? random() % 40000 : 1 + random() % 3;
            if (kind < 4) {
                for (uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(random());
                ASSERT_EQ(krnDefaultWrite(handle, buffer.data(), count, 0),
                          static_cast<int32_t>(count));
                if (model.size() < position + count) model.resize(position + count);
                model.replace(position, count, reinterpret_cast<char*>(buffer.data()), count);
                position += count;
            } else if (kind < 8) {
                int32_t n = krnDefaultRead(handle, buffer.data(), count, 0);
                uint32_t expected = position < model.size()
                                        ? std::min<uint32_t>(count, model.size() - position)
                                        : 0;
                ASSERT_EQ(n, static_cast<int32_t>(expected)) << "op " << op;
                ASSERT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), expected),
                          model.substr(position, expected))
                    << "op " << op;
                position += expected;
            } else {
                int32_t origin = static_cast<int32_t>(random() % 3);
                uint32_t target = model.empty() ? 0 : random() % (model.size() + 1);
                int32_t base = origin == 0 ? 0 : origin == 1 ? position : model.size();
                int32_t offset = static_cast<int32_t>(target) - base;
                ASSERT_EQ(krnDefaultSeek(handle, offset, origin, 0), static_cast<int32_t>(target))
                    << "op " << op;
                position = target;
            }
        }
        EXPECT_EQ(krnDefaultClose(handle, 0), 0);
        EXPECT_EQ(ReadWhole(path), model);
        std::remove(path.c_str());
    }
    EXPECT_EQ(KrnOpenHandles(), openBefore);
}

// An appending handle writes at the end wherever it was positioned, and
// reads from where a seek put it.
TEST(DefaultIo, AppendingWritesGoToTheEndAfterSeeks) {
    const std::string path = TempFile("append");
    const int32_t handle = krnDefaultOpen(path.c_str(), kCreate | 0x0008, kMode, 0);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(krnDefaultWrite(handle, "abc", 3, 0), 3);
    ASSERT_EQ(krnDefaultSeek(handle, 0, 0, 0), 0);
    ASSERT_EQ(krnDefaultWrite(handle, "d", 1, 0), 1);
    ASSERT_EQ(krnDefaultSeek(handle, 1, 0, 0), 1);
    char got[8] = {};
    EXPECT_EQ(krnDefaultRead(handle, got, sizeof got, 0), 3);
    EXPECT_EQ(std::string(got, 3), "bcd");
    EXPECT_EQ(krnDefaultSeek(handle, 0, 2, 0), 4);
    EXPECT_EQ(krnDefaultClose(handle, 0), 0);
    EXPECT_EQ(ReadWhole(path), "abcd");
    std::remove(path.c_str());
}

TEST(DefaultIo, OneByteReadsEndWithZeroAndSeekFromTheEnd) {
    std::string path = TempFile("bytes");
    WriteWhole(path,
               "ab\r\nc\x1a"
               "d");  // binary: no newline or ^Z handling
    int32_t handle = krnDefaultOpen(path.c_str(), kRead, kMode, 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(krnDefaultSeek(handle, 0, 2, 0), 7);
    EXPECT_EQ(krnDefaultSeek(handle, 0, 0, 0), 0);
    std::string seen;
    char byte;
    while (krnDefaultRead(handle, &byte, 1, 0) == 1) seen += byte;
    EXPECT_EQ(seen, std::string("ab\r\nc\x1a"
                                "d",
                                7));
    EXPECT_EQ(krnDefaultRead(handle, &byte, 1, 0), 0);
    char tail[8];
    krnDefaultSeek(handle, -2, 2, 0);
    EXPECT_EQ(krnDefaultRead(handle, tail, sizeof tail, 0), 2);
    // Writes are buffered, so a write to a read-only file fails at the
    // latest when the handle is closed.
    int32_t written = krnDefaultWrite(handle, "x", 1, 0);
    int32_t closed = krnDefaultClose(handle, 0);
    EXPECT_TRUE(written < 0 || closed != 0);
    EXPECT_EQ(ReadWhole(path).size(), 7u);
    std::remove(path.c_str());
}

// Create empties an old, longer file (no stale tail after a save) and
// leaves a file that its owner can write again.
TEST(DefaultIo, CreateEmptiesAnExistingFileAndLeavesItWritable) {
    std::string path = TempFile("create");
    WriteWhole(path, std::string(5000, 'o'));
    for (const char* text : {"first", "2nd"}) {
        int32_t handle = krnDefaultOpen(path.c_str(), kCreate, kMode, 0);
        ASSERT_GE(handle, 0) << text;
        krnDefaultWrite(handle, text, static_cast<uint32_t>(std::strlen(text)), 0);
        EXPECT_EQ(krnDefaultClose(handle, 0), 0);
        EXPECT_EQ(ReadWhole(path), text);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_NE(info.st_mode & S_IWUSR, 0u);
        EXPECT_NE(info.st_mode & S_IRUSR, 0u);
    }
    std::remove(path.c_str());
    std::string fresh = TempFile("fresh");
    int32_t handle = krnDefaultOpen(fresh.c_str(), kCreate, kMode, 0);
    ASSERT_GE(handle, 0);
    krnDefaultClose(handle, 0);
    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u) << "mode 0x0100 alone would make it read-only";
    std::remove(fresh.c_str());
}

TEST(DefaultIo, MissingFilesAndUnknownHandlesFail) {
    int32_t openBefore = KrnOpenHandles();
    EXPECT_EQ(krnDefaultOpen(TempFile("missing").c_str(), kRead, kMode, 0), -1);
    EXPECT_EQ(krnDefaultOpen(nullptr, kRead, kMode, 0), -1);
    char byte;
    for (int32_t handle : {-1, 0, 2, 12345, 0x7FFFFFFF}) {
        EXPECT_EQ(krnDefaultRead(handle, &byte, 1, 0), -1) << handle;
        EXPECT_EQ(krnDefaultWrite(handle, &byte, 1, 0), -1) << handle;
        EXPECT_EQ(krnDefaultSeek(handle, 0, 0, 0), -1) << handle;
        EXPECT_EQ(krnDefaultClose(handle, 0), -1) << handle;
    }
    EXPECT_EQ(KrnOpenHandles(), openBefore);
}

#if defined(_WIN32)
std::wstring Widened(const std::string& text, unsigned codePage) {
    int length = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wide.size() - 1);
    return wide;
}

bool WideFileHolds(const std::wstring& name, const std::string& expected) {
    FILE* f = _wfopen(name.c_str(), L"rb");
    if (f == nullptr) return false;
    char buffer[64] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    return std::string(buffer, n) == expected;
}

// Creates the file through the kernel's default open and writes `text`.
bool CreateThroughDefaultOpen(const std::string& name, const std::string& text) {
    const int32_t handle = krnDefaultOpen(name.c_str(), kCreate, kMode, 0);
    if (handle < 0) return false;
    const bool written = krnDefaultWrite(handle, text.data(), static_cast<uint32_t>(text.size()),
                                         0) == static_cast<int32_t>(text.size());
    return krnDefaultClose(handle, 0) == 0 && written;
}

// A name that is valid UTF-8 names the file it spells, whatever the ANSI
// code page; any other name is taken in the ANSI code page.
TEST(DefaultIo, Utf8NamesOpenTheFileTheySpell) {
    const std::string utf8 = TempFile("ic\xC3\xB4ne-\xE6\x97\xA5") + ".xpm";  // icône-日
    ASSERT_TRUE(CreateThroughDefaultOpen(utf8, "utf-8"));
    const std::wstring wide = Widened(utf8, CP_UTF8);
    EXPECT_TRUE(WideFileHolds(wide, "utf-8"));
    if (GetACP() != CP_UTF8) {
        EXPECT_FALSE(WideFileHolds(Widened(utf8, CP_ACP), "utf-8")) << "the name as ANSI text";
    }
    const int32_t again = krnDefaultOpen(utf8.c_str(), kRead, kMode, 0);
    char read[5] = {};
    EXPECT_EQ(krnDefaultRead(again, read, 5, 0), 5);
    EXPECT_EQ(std::string(read, 5), "utf-8");
    krnDefaultClose(again, 0);
    _wremove(wide.c_str());

    if (GetACP() == CP_UTF8) return;
    const std::string ansi = TempFile("\xE9t\xE9") + ".xpm";  // not UTF-8: a lone 0xE9
    ASSERT_TRUE(CreateThroughDefaultOpen(ansi, "ansi"));
    const std::wstring ansiWide = Widened(ansi, CP_ACP);
    EXPECT_TRUE(WideFileHolds(ansiWide, "ansi"));
    _wremove(ansiWide.c_str());
}
#endif

// Handles on many threads at once, each written and read back byte by byte.
// Many files open at once, so that handles lie past the first few hundred
// too: each reads back what it wrote, in one-, two- and many-byte calls,
// and the call counters count every call on an open handle, closed ones
// included, and none on a handle that names nothing.
TEST(DefaultIo, ManyOpenHandlesWorkAndEveryCallIsCounted) {
    constexpr int kFiles = 300;
    const std::string text = "abcdefgh";
    std::vector<std::string> paths;
    std::vector<int32_t> handles;
    KrnResetCounters();
    KrnCountDefaultIoCalls(true);
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(TempFile("many"));
        int32_t handle = krnDefaultOpen(paths.back().c_str(), kCreate, kMode, 0);
        ASSERT_GE(handle, 0) << i;
        handles.push_back(handle);
    }
    // Writes of 1, 2 and 5 bytes; the handle's own number goes first.
    for (int32_t handle : handles) {
        const char first = static_cast<char>('A' + handle % 26);
        ASSERT_EQ(krnDefaultWrite(handle, &first, 1, 0), 1);
        ASSERT_EQ(krnDefaultWrite(handle, text.data(), 2, 0), 2);
        ASSERT_EQ(krnDefaultWrite(handle, text.data() + 2, 5, 0), 5);
    }
    // Reads of 1 byte three times, then 8 bytes (5 come), then 1 at the end.
    for (int32_t handle : handles) {
        ASSERT_EQ(krnDefaultSeek(handle, 0, 0, 0), 0);
        char got[8] = {};
        for (int k = 0; k < 3; ++k) ASSERT_EQ(krnDefaultRead(handle, got + k, 1, 0), 1);
        char rest[8];
        ASSERT_EQ(krnDefaultRead(handle, rest, sizeof rest, 0), 5);
        std::memcpy(got + 3, rest, 5);
        EXPECT_EQ(std::string(got, 8), static_cast<char>('A' + handle % 26) + text.substr(0, 7))
            << handle;
        EXPECT_EQ(krnDefaultRead(handle, rest, 1, 0), 0);
    }
    char byte = 0;
    for (int32_t stranger : {handles.back() + 1, 2, -5}) {
        EXPECT_EQ(krnDefaultRead(stranger, &byte, 1, 0), -1);
        EXPECT_EQ(krnDefaultWrite(stranger, &byte, 1, 0), -1);
    }
    KrnCounters open = KrnGetCounters();
    EXPECT_EQ(open.defaultRead, 5u * kFiles);
    EXPECT_EQ(open.defaultWrite, 3u * kFiles);
    // Half of them closed: their calls still count.
    for (int i = 0; i < kFiles; i += 2) EXPECT_EQ(krnDefaultClose(handles[i], 0), 0);
    KrnCounters half = KrnGetCounters();
    EXPECT_EQ(half.defaultRead, 5u * kFiles);
    EXPECT_EQ(half.defaultWrite, 3u * kFiles);
    EXPECT_EQ(half.defaultClose, static_cast<uint32_t>(kFiles / 2));
    // A closed handle names nothing: its calls fail and are not counted.
    EXPECT_EQ(krnDefaultRead(handles[0], &byte, 1, 0), -1);
    EXPECT_EQ(krnDefaultWrite(handles[0], &byte, 1, 0), -1);
    EXPECT_EQ(KrnGetCounters().defaultRead, 5u * kFiles);
    KrnResetCounters();
    EXPECT_EQ(KrnGetCounters().defaultRead, 0u);
    EXPECT_EQ(krnDefaultRead(handles[1], &byte, 1, 0), 0);
    EXPECT_EQ(KrnGetCounters().defaultRead, 1u);
    KrnCountDefaultIoCalls(false);
    EXPECT_EQ(krnDefaultRead(handles[1], &byte, 1, 0), 0);
    EXPECT_EQ(KrnGetCounters().defaultRead, 1u) << "counted while switched off";
    for (int i = 1; i < kFiles; i += 2) EXPECT_EQ(krnDefaultClose(handles[i], 0), 0);
    for (const std::string& path : paths) {
        EXPECT_EQ(ReadWhole(path).size(), 8u);
        std::remove(path.c_str());
    }
}

TEST(DefaultIo, HandlesOnManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr uint32_t kBytes = 50000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string path = TempFile("thread");
            for (int pass = 0; pass < 3; ++pass) {
                int32_t handle = krnDefaultOpen(path.c_str(), kCreate, kMode, 0);
                if (handle < 0) {
                    ++mismatches;
                    return;
                }
                for (uint32_t i = 0; i < kBytes; ++i) {
                    uint8_t b = static_cast<uint8_t>(i * 31 + t + pass);
                    krnDefaultWrite(handle, &b, 1, 0);
                }
                krnDefaultSeek(handle, 0, 0, 0);
                for (uint32_t i = 0; i < kBytes; ++i) {
                    uint8_t b = 0;
                    if (krnDefaultRead(handle, &b, 1, 0) != 1 ||
                        b != static_cast<uint8_t>(i * 31 + t + pass))
                        ++mismatches;
                }
                krnDefaultClose(handle, 0);
            }
            std::remove(path.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
