// PNG through libspng and zlib: files from anywhere are read with their
// header checked first and the pixel data bounded by what the header
// gives; palette images are read and written as palette and indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The header alone, through libspng's own checks; false with a message.
bool ReadPngHeader(const std::vector<uint8_t>& bytes, PngHeader* header, std::string* error);

// One decode, on one libspng context from the header to the pixels. It
// reads `bytes` in place, passing over the ancillary chunks the tool does
// not use and checking each chunk's CRC before libspng sees its data.
class PngDecoder {
   public:
    explicit PngDecoder(const std::vector<uint8_t>& bytes);
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // The header; false with a message.
    bool ReadHeader(PngHeader* header, std::string* error);
    // After ReadHeader: a palette PNG as indices (channels 1) with its
    // palette, any other as RGBA (channels 4). `hasAlpha`: some pixel is
    // less than opaque. False with a message.
    bool Decode(RgbImage* image, bool* hasAlpha, std::string* error);

   private:
    struct State;
    std::unique_ptr<State> state_;
};

// Indices (channels 1) as a palette PNG of 1, 2, 4 or 8 bits by the colour
// count, with tRNS where an entry is less than opaque; RGB or RGBA as such.
bool EncodePng(const RgbImage& image, std::vector<uint8_t>* bytes, std::string* error);
