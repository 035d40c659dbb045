// PNG through libspng and zlib: files from anywhere are read with their
// header checked first and the pixel data bounded by what the header
// gives; palette images are read and written as palette and indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/codecs/image_file.h"

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false;
};

bool HasPngSignature(const uint8_t* bytes, size_t size);

// The header, through libspng's own checks; false with a message.
bool ReadPngHeader(const std::vector<uint8_t>& bytes, PngHeader* header, std::string* error);

// The bytes the header's rows take before filtering is undone: one filter
// byte per row, for each pass of an interlaced image.
uint64_t PngRawSize(const PngHeader& header);

// False with a message unless the IDAT stream inflates to PngRawSize: a
// small file must not make the tool inflate gigabytes, nor take memory for
// pixels that its data does not hold. Each IDAT's CRC is checked before it
// is inflated; the other chunks are the decoder's to judge.
bool PngDataWithinBound(const std::vector<uint8_t>& bytes, const PngHeader& header,
                        std::string* error);

// A palette PNG as indices (channels 1) with its palette; any other as RGBA
// (channels 4). `hasAlpha`: some pixel is less than opaque.
bool DecodePng(const std::vector<uint8_t>& bytes, RgbImage* image, bool* hasAlpha,
               std::string* error);

// Indices (channels 1) as a palette PNG of 1, 2, 4 or 8 bits by the colour
// count, with tRNS where an entry is less than opaque; RGB or RGBA as such.
bool EncodePng(const RgbImage& image, std::vector<uint8_t>* bytes, std::string* error);
