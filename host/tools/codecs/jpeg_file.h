// JPEG through libjpeg-turbo, read and written. Its errors come back as
// messages (the error manager jumps back here; the library never exits),
// its warnings of damaged data too, and a reader stops after kMaxJpegScans
// scans: a progressive file can hold thousands, each a pass over the whole
// image, in a few bytes each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/codecs/image_file.h"

// TurboJPEG's bound too; real files have at most a few dozen.
constexpr int kMaxJpegScans = 500;

// The most block passes the scans of one file may make together (the sum,
// over its scans, of the blocks of the components in each): a progressive
// file's work is its scans times its blocks, so a few hundred scans of a
// few bytes each over a large image cost minutes; 2^28 passes take about
// 4 s. Ordinary progressive files need about ten passes over each block.
constexpr uint64_t kMaxJpegBlockPasses = 1ull << 28;

// The scans and block passes a JPEG file's markers ask for, counted from
// its frame and scan headers without decoding anything.
struct JpegScanWork {
    uint32_t scans = 0;
    uint64_t blockPasses = 0;
};
JpegScanWork CountJpegScanWork(const std::vector<uint8_t>& bytes);

struct JpegHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;  // 1 grey, 3 colour, 4 CMYK
    bool progressive = false;
};

bool ReadJpegHeader(const std::vector<uint8_t>& bytes, JpegHeader* header, std::string* error);

// Into RGBA (channels 4); a file past kMaxJpegBlockPasses is refused
// before it is decoded. `maxMemory`: the most the library may take for
// its whole-image buffers (those of a progressive file), 0 for its default.
bool DecodeJpeg(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* error,
                uint64_t maxMemory = 0);

// RGB or RGBA (alpha dropped), quality 1 to 100; Huffman tables optimised
// up to kJpegOptimisedPixels.
constexpr uint64_t kJpegOptimisedPixels = 16u << 20;
bool EncodeJpeg(const RgbImage& image, int quality, std::vector<uint8_t>* bytes,
                std::string* error);
