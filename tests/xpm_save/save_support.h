// What the save tests share: the module loaded once, kernel bitmaps that
// free themselves, and the three ways out of a save as text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "tests/support/module_path.h"

struct BitmapDeleter {
    void operator()(BitmapRecord* b) const { KrnBitmapDestroy(b); }
};
using Bitmap = std::unique_ptr<BitmapRecord, BitmapDeleter>;

// The module, loaded on first use for the whole program; null (with the
// reason) when it cannot be.
inline const KrnFilter* SaveFilter(std::string* why = nullptr) {
    static KrnFilter filter;
    static std::string error;
    static const bool loaded = [] {
        char text[512] = "";
        const bool ok = KrnLoadFilter(ModulePath().c_str(), &filter, text, sizeof text);
        error = text;
        return ok;
    }();
    if (why != nullptr) *why = ModulePath() + ": " + error;
    return loaded ? &filter : nullptr;
}

inline KrnXpmSaveOptions SaveOptions(uint32_t flags = 0, const uint8_t* none = nullptr) {
    KrnXpmSaveOptions options;
    KrnXpmSaveDefaults(&options);
    options.flags = flags;
    options.none = none;
    return options;
}

// KrnSaveMemory's text; empty, with the result, when it fails.
inline std::string SaveToMemory(BitmapRecord* bitmap, const char* fileName,
                                const KrnXpmSaveOptions* options, int32_t* result = nullptr) {
    SaveRequest request;
    KrnBuildSaveRequest(&request, fileName, bitmap, nullptr);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    const int32_t got = KrnSaveMemory(SaveFilter(), &request, options, &data, &size);
    if (result != nullptr) *result = got;
    std::string text;
    if (got == FLT_SUCCESS) text.assign(reinterpret_cast<const char*>(data), size);
    KrnFreeMemory(data);
    return text;
}

// What a save through in-memory files' hooks left at `fileName`: fltSave
// itself (options null) or KrnSaveXpm.
inline std::string SaveThroughHooks(BitmapRecord* bitmap, const char* fileName,
                                    const KrnXpmSaveOptions* options, int32_t* result = nullptr) {
    KrnMemFs* memory = KrnMemFsCreate();
    ThreadSettings settings;
    KrnInitSettings(&settings);
    KrnMemFsInstall(memory, &settings);
    SaveRequest request;
    KrnBuildSaveRequest(&request, fileName, bitmap, &settings);
    const int32_t got = options == nullptr ? SaveFilter()->save(&request)
                                           : KrnSaveXpm(SaveFilter(), &request, options);
    if (result != nullptr) *result = got;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    std::string text;
    if (KrnMemFsGet(memory, fileName, &data, &size))
        text.assign(reinterpret_cast<const char*>(data), size);
    KrnMemFsDestroy(memory);
    return text;
}

// A bitmap of the kernel's with every pixel from `paint` (x, y, the
// pixel's bytes).
template <class Paint>
Bitmap PaintBitmap(uint32_t width, int32_t height, uint32_t bitsPerPixel, Paint paint) {
    Bitmap bitmap(KrnBitmapCreate(width, height, bitsPerPixel, 1));
    for (int32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            paint(x, y, KrnBitmapRow(bitmap.get(), y) + x * (bitsPerPixel / 8));
    return bitmap;
}
