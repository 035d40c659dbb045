// Binary PGM (P5) and PPM (P6), read here: the format is a text header and
// raw samples, so checking it is all there is to decoding it. Samples of
// 16 bits (a maximum above 255) are read as such and scaled to 8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/codecs/image_file.h"

struct PnmHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;  // 1 (P5) or 3 (P6)
    uint32_t maxval = 0;    // 1 to 65535; above 255 a sample takes two bytes
    size_t dataOffset = 0;
};

// False with a message on a header that is not P5 or P6, a zero side, a
// maximum out of range, or pixel data shorter than the header says.
bool ReadPnmHeader(const std::vector<uint8_t>& bytes, PnmHeader* header, std::string* error);

// Into RGBA (channels 4), each sample scaled from 0..maxval to 0..255.
bool DecodePnm(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* error);
