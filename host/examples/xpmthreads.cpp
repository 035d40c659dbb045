// A threaded host: several threads load, save and load again at once
// through one loaded module. Each call takes its hooks from the request it
// is given, so threads share nothing but the module and the kernel; each
// thread here turns every input into portable XPM in memory, loads that
// text back from memory and checks that the pixels came back unchanged.
//
//   xpmthreads MODULE THREADS INPUT.xpm...
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/messages.h"

namespace {

// The pixels of two bitmaps of one depth, row by row, and their palettes.
bool SamePixels(BitmapRecord* a, BitmapRecord* b) {
    if (a->width != b->width || a->height != b->height || a->bitsPerPixel != b->bitsPerPixel)
        return false;
    if (a->bitsPerPixel != 8) {
        for (int32_t y = 0; y < a->height; ++y)
            if (std::memcmp(KrnBitmapRow(a, y), KrnBitmapRow(b, y), KrnBitmapRowBytes(a)) != 0)
                return false;
        return true;
    }
    // The portable form may write fewer lines (None lines share one), so
    // the indices may differ: the colours they stand for must agree.
    uint32_t countA = 0, countB = 0;
    const uint8_t* paletteA = KrnBitmapPalette(a, &countA);
    const uint8_t* paletteB = KrnBitmapPalette(b, &countB);
    for (int32_t y = 0; y < a->height; ++y) {
        const uint8_t* row = KrnBitmapRow(a, y);
        const uint8_t* other = KrnBitmapRow(b, y);
        for (uint32_t x = 0; x < a->width; ++x) {
            if (row[x] >= countA || other[x] >= countB) return false;
            if (std::memcmp(paletteA + row[x] * 4, paletteB + other[x] * 4, 3) != 0) return false;
        }
    }
    return true;
}

// One file: 0 when it went round unchanged, else a message is printed.
int RoundTrip(const KrnFilter* filter, const char* path) {
    KrnXpmImage first = {};
    KrnXpmImage second = {};
    uint8_t* text = nullptr;
    uint32_t size = 0;
    int failed = 1;
    int32_t result = KrnLoadFile(filter, path, nullptr, &first);
    if (result != FLT_SUCCESS) {
        std::fprintf(stderr, "%s: %s (%d)\n", path, KrnResultMessage(kKrnLoad, result),
                     (int)result);
    } else {
        KrnXpmSaveOptions options;
        KrnXpmSaveDefaults(&options);
        options.none = first.layout == KRN_XPM_PALETTE ? first.none : nullptr;
        SaveRequest request;
        KrnBuildSaveRequest(&request, path, first.bitmap, nullptr);
        result = KrnSaveMemory(filter, &request, &options, &text, &size);
        if (result != FLT_SUCCESS) {
            std::fprintf(stderr, "%s: save: %s (%d)\n", path,
                         KrnSaveResultMessage(result, first.bitmap), (int)result);
        } else if ((result = KrnLoadMemory(filter, text, size, path, nullptr, &second)) !=
                   FLT_SUCCESS) {
            std::fprintf(stderr, "%s: load from memory: %s (%d)\n", path,
                         KrnResultMessage(kKrnLoad, result), (int)result);
        } else if (second.noneCount != (first.noneCount > 0 ? 1u : 0u) &&
                   first.layout == KRN_XPM_PALETTE) {
            std::fprintf(stderr, "%s: %u None lines came back as %u\n", path, first.noneCount,
                         second.noneCount);
        } else if (first.bitmap->bitsPerPixel == second.bitmap->bitsPerPixel &&
                   !SamePixels(first.bitmap, second.bitmap)) {
            std::fprintf(stderr, "%s: other pixels after the round trip\n", path);
        } else {
            failed = 0;
        }
    }
    KrnFreeMemory(text);
    KrnXpmImageFree(&second);
    KrnXpmImageFree(&first);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODULE THREADS INPUT.xpm...\n", argv[0]);
        return 2;
    }
    KrnFilter filter;
    char why[256] = "";
    if (!KrnLoadFilter(argv[1], &filter, why, sizeof why)) {
        std::fprintf(stderr, "%s\n", why);
        return 1;
    }
    const int threads = std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 1;
    const std::vector<const char*> inputs(argv + 3, argv + argc);
    // Every thread takes every file, each starting at another one, so that
    // the same file is loaded on several threads at once.
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (size_t i = 0; i < inputs.size(); ++i)
                failures +=
                    RoundTrip(&filter, inputs[(i + static_cast<size_t>(t)) % inputs.size()]);
        });
    }
    for (std::thread& thread : pool) thread.join();
    KrnUnloadFilter(&filter);
    std::printf("%d threads, %zu files each: %d failed\n", threads, inputs.size(), failures.load());
    return failures.load() == 0 ? 0 : 1;
}
