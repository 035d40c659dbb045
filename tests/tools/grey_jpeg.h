// Progressive grey JPEG files written by libjpeg-turbo itself, for the
// tests of the JPEG decoder's bounds.
#pragma once

#include <cstdint>
#include <vector>

// With libjpeg's own scan script, or with 631 scans (each AC coefficient
// alone, refined bit by bit), past the decoder's bound of 500.
std::vector<uint8_t> GreyProgressiveJpeg(int width, int height, bool manyScans);
