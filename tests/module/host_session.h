// What a host does around the three exports: its own in-memory files with
// their own hooks, its own settings block, requests built by the kernel's
// builders. Shared by the module tests (static library and loaded module)
// and the DLL tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32) && __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define XPM_HAVE_VALGRIND 1
#else
#define XPM_HAVE_VALGRIND 0
#endif

#include "abi/flt_types.h"
#include "kernel/instrumentation.h"
#include "kernel/kernel.h"

// The examples every host-level test starts from.
// A probe: 16 x 16, 2 colours, 1 character per pixel.
inline const char kProbeExample[] =
    "/* XPM */\n"
    "static char *x[] = {\n"
    "\"16 16 2 1\",\n";

// A load: 2 x 2, black and white, a diagonal.
inline const char kLoadExample[] =
    "/* XPM */\n"
    "static char *x[] = {\n"
    "\"2 2 2 1\",\n"
    "\". c #000000\",\n"
    "\"# c #FFFFFF\",\n"
    "\".#\",\n"
    "\"#.\"\n"
    "};\n";

// A save: what a 3 x 2 8-bit bitmap with a black and white palette and rows
// 0 1 0 / 1 1 1 becomes as "logo.xpm".
inline const char kSaveExpected[] =
    "/* XPM */\n"
    "static char *logo[] = {\n"
    "/* width height num_colors chars_per_pixel */\n"
    "\"     3     2   2            1\",\n"
    "/* colors */\n"
    "\". c #000000000000\",\n"
    "\"# c #ff00ff00ff00\",\n"
    "/* pixels */\n"
    "\".#.\",\n"
    "\"###\"\n"
    "};\n";

// The bitmap of kSaveExpected, as a host fills it.
inline BitmapRecord* MakeLogoBitmap() {
    BitmapRecord* bitmap = KrnBitmapCreate(3, 2, 8, 1);
    const uint8_t palette[] = {0, 0, 0, 0, 255, 255, 255, 0};
    KrnBitmapSetPalette(bitmap, palette, 2);
    const uint8_t row0[] = {0, 1, 0};
    const uint8_t row1[] = {1, 1, 1};
    std::memcpy(KrnBitmapRow(bitmap, 0), row0, 3);
    std::memcpy(KrnBitmapRow(bitmap, 1), row1, 3);
    return bitmap;
}

inline std::vector<uint8_t> BitmapRowBytes(BitmapRecord* bitmap, int32_t y) {
    const uint8_t* row = KrnBitmapRow(bitmap, y);
    return std::vector<uint8_t>(row, row + KrnBitmapRowBytes(bitmap));
}

inline std::vector<uint8_t> BitmapPaletteBytes(const BitmapRecord* bitmap) {
    uint32_t count = 0;
    const uint8_t* palette = KrnBitmapPalette(bitmap, &count);
    if (palette == nullptr) return {};
    return std::vector<uint8_t>(palette, palette + 4 * count);
}

inline std::string ReadWholeFile(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// One host: its files, its hooks, its settings. Not shared between threads.
struct HostSession {
    KrnFilter exports;
    KrnMemFs* fs;
    ThreadSettings settings;

    explicit HostSession(const KrnFilter& filter) : exports(filter), fs(KrnMemFsCreate()) {
        KrnInitSettings(&settings);
        KrnMemFsInstall(fs, &settings);
    }
    ~HostSession() { KrnMemFsDestroy(fs); }
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    void Put(const char* name, const std::string& text) {
        KrnMemFsPut(fs, name, text.data(), static_cast<uint32_t>(text.size()));
    }
    std::string Get(const char* name) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!KrnMemFsGet(fs, name, &data, &size)) return "<missing>";
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    // The kernel hands over a file it has opened itself.
    int32_t Probe(const char* name, FileInfoRecord* info) {
        int32_t handle = KrnMemFsOpenHandle(fs, name);
        InfoRequest request;
        KrnBuildInfoRequest(&request, handle, info, &settings);
        int32_t result = exports.info(&request);
        if (handle != -1) KrnMemFsCloseHandle(fs, handle);
        return result;
    }
    int32_t Load(const char* name, BitmapRecord* bitmap, PutRowFn putRow = nullptr,
                 uint32_t putRowContext = 0) {
        LoadRequest request;
        KrnBuildLoadRequest(&request, name, bitmap, &settings);
        if (putRow != nullptr) {
            request.putRow = putRow;
            request.putRowContext = putRowContext;
        }
        return exports.load(&request);
    }
    int32_t Save(const char* name, BitmapRecord* bitmap) {
        SaveRequest request;
        KrnBuildSaveRequest(&request, name, bitmap, &settings);
        return exports.save(&request);
    }
    // Probe, then a bitmap of the probed shape, then the load: what a host
    // does with a file it does not know yet. Null when either step fails.
    BitmapRecord* ProbeAndLoad(const char* name, int32_t* loadResult = nullptr) {
        FileInfoRecord info = {};
        if (Probe(name, &info) != FLT_SUCCESS) return nullptr;
        BitmapRecord* bitmap = KrnBitmapCreate(static_cast<uint32_t>(info.width), info.height,
                                               static_cast<uint32_t>(info.bitsPerPixel), 1);
        int32_t result = Load(name, bitmap);
        if (loadResult != nullptr) *loadResult = result;
        if (result != FLT_SUCCESS) {
            KrnBitmapDestroy(bitmap);
            return nullptr;
        }
        return bitmap;
    }
};

inline bool SameCounters(const KrnMemFsCounters& a, const KrnMemFsCounters& b) {
    return a.opens == b.opens && a.reads == b.reads && a.writes == b.writes && a.seeks == b.seeks &&
           a.closes == b.closes && a.bytesRead == b.bytesRead && a.bytesWritten == b.bytesWritten;
}

inline KrnMemFsCounters ScaledCounters(const KrnMemFsCounters& c, uint32_t n) {
    return {c.opens * n,  c.reads * n,     c.writes * n,      c.seeks * n,
            c.closes * n, c.bytesRead * n, c.bytesWritten * n};
}

inline std::string Describe(const KrnMemFsCounters& c) {
    char text[200];
    std::snprintf(
        text, sizeof text, "opens %u reads %u writes %u seeks %u closes %u read %llu written %llu",
        c.opens, c.reads, c.writes, c.seeks, c.closes, static_cast<unsigned long long>(c.bytesRead),
        static_cast<unsigned long long>(c.bytesWritten));
    return text;
}

// The kernel's own file operations and callbacks were not used at all.
inline bool NoKernelCalls(const KrnCounters& c) {
    return c.startup == 0 && c.getStateWord == 0 && c.setStateWord == 0 && c.setPalette == 0 &&
           c.getPalette == 0 && c.defaultOpen == 0 && c.defaultRead == 0 && c.defaultWrite == 0 &&
           c.defaultSeek == 0 && c.defaultClose == 0 && c.putRow == 0 && c.beginRows == 0 &&
           c.getRow == 0 && c.endRows == 0;
}

// Around a fault made on purpose, on the calling thread: valgrind does not
// report the bad access as an error. The leak checkers stay on: the module
// gives back what a faulted load held.
struct DeliberateFaultScope {
    DeliberateFaultScope() {
#if XPM_HAVE_VALGRIND
        VALGRIND_DISABLE_ERROR_REPORTING;
#endif
    }
    ~DeliberateFaultScope() {
#if XPM_HAVE_VALGRIND
        VALGRIND_ENABLE_ERROR_REPORTING;
#endif
    }
    DeliberateFaultScope(const DeliberateFaultScope&) = delete;
    DeliberateFaultScope& operator=(const DeliberateFaultScope&) = delete;
};

// Row callbacks that fault inside the host, as a broken host's would. The
// bad address and the divisor come from memory, so the compiler cannot see
// the fault coming and turn it into something else.
inline volatile uintptr_t faultAddress = 0;
inline volatile int32_t faultDivisor = 0;

extern "C" {
__attribute__((no_sanitize("undefined", "address"))) inline int32_t FLT_STDCALL
NullDereferencePutRow(uint32_t, BitmapRecord*, const uint8_t*, int32_t, int32_t, int32_t,
                      uint32_t) {
    return *reinterpret_cast<volatile int32_t*>(faultAddress);
}
__attribute__((no_sanitize("undefined"))) inline int32_t FLT_STDCALL DivideByZeroPutRow(
    uint32_t, BitmapRecord*, const uint8_t* row, int32_t, int32_t, int32_t, uint32_t) {
    return (row[0] + 1) / faultDivisor;
}
}
