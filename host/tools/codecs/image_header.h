// An image's size from its header, checked before any pixel is decoded:
// the pixel limit and the memory budget are taken from it, and a header
// that cannot be right (a zero side, pixel data shorter than it says) is
// refused here rather than left to a decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageHeader {
    const char* format = "";  // "png", "bmp", "jpeg", "gif", "tga", "pnm"
    uint32_t width = 0;
    uint32_t height = 0;    // a top-down BMP's too: always positive
    uint32_t channels = 0;  // of the file's pixels, 1 to 4
};

// False with a message ("cannot decode the image: ...") for bytes of no
// format the tool reads, or a header that cannot be right.
bool ReadImageHeader(const std::vector<uint8_t>& bytes, ImageHeader* header, std::string* error);
