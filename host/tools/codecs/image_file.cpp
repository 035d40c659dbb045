#include "tools/codecs/image_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "stb/stb_image.h"
#include "stb/stb_image_write.h"
#include "tools/codecs/alloc_knob.h"
#include "tools/codecs/gif_file.h"
#include "tools/codecs/image_header.h"
#include "tools/codecs/input_guess.h"
#include "tools/codecs/jpeg_file.h"
#include "tools/codecs/palette_fill.h"
#include "tools/codecs/pixel_limit.h"
#include "tools/codecs/png_file.h"
#include "tools/codecs/pnm_file.h"
#include "tools/codecs/stb_memory.h"
#include "tools/io/host_os.h"

namespace {

const char kOverBudget[] =
    "cannot decode the image: it needs more memory than its size in pixels allows";

// Mirrors each row of RGBA pixels.
void MirrorRows(uint8_t* rgba, size_t width, size_t height) {
    for (size_t y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(rgba + y * width * 4);
        std::reverse(row, row + width);
    }
}

// BMP and TGA through stb, once their headers have passed the checks; a
// palette filled first (tools/codecs/palette_fill.h).
bool DecodeWithStb(const std::vector<uint8_t>& file, const std::string& format, RgbImage* image,
                   std::string* error) {
    std::vector<uint8_t> filled;
    const bool refilled =
        format == "bmp" ? FillBmpPalette(file, &filled) : FillTgaColourMap(file, &filled);
    const std::vector<uint8_t>& bytes = refilled ? filled : file;
    int w = 0, h = 0, comp = 0;
    StbAllocWatch watch(InjectedAllocFailure(AllocPoint::Decode));
    std::unique_ptr<stbi_uc, void (*)(void*)> data(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4),
        stbi_image_free);
    if (!data && watch.RanOut()) {
        *error = "not enough memory to decode the image";
        return false;
    }
    if (!data) {
        const char* why = stbi_failure_reason();
        *error = std::string("cannot decode the image: ") + (why ? why : "unknown reason");
        return false;
    }
    image->width = static_cast<uint32_t>(w);
    image->height = static_cast<uint32_t>(h);
    image->channels = 4;
    image->palette.clear();
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (format == "tga" && TgaRightToLeft(file)) MirrorRows(data.get(), w, h);
    ThrowIfInjected(AllocPoint::Pixels);
    image->pixels.assign(data.get(), data.get() + n);
    return true;
}

// A PNG on one libspng context: its header, the limit and the budget
// from it, then its pixels.
bool DecodePngImage(const std::vector<uint8_t>& bytes, uint64_t maxPixels, RgbImage* image,
                    bool* hasAlpha, std::string* error) {
    PngDecoder png(bytes);
    PngHeader header;
    if (!png.ReadHeader(&header, error)) return false;
    if (!WithinPixelCount(header.width, header.height, maxPixels, error)) return false;
    ImageHeader sized;
    sized.width = header.width;
    sized.height = header.height;
    sized.channels = 4;
    AllocBudget scope(DecodeBudget(sized));
    if (png.Decode(image, hasAlpha, error)) return true;
    if (scope.Exceeded()) *error = kOverBudget;
    // libspng's words for a cut file name a chunk; the cut is the news.
    const char* cut = PngCutShort(bytes);
    if (cut[0] != 0) *error = std::string("cannot decode the image: ") + cut;
    return false;
}

}  // namespace

uint64_t DecodeBudget(const ImageHeader& header) {
    // RGBA out, and the decoder's own copy of the file's pixels: a byte a
    // channel (stb), or a 16-bit coefficient a channel of a progressive
    // JPEG, padded to its 16-pixel blocks; then tables, rows and windows.
    const uint64_t w = header.width + 16ull, h = header.height + 16ull;
    return w * h * (4 + 2 * static_cast<uint64_t>(header.channels)) + (4u << 20);
}

bool DecodeImage(const std::vector<uint8_t>& bytes, uint64_t maxPixels, RgbImage* image,
                 bool* hasAlpha, std::string* error) {
    if (bytes.size() > 0x7FFFFFFF) {
        *error = "the file is too large";
        return false;
    }
    if (HasPngSignature(bytes.data(), bytes.size()))
        return DecodePngImage(bytes, maxPixels, image, hasAlpha, error);
    ImageHeader header;
    if (!ReadImageHeader(bytes, &header, error)) return false;
    if (!WithinPixelCount(header.width, header.height, maxPixels, error)) return false;
    const std::string format = header.format;
    const uint64_t budget = DecodeBudget(header);
    AllocBudget scope(budget);
    bool ok = false;
    if (format == "pnm") {
        ok = DecodePnm(bytes, image, error);
    } else if (format == "jpeg") {
        ok = DecodeJpeg(bytes, image, error, budget);
    } else if (format == "gif") {
        ok = DecodeGif(bytes, image, error);
    } else {
        ok = DecodeWithStb(bytes, format, image, error);
    }
    if (!ok) {
        if (scope.Exceeded()) *error = kOverBudget;
        return false;
    }
    bool alpha = false;
    if (header.channels == 2 || header.channels == 4) {
        for (size_t i = 3; i < image->pixels.size() && !alpha; i += 4)
            alpha = image->pixels[i] != 255;
    }
    *hasAlpha = alpha;
    return true;
}

namespace {
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}
}  // namespace

bool EncodeImage(const RgbImage& image, ImageFormat format, std::vector<uint8_t>* bytes,
                 std::string* error, int jpegQuality) {
    bytes->clear();
    const EncodeFn encode = RowOf(format).encode;
    if (!encode) {
        *error = "cannot encode the image";
        return false;
    }
    if (format == ImageFormat::Png || image.channels != 1) {
        return encode(image, jpegQuality, bytes, error);
    }
    RgbImage expanded = image;
    ExpandIndexed(&expanded);
    return encode(expanded, jpegQuality, bytes, error);
}

bool EncodePngImage(const RgbImage& image, int, std::vector<uint8_t>* bytes, std::string* error) {
    return EncodePng(image, bytes, error);
}

bool EncodeJpegImage(const RgbImage& image, int quality, std::vector<uint8_t>* bytes,
                     std::string* error) {
    if (InjectedAllocFailure(AllocPoint::Encode)) {
        *error = "not enough memory to encode the image";
        return false;
    }
    return EncodeJpeg(image, quality, bytes, error);
}

namespace {
// BMP and TGA through stb's writer.
using StbWrite = int (*)(stbi_write_func*, void*, int, int, int, const void*);
bool EncodeWithStb(StbWrite write, const RgbImage& image, size_t expected,
                   std::vector<uint8_t>* bytes, std::string* error) {
    int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    int comp = static_cast<int>(image.channels);
    // The whole file is held: taken at once, not grown by doubling, which
    // would hold up to twice its size at the last copy.
    bytes->reserve(expected);
    StbAllocWatch watch(InjectedAllocFailure(AllocPoint::Encode));
    if (!write(AppendBytes, bytes, w, h, comp, image.pixels.data())) {
        *error =
            watch.RanOut() ? "not enough memory to encode the image" : "cannot encode the image";
        return false;
    }
    return true;
}
}  // namespace

bool EncodeBmp(const RgbImage& image, int, std::vector<uint8_t>* bytes, std::string* error) {
    const uint64_t rows = image.channels == 4 ? image.width * 4ull * image.height
                                              : (image.width * 3ull + 3) / 4 * 4 * image.height;
    return EncodeWithStb(stbi_write_bmp_to_func, image, static_cast<size_t>(128 + rows), bytes,
                         error);
}

bool EncodeTga(const RgbImage& image, int, std::vector<uint8_t>* bytes, std::string* error) {
    // Run-length packets take from a byte a pixel more than the raw pixels
    // (stb ends a literal packet at any pair of equal pixels) to nearly
    // nothing: counted first, in a pass that holds nothing.
    uint64_t size = 0;
    stbi_write_tga_to_func(
        [](void* context, void*, int count) { *static_cast<uint64_t*>(context) += count; }, &size,
        static_cast<int>(image.width), static_cast<int>(image.height),
        static_cast<int>(image.channels), image.pixels.data());
    return EncodeWithStb(stbi_write_tga_to_func, image, static_cast<size_t>(size), bytes, error);
}

void ExpandIndexed(RgbImage* image) {
    if (image->channels != 1) return;
    const size_t n = image->pixels.size();
    std::vector<uint8_t> rgba(n * 4);
    for (size_t i = 0; i < n; ++i)
        std::memcpy(&rgba[i * 4], &image->palette[image->pixels[i] * 4], 4);
    image->pixels.swap(rgba);
    image->palette.clear();
    image->channels = 4;
}
