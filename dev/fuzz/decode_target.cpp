#include "fuzz/decode_target.h"

#include <new>
#include <vector>

#include "tools/codecs/image_file.h"
#include "tools/codecs/image_header.h"
#include "tools/codecs/input_guess.h"
#include "tools/codecs/pixel_limit.h"

std::string FuzzDecodeInput(const uint8_t* data, size_t size, uint64_t maxPixels) {
    std::vector<uint8_t> bytes(data, data + size);
    const InputGuess guess = GuessInput(data, size < kGuessBytes ? size : kGuessBytes);
    if (guess.kind != InputKind::Decoder && !(guess.unknown && DecoderKnows(bytes))) return "";
    std::string error;
    RgbImage image;
    bool hasAlpha = false;
    bool decoded = false;
    try {
        decoded = DecodeImage(bytes, maxPixels, &image, &hasAlpha, &error);
    } catch (const std::bad_alloc&) {
        return "std::bad_alloc from a decode within the limit\n";
    }
    if (!decoded) return error.empty() ? "a failed decode without a message\n" : "";
    // The header the other paths read (the pixel limit, info) agrees.
    ImageHeader header;
    if (!ReadImageHeader(bytes, &header, &error)) return "a decoded image whose header fails\n";
    if (!WithinPixelLimit(bytes, maxPixels, &error)) return "a decode past the pixel limit\n";

    std::string problems;
    const uint64_t cells = static_cast<uint64_t>(image.width) * image.height;
    if (image.width != header.width || image.height != header.height) {
        problems += "the decoded size is not the header's\n";
    }
    if (cells * image.channels != image.pixels.size()) problems += "pixels of the wrong count\n";
    if (image.channels == 1) {
        for (uint8_t index : image.pixels) {
            if (static_cast<size_t>(index) * 4 + 4 > image.palette.size()) {
                problems += "an index past the palette\n";
                break;
            }
        }
    }
    if (!problems.empty()) return problems;

    const ImageFormat formats[] = {ImageFormat::Png, ImageFormat::Bmp, ImageFormat::Tga,
                                   ImageFormat::Jpeg};
    const ImageFormat format = formats[size > 0 ? data[size - 1] % 4 : 0];
    if (format != ImageFormat::Png) ExpandIndexed(&image);
    std::vector<uint8_t> out;
    // A refusal with a message is an answer (JPEG's sides stop at 65500).
    if (!EncodeImage(image, format, &out, &error)) {
        return error.empty() ? "a failed encode without a message\n" : "";
    }
    if (out.empty()) return "an encode of no bytes\n";
    return "";
}
