// Images other than XPM: PNG through libspng (tools/codecs/png_file.h), JPEG
// through libjpeg-turbo (tools/codecs/jpeg_file.h), GIF's first frame through
// giflib (tools/codecs/gif_file.h), binary PNM here (tools/codecs/pnm_file.h); BMP and TGA
// read through stb once their headers pass tools/codecs/image_header.h, and
// written through it. Pixels travel as 8-bit rows, top row first,
// with no padding: RGB, RGBA, or palette indices with their palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/codecs/formats.h"

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 3;  // 3: R,G,B; 4: R,G,B,A; 1: an index into the palette
    std::vector<uint8_t> pixels;
    // With channels 1: R,G,B,A per entry, at least one entry past every index.
    std::vector<uint8_t> palette;
};

constexpr int kDefaultJpegQuality = 90;

// Decodes a PNG as tools/codecs/png_file.h does (a palette one as indices), any
// other format into RGBA (channels = 4), and says whether any pixel is less
// than opaque. The header is read once: a file that declares more than
// `maxPixels` pixels (0: no limit, tools/codecs/pixel_limit.h) is refused
// before any pixel is decoded. False with a message on a bad file, or one
// whose decoder asks for more than DecodeBudget.
bool DecodeImage(const std::vector<uint8_t>& bytes, uint64_t maxPixels, RgbImage* image,
                 bool* hasAlpha, std::string* error);
struct ImageHeader;
// The most a decode of this header may allocate through the decoders'
// allocators (tools/codecs/stb_memory.h) and libjpeg's whole-image buffers: its
// RGBA pixels, the decoder's own copy of them and a small overhead.
uint64_t DecodeBudget(const ImageHeader& header);

// Encodes RGB, RGBA or indices through the format's codec (formats.h;
// quality 1 to 100 for JPEG). Only PNG keeps the indices as such.
bool EncodeImage(const RgbImage& image, ImageFormat format, std::vector<uint8_t>* bytes,
                 std::string* error, int jpegQuality = kDefaultJpegQuality);

// The codecs of formats.h's rows.
bool EncodePngImage(const RgbImage& image, int quality, std::vector<uint8_t>* bytes,
                    std::string* error);
bool EncodeBmp(const RgbImage& image, int quality, std::vector<uint8_t>* bytes, std::string* error);
bool EncodeTga(const RgbImage& image, int quality, std::vector<uint8_t>* bytes, std::string* error);
bool EncodeJpegImage(const RgbImage& image, int quality, std::vector<uint8_t>* bytes,
                     std::string* error);

// Indices as RGBA (channels 4); other images unchanged.
void ExpandIndexed(RgbImage* image);
