// A bound on the pixels of a decoded image, checked from the file's header
// before any pixel is decoded (an XPM's values line before its load): a
// few hundred KB of PNG can declare gigabytes of pixels. The default is
// what every output path converts on both targets: a conversion holds up
// to 8 bytes a pixel (RGBA and a 32-bit bitmap or BMP; a progressive
// JPEG's coefficients and its RGBA 10), so 100 megapixels stay within
// 1 GiB, and within the 2 GB address space of the 32-bit Windows program,
// where 121 megapixels converted to every format and 144 did not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kDefaultMaxPixels = 100000000;  // 10,000 x 10,000

// False with a message when the header cannot be read, or declares more
// than `maxPixels` pixels (0: no limit).
bool WithinPixelLimit(const std::vector<uint8_t>& bytes, uint64_t maxPixels, std::string* error);
// The same for a size known otherwise (an XPM's values line, as probed).
bool WithinPixelCount(uint32_t width, uint32_t height, uint64_t maxPixels, std::string* error);

// --max-pixels N: a plain decimal number.
bool ParseMaxPixels(const std::string& text, uint64_t* maxPixels);
