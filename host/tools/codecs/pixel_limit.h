// A bound on the pixels of a decoded image, checked from the file's header
// before any pixel is decoded: a few hundred KB of PNG can declare
// gigabytes of pixels. The default is twice the level at which common
// image libraries start to warn; XPM inputs keep the loader's own limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kDefaultMaxPixels = 178956970;  // 13,377 x 13,377

// False with a message when the header cannot be read, or declares more
// than `maxPixels` pixels (0: no limit).
bool WithinPixelLimit(const std::vector<uint8_t>& bytes, uint64_t maxPixels, std::string* error);
// The same for a size known otherwise (an XPM's values line, as probed).
bool WithinPixelCount(uint32_t width, uint32_t height, uint64_t maxPixels, std::string* error);

// --max-pixels N: a plain decimal number.
bool ParseMaxPixels(const std::string& text, uint64_t* maxPixels);
