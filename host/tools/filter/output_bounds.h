// What an output may be, held before a byte of it is allocated: the side
// its format can write (and, for XPM, the loader read back), --max-pixels,
// the memory that its pixels take, and for XPM the bitmap the tool reads
// back. A resize's result and every image handed to an encoder pass here,
// sizes in 64 bits: an input's side derived through "Wx" or "xH" has no
// bound of its own.
#pragma once

#include <cstdint>
#include <string>

#include "tools/codecs/formats.h"

// The most bytes of pixels the tool holds for an output: within a 32-bit
// process's vectors (and stb's int sizes), with room to spare.
constexpr uint64_t kMaxOutputBytes = 1ull << 30;

struct OutputBounds {
    ImageFormat format = ImageFormat::Unknown;
    uint64_t maxSide = 0;    // of the format
    uint64_t maxPixels = 0;  // --max-pixels; 0: none
    // XPM: bytes a pixel of the bitmap the output loads back into (1 for a
    // palette XPM, 4 for the byte-code layout at its widest); 0 otherwise.
    uint32_t readBackBytes = 0;
};

// The widest and tallest image each output format writes: PNG and BMP
// 2^31 - 1, TGA 65535 (16-bit sides), JPEG 65500 (libjpeg's limit), XPM
// 32767 (what the loader reads back).
uint64_t MaxOutputSide(ImageFormat format);

OutputBounds BoundsFor(ImageFormat format, uint64_t maxPixels, bool byteCode);

// False, with a message that gives the sizes, when width x height passes
// one of the bounds; an empty size passes.
bool FitsOutput(const OutputBounds& bounds, uint64_t width, uint64_t height, std::string* error);
