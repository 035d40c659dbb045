#include "tools/filter/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "stb/stb_image_resize.h"

namespace {

// Held below 2^32: past any output's bound, and the products of two such
// sides stay within 64 bits.
uint64_t Scaled(uint32_t side, double scale) {
    const double v = std::floor(side * scale + 0.5);
    return v < 1 ? 1 : v > 4294967295.0 ? 4294967295u : static_cast<uint64_t>(v);
}

bool Side(const std::string& text, uint32_t maxSide, uint32_t* side) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long v = std::stoul(text);
    if (v < 1 || v > maxSide) return false;
    *side = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool ParseResize(const std::string& text, uint32_t maxSide, uint32_t* width, uint32_t* height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (w.empty() && h.empty()) return false;
    *width = 0;
    *height = 0;
    return (w.empty() || Side(w, maxSide, width)) && (h.empty() || Side(h, maxSide, height));
}

void ResizedSize(const ResizeRequest& request, uint32_t width, uint32_t height, uint64_t* newWidth,
                 uint64_t* newHeight) {
    *newWidth = width;
    *newHeight = height;
    if (width == 0 || height == 0) return;
    if (request.fit != 0) {
        // The longer side becomes N; the other keeps the ratio.
        const double scale = width >= height ? static_cast<double>(request.fit) / width
                                             : static_cast<double>(request.fit) / height;
        *newWidth = width >= height ? request.fit : Scaled(width, scale);
        *newHeight = width >= height ? Scaled(height, scale) : request.fit;
    } else if (request.width != 0 && request.height != 0) {
        *newWidth = request.width;
        *newHeight = request.height;
    } else if (request.width != 0) {
        *newWidth = request.width;
        *newHeight = Scaled(height, static_cast<double>(request.width) / width);
    } else if (request.height != 0) {
        *newHeight = request.height;
        *newWidth = Scaled(width, static_cast<double>(request.height) / height);
    }
}

namespace {

// One pass of stb's resampler into a new buffer. Alpha named: stb weights
// the colours by it (premultiplied) and divides again after.
bool Resample(RgbImage* image, uint64_t width, uint64_t height, std::string* error) {
    const int channels = static_cast<int>(image->channels);
    std::vector<uint8_t> out(static_cast<size_t>(width * height * channels));
    const int ok = stbir_resize_uint8_generic(
        image->pixels.data(), static_cast<int>(image->width), static_cast<int>(image->height), 0,
        out.data(), static_cast<int>(width), static_cast<int>(height), 0, channels,
        channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
        STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) {
        *error = "not enough memory to resize the image";
        return false;
    }
    image->pixels.swap(out);
    image->width = static_cast<uint32_t>(width);
    image->height = static_cast<uint32_t>(height);
    return true;
}

// stb's cost per pixel grows with the reduction: a 97 KB PNG of 10,000 x
// 10,000 pixels took 23 s to 1 x 1 where it took 2.4 s to 48 x 48. Past
// this ratio a side is first averaged down in blocks, as a mipmap is, so
// that stb reduces by at most this much.
constexpr uint64_t kMaxStbReduction = 16;

// The whole blocks that take a side of `from` pixels to within
// kMaxStbReduction of `to`; 1 where stb's own reduction is enough.
uint32_t BlockFor(uint64_t from, uint64_t to) {
    if (from <= to * kMaxStbReduction) return 1;
    return static_cast<uint32_t>((from + to * kMaxStbReduction - 1) / (to * kMaxStbReduction));
}

// Each kx x ky block averaged into a pixel (those at the right and bottom
// edges as far as they go), the colours weighted by alpha as stb weights
// them.
void AverageBlocks(RgbImage* image, uint32_t kx, uint32_t ky) {
    const uint32_t w = image->width, h = image->height, c = image->channels;
    const uint32_t ow = (w + kx - 1) / kx, oh = (h + ky - 1) / ky;
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * c);
    std::vector<uint64_t> sums(static_cast<size_t>(ow) * 4);
    for (uint32_t oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const uint32_t y0 = oy * ky, y1 = std::min(h, y0 + ky);
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* p = &image->pixels[static_cast<size_t>(y) * w * c];
            for (uint32_t x = 0, ox = 0, left = kx; x < w; ++x, p += c) {
                uint64_t* s = &sums[static_cast<size_t>(ox) * 4];
                const uint32_t a = c == 4 ? p[3] : 1;
                for (uint32_t i = 0; i < 3; ++i) s[i] += static_cast<uint64_t>(p[i]) * a;
                s[3] += a;
                if (--left == 0) ++ox, left = kx;
            }
        }
        uint8_t* o = &out[static_cast<size_t>(oy) * ow * c];
        for (uint32_t ox = 0; ox < ow; ++ox, o += c) {
            const uint64_t* s = &sums[static_cast<size_t>(ox) * 4];
            const uint64_t n =
                static_cast<uint64_t>(std::min(w, ox * kx + kx) - ox * kx) * (y1 - y0);
            // Alpha's sum is the colours' weight; without alpha it counts.
            const uint64_t weight = s[3];
            for (uint32_t i = 0; i < 3; ++i)
                o[i] = static_cast<uint8_t>(weight != 0 ? (s[i] + weight / 2) / weight : 0);
            if (c == 4) o[3] = static_cast<uint8_t>((weight + n / 2) / n);
        }
    }
    image->pixels.swap(out);
    image->width = ow;
    image->height = oh;
}

}  // namespace

bool ResizeImage(RgbImage* image, const ResizeRequest& request, const OutputBounds& bounds,
                 std::string* error) {
    if (!request.Wanted()) return true;
    uint64_t width = 0, height = 0;
    ResizedSize(request, image->width, image->height, &width, &height);
    if (width == image->width && height == image->height) return true;
    if (!FitsOutput(bounds, width, height, error)) return false;
    ExpandIndexed(image);
    const uint32_t kx = BlockFor(image->width, width), ky = BlockFor(image->height, height);
    if (kx > 1 || ky > 1) AverageBlocks(image, kx, ky);
    if (width == image->width && height == image->height) return true;
    // stb resamples every input row to the new width first, then merges
    // the rows: a picture made wider and shorter at once (--resize 256x1
    // of a 14 x 65294 strip: 65294 rows widened to be merged into one,
    // seconds where its pixels take milliseconds) has its rows merged
    // first, in a pass of its own, so that the work stays in proportion to
    // the pixels in and out.
    if (width > image->width && height < image->height &&
        !Resample(image, image->width, height, error))
        return false;
    return Resample(image, width, height, error);
}
