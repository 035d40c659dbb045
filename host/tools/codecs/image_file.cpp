#include "tools/codecs/image_file.h"

#include <cstring>
#include <memory>

#include "stb/stb_image.h"
#include "stb/stb_image_write.h"
#include "tools/codecs/alloc_knob.h"
#include "tools/codecs/gif_file.h"
#include "tools/io/host_os.h"
#include "tools/codecs/image_header.h"
#include "tools/codecs/jpeg_file.h"
#include "tools/codecs/png_file.h"
#include "tools/codecs/pnm_file.h"
#include "tools/codecs/stb_memory.h"

namespace {

const char kOverBudget[] =
    "cannot decode the image: it needs more memory than its size in pixels allows";

// BMP and TGA through stb, once their headers have passed the checks.
bool DecodeWithStb(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* error) {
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
    ThrowIfInjected(AllocPoint::Pixels);
    image->pixels.assign(data.get(), data.get() + n);
    return true;
}

}  // namespace

uint64_t DecodeBudget(const ImageHeader& header) {
    // RGBA out, and the decoder's own copy of the file's pixels: a byte a
    // channel (stb), or a 16-bit coefficient a channel of a progressive
    // JPEG, padded to its 16-pixel blocks; then tables, rows and windows.
    const uint64_t w = header.width + 16ull, h = header.height + 16ull;
    return w * h * (4 + 2 * static_cast<uint64_t>(header.channels)) + (4u << 20);
}

bool DecodeImage(const std::vector<uint8_t>& bytes, RgbImage* image, bool* hasAlpha,
                 std::string* error) {
    if (bytes.size() > 0x7FFFFFFF) {
        *error = "the file is too large";
        return false;
    }
    ImageHeader header;
    if (!ReadImageHeader(bytes, &header, error)) return false;
    const std::string format = header.format;
    const uint64_t budget = DecodeBudget(header);
    AllocBudget scope(budget);
    if (format == "png") {
        if (DecodePng(bytes, image, hasAlpha, error)) return true;
        if (scope.Exceeded()) *error = kOverBudget;
        return false;
    }
    bool ok = false;
    if (format == "pnm") {
        ok = DecodePnm(bytes, image, error);
    } else if (format == "jpeg") {
        ok = DecodeJpeg(bytes, image, error, budget);
    } else if (format == "gif") {
        ok = DecodeGif(bytes, image, error);
    } else {
        ok = DecodeWithStb(bytes, image, error);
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

bool EncodePngImage(const RgbImage& image, int, std::vector<uint8_t>* bytes,
                    std::string* error) {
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
bool EncodeWithStb(StbWrite write, const RgbImage& image, std::vector<uint8_t>* bytes,
                   std::string* error) {
    int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    int comp = static_cast<int>(image.channels);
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
    return EncodeWithStb(stbi_write_bmp_to_func, image, bytes, error);
}

bool EncodeTga(const RgbImage& image, int, std::vector<uint8_t>* bytes, std::string* error) {
    return EncodeWithStb(stbi_write_tga_to_func, image, bytes, error);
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
