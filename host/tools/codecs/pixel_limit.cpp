#include "tools/codecs/pixel_limit.h"

#include "tools/codecs/image_header.h"
#include "tools/io/host_os.h"

bool WithinPixelLimit(const std::vector<uint8_t>& bytes, uint64_t maxPixels, std::string* error) {
    if (maxPixels == 0) return true;
    // A header that cannot be sized is one that cannot be decoded either:
    // refusing it here keeps the limit from being passed by.
    ImageHeader header;
    if (!ReadImageHeader(bytes, &header, error)) return false;
    return WithinPixelCount(header.width, header.height, maxPixels, error);
}

bool WithinPixelCount(uint32_t width, uint32_t height, uint64_t maxPixels, std::string* error) {
    if (maxPixels == 0 || static_cast<uint64_t>(width) * height <= maxPixels) return true;
    *error = Format(
        "the image is %u x %u pixels, more than the limit of %llu pixels; "
        "--max-pixels N raises the limit (0 for none)",
        width, height, static_cast<unsigned long long>(maxPixels));
    return false;
}

bool ParseMaxPixels(const std::string& text, uint64_t* maxPixels) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *maxPixels = v;
    return true;
}
