// One conversion between XPM (through the module), PNG and BMP.
//
// Pixel formats of the kernel bitmaps the tool makes and reads, row 0 on top:
//   8 bits: one palette index per pixel, palette entries blue, green, red, 0;
//  16 bits: a little-endian word, 5 bits each of red, green, blue from the
//           top (bit 15 unused), as in a Windows 16-bit DIB;
//  24 bits: blue, green, red;
//  32 bits: blue, green, red, alpha. A bitmap whose alpha bytes are all 0
//           is taken as opaque (the fourth byte unused).
#pragma once

#include <cstdint>
#include <string>

#include "kernel/kernel.h"
#include "tools/filter_host.h"
#include "tools/image_file.h"

struct ConvertStats {
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
};

bool ConvertFile(const KrnFilter& filter, ThreadSettings* settings, const std::string& input,
                 const std::string& output, ImageFormat outputFormat, ConvertStats* stats,
                 std::string* error);

// The bitmap's pixels as RGB, or RGBA when it carries alpha.
bool BitmapToImage(BitmapRecord* bitmap, RgbImage* image, std::string* error);
// An RGBA image as a bitmap: at most 256 distinct colours and no alpha give
// an 8-bit palette bitmap, more colours 24 bits, any alpha 32 bits.
bool ImageToBitmap(const RgbImage& image, bool hasAlpha, BitmapPtr* bitmap, std::string* error);
