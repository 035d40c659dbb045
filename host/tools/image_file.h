// Images other than XPM, through stb: PNG, BMP, JPEG, GIF (first frame),
// TGA and binary PNM are read; PNG, BMP, TGA and JPEG are written. Pixels
// travel as 8-bit RGB or RGBA rows, top row first, with no padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 3;  // 3: R,G,B; 4: R,G,B,A
    std::vector<uint8_t> pixels;
};

// Output formats.
enum class ImageFormat { Unknown, Xpm, Png, Bmp, Tga, Jpeg };
constexpr int kDefaultJpegQuality = 90;

// By extension: "png", "bmp", "xpm", "tga", "jpg" or "jpeg" (any case).
ImageFormat FormatFromName(const std::string& path);
const char* FormatExtension(ImageFormat format);

// Decodes any format stb reads into RGBA (channels = 4), and says whether
// any pixel is less than opaque. False with a message on a bad file.
bool DecodeImage(const std::vector<uint8_t>& bytes, RgbImage* image, bool* hasAlpha,
                 std::string* error);
// Encodes RGB or RGBA as PNG, BMP, TGA or JPEG (which drops alpha; quality
// 1 to 100).
bool EncodeImage(const RgbImage& image, ImageFormat format, std::vector<uint8_t>* bytes,
                 std::string* error, int jpegQuality = kDefaultJpegQuality);
