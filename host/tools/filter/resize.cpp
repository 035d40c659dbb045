#include "tools/filter/resize.h"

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

bool ResizeImage(RgbImage* image, const ResizeRequest& request, const OutputBounds& bounds,
                 std::string* error) {
    if (!request.Wanted()) return true;
    uint64_t width = 0, height = 0;
    ResizedSize(request, image->width, image->height, &width, &height);
    if (width == image->width && height == image->height) return true;
    if (!FitsOutput(bounds, width, height, error)) return false;
    ExpandIndexed(image);
    const int channels = static_cast<int>(image->channels);
    std::vector<uint8_t> out(static_cast<size_t>(width * height * channels));
    // Alpha named: stb weights the colours by it (premultiplied) and
    // divides again after.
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
