// PNG and BMP files, through stb. Pixels travel as 8-bit RGB or RGBA rows,
// top row first, with no padding.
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

enum class ImageFormat { Unknown, Xpm, Png, Bmp };

// By extension: "png", "bmp", "xpm" (any case).
ImageFormat FormatFromName(const std::string& path);
const char* FormatExtension(ImageFormat format);
// By the first bytes of a file: PNG and BMP signatures; anything else is
// left to the XPM module to judge.
ImageFormat SniffFormat(const uint8_t* head, size_t size);

// Decodes PNG or BMP bytes into RGBA (channels = 4), and says whether any
// pixel is less than opaque. False with a message on a bad file.
bool DecodeImage(const std::vector<uint8_t>& bytes, RgbImage* image, bool* hasAlpha,
                 std::string* error);
// Encodes RGB or RGBA as PNG or BMP.
bool EncodeImage(const RgbImage& image, ImageFormat format, std::vector<uint8_t>* bytes,
                 std::string* error);

// The first `count` bytes of a file (fewer when it is shorter).
bool ReadFileHead(const std::string& path, size_t count, std::vector<uint8_t>* bytes);
// Reads a whole file (at most `limit` bytes).
bool ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes,
                   std::string* error);
