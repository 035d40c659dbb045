// Images other than XPM, through stb: PNG, BMP, JPEG, GIF (first frame),
// TGA and binary PNM are read; PNG and BMP are written. Pixels travel as
// 8-bit RGB or RGBA rows, top row first, with no padding.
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
enum class ImageFormat { Unknown, Xpm, Png, Bmp };

// By extension: "png", "bmp", "xpm" (any case).
ImageFormat FormatFromName(const std::string& path);
const char* FormatExtension(ImageFormat format);

// What an input's first bytes say it is.
enum class InputKind {
    Module,       // no signature the tool knows: XPM or not, the module judges
    Decoder,      // one that stb reads
    Unsupported,  // an image or file format that the tool does not read
};
struct InputGuess {
    InputKind kind = InputKind::Module;
    const char* what = "";  // "a TIFF image", "a PNG image", ...
    bool unknown = false;   // binary without a known signature: a TGA, or not
};
// At least the first 16 bytes, when the file has them.
InputGuess GuessInput(const uint8_t* head, size_t size);
constexpr size_t kGuessBytes = 16;

// Decodes any format stb reads into RGBA (channels = 4), and says whether
// any pixel is less than opaque. False with a message on a bad file.
bool DecodeImage(const std::vector<uint8_t>& bytes, RgbImage* image, bool* hasAlpha,
                 std::string* error);
// Whether stb takes these bytes for one of its formats (TGA has no
// signature of its own).
bool DecoderKnows(const std::vector<uint8_t>& bytes);
// Encodes RGB or RGBA as PNG or BMP.
bool EncodeImage(const RgbImage& image, ImageFormat format, std::vector<uint8_t>* bytes,
                 std::string* error);
