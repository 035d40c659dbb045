// One conversion between XPM (through the module) and the image formats
// of tools/codecs/image_file.h.
//
// Pixel formats of the kernel bitmaps the tool makes and reads, row 0 on top:
//   8 bits: one palette index per pixel, palette entries blue, green, red, 0;
//  16 bits: a little-endian word, 5 bits each of red, green, blue from the
//           top (bit 15 unused), as in a Windows 16-bit DIB;
//  24 bits: blue, green, red;
//  32 bits: blue, green, red, alpha. A bitmap whose alpha bytes are all 0
//           is taken as opaque (the fourth byte unused); so a fully
//           transparent image is written with the first pixel's alpha 1,
//           and a bitmap whose only alpha byte that is not 0 is that 1 is
//           read as fully transparent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tools/codecs/image_file.h"
#include "tools/codecs/pixel_limit.h"
#include "tools/codecs/svg_file.h"
#include "tools/filter/filter_host.h"
#include "tools/filter/resize.h"
#include "tools/io/input_file.h"

struct ConvertOptions {
    // --transparent: pixels of this colour are the transparent ones.
    bool transparent = false;
    uint8_t key[3] = {0, 0, 0};              // red, green, blue
    bool force = false;                      // convert a file onto itself
    uint64_t maxPixels = kDefaultMaxPixels;  // of a decoded input; 0: no limit
    int jpegQuality = kDefaultJpegQuality;
    // To XPM: alpha below the threshold is None; at most `colours` colour
    // lines (None among them), reduced through libimagequant past that.
    uint32_t alphaThreshold = 128;
    uint32_t colours = 256;
    bool allColours = false;  // --colors all: every colour, in more characters per pixel
    bool byteCode = false;    // every colour and alpha level, in the module's byte-code layout
    bool constArray = false;  // --const: static const char *
    std::string name;         // --name: the array's name; empty: from the output's name
    // XPM to PNG, BMP or TGA: None pixels keep the loader's opaque colour.
    bool opaqueNone = false;
    ResizeRequest resize;                            // --size, --resize
    uint32_t renderSeconds = kDefaultRenderSeconds;  // an SVG's, to read and draw it
};

struct ConvertStats {
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    // An XPM with None pixels went to a format that has no transparency
    // (`dropsAlpha`), titled `outputTitle`.
    bool noneMadeOpaque = false;
    bool dropsAlpha = false;
    std::string outputTitle;
    // Why the XPM written is in the byte-code layout; "" for a palette XPM.
    std::string byteCodeReason;
    // The picture's colours were reduced to a palette of `coloursAfter`.
    bool reduced = false;
    uint64_t coloursBefore = 0;
    uint32_t coloursAfter = 0;
};

struct ConvertFailure {
    std::string file;  // the input, or the output for a failure to write it
    std::string text;
};

// One output of a conversion, and how it went.
struct ConvertTarget {
    std::string output;  // "-" for standard output
    // A FIFO with no reader as the output: waited on (IN OUT, as a shell
    // does), or failed at once (a batch, which goes on).
    bool waitForReader = true;
    bool ok = false;
    ConvertStats stats;
    ConvertFailure failure;
};

// Converts the input into every target: several names of one file are
// read and decoded once and written to each. A target that is the input
// itself fails unless options.force.
void ConvertInput(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                  std::vector<ConvertTarget>* targets, ImageFormat outputFormat,
                  const ConvertOptions& options);

// "#rrggbb" or "none" (the None colour); false for anything else.
bool ParseColour(const std::string& text, uint8_t rgb[3]);

// The bitmap's pixels as RGB, or RGBA when it carries alpha.
bool BitmapToImage(BitmapRecord* bitmap, RgbImage* image, std::string* error);
// An RGBA image as a bitmap: at most 256 distinct colours and no alpha give
// an 8-bit palette bitmap, more colours 24 bits, any alpha 32 bits.
bool ImageToBitmap(const RgbImage& image, bool hasAlpha, BitmapPtr* bitmap, std::string* error);
// An 8-bit bitmap as indices and its palette (all opaque), and back.
bool BitmapToIndexed(BitmapRecord* bitmap, RgbImage* image, std::string* error);
bool IndexedToBitmap(const RgbImage& image, BitmapPtr* bitmap, std::string* error);
