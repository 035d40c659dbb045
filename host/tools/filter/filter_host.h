// The tool's side of the module: loading it and driving its three exports
// with the kernel's requests and bitmaps. What the result codes mean comes
// from the kernel's message table (kernel/messages.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tools/io/input_file.h"

// The largest bitmap the tool loads: one larger would not fit the address
// space of a 32-bit host next to its conversions.
constexpr uint64_t kMaxBitmapBytes = 256u << 20;

bool LoadModule(const std::string& path, KrnFilter* filter, std::string* error);

struct BitmapDeleter {
    void operator()(BitmapRecord* bitmap) const { KrnBitmapDestroy(bitmap); }
};
using BitmapPtr = std::unique_ptr<BitmapRecord, BitmapDeleter>;

struct XpmInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t imageSize = 0;
};

// What the module makes of an input as XPM.
enum class XpmVerdict {
    Xpm,         // `info` filled
    Refused,     // XPM, but with a values line outside what the loader reads
    NotXpm,      // no signature or no values line
    Unreadable,  // the tool could not read it (in->failure says why)
};

// fltInfo on a handle that the tool's read hooks give for the input. The
// verdict on a values line outside what the loader reads is the loader's,
// so that info and convert agree: this module's probe refuses such a line
// itself; after a probe that does not check (a module given with
// --module) that passed a side outside 1 to FLT_MAX_SIDE or called a line
// "not XPM", a load of the bytes the probe read says it, and the load
// says the rest.
XpmVerdict ProbeXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                    XpmInfo* info, std::string* error);
// What a load gives: the bitmap and what the file says beyond its pixels
// (its None lines, hotspot, extensions and name), from the kernel's load.
class LoadedXpm {
   public:
    LoadedXpm() = default;
    ~LoadedXpm() { KrnXpmImageFree(&image_); }
    LoadedXpm(const LoadedXpm&) = delete;
    LoadedXpm& operator=(const LoadedXpm&) = delete;
    KrnXpmImage* get() { return &image_; }
    const KrnXpmImage& operator*() const { return image_; }
    const KrnXpmImage* operator->() const { return &image_; }
    // The bitmap, handed over: the rest stays for the save.
    BitmapPtr TakeBitmap() {
        BitmapPtr bitmap(image_.bitmap);
        image_.bitmap = nullptr;
        return bitmap;
    }

   private:
    KrnXpmImage image_{};
};

// Probe, then the kernel's load of the same bytes into a fresh top-down
// bitmap of the probed shape; the input is opened and read once, through
// the tool's read hooks. A load that stops short says where (the row, and
// the line and column of the last byte the loader read), or that the file
// ended. A probed size of more than `maxPixels` (0: no limit) is refused
// before the load. The input is closed at the end.
bool LoadXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
             LoadedXpm* loaded, std::string* error, uint64_t maxPixels = 0);
// The same with each row dropped as it comes: whether the whole file
// loads, in the memory of one row.
bool VerifyXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
               XpmInfo* info, std::string* error);
// How an XPM is written: the kernel's portable form unless `moduleText`
// (--byte-code); `none` marks the palette indices written as None (they
// share one line); the hotspot and extensions of a loaded XPM kept.
struct XpmWriting {
    bool moduleText = false;
    bool constArray = false;  // static const char *
    std::string name;         // the array's name; empty: from the output's name
    std::vector<bool> none;
    uint32_t alphaThreshold = 128;      // a 32-bit bitmap's alpha below it is None
    const KrnXpmImage* from = nullptr;  // hotspot and extensions to keep
    // An output that is a FIFO with no reader is waited on, or with this
    // false refused (OutputFile).
    bool waitForReader = true;
};
// The kernel's save into `outPath`, through a temporary file that only
// takes the real name once everything is written.
bool SaveXpm(const KrnFilter& filter, const ThreadSettings* settings, BitmapRecord* bitmap,
             const std::string& outPath, uint64_t* bytesWritten, std::string* error,
             const XpmWriting& how);

// The array name the written XPM declares: the output file's base name
// without its extension, made into a C and C++ identifier by the kernel.
std::string ArrayNameFor(const std::string& outPath);

// The colour the loader gives `None`, the XPM word for a transparent pixel.
constexpr uint8_t kNoneColour[3] = {FLT_NONE_RED, FLT_NONE_GREEN, FLT_NONE_BLUE};
