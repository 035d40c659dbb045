/*
 * Parses the text header of a binary PGM or PPM and turns its raw samples into opaque 8-bit RGBA.
 * DecodePnm runs ReadPnmHeader first, because its own sample loop walks a bare pointer with no
 * bounds test. ReadNumber carries one cursor through width, height and maxval and moves it on
 * success alone. The caller's header and image are filled in last, so a refused file leaves them
 * as they were.
 */
#include "tools/codecs/pnm_file.h"

#include "tools/codecs/alloc_knob.h"

namespace {

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips blanks and # comments, then reads a decimal number up to 65535 x
// 65535 x ...: anything past 2^31 is refused.
bool ReadNumber(const std::vector<uint8_t>& bytes, size_t* at, uint32_t* value) {
    size_t i = *at;
    // Loops because a comment can be followed by more blanks or by another comment before the
    // number starts.
    for (;;) {
        while (i < bytes.size() && IsSpace(bytes[i])) ++i;
        if (i < bytes.size() && bytes[i] == '#') {
            while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') ++i;
            continue;
        }
        break;
    }
    if (i >= bytes.size() || bytes[i] < '0' || bytes[i] > '9') return false;
    uint64_t v = 0;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') {
        v = v * 10 + (bytes[i] - '0');
        // Tested after each digit, so v is at most 0x7FFFFFFF before the next multiplication and
        // the 64-bit sum cannot overflow, however long the number: 2147483648 is refused at its
        // tenth digit.
        if (v > 0x7FFFFFFF) return false;
        ++i;
    }
    *at = i;
    *value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool ReadPnmHeader(const std::vector<uint8_t>& bytes, PnmHeader* header, std::string* error) {
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) {
        *error = "cannot decode the image: not a binary PGM or PPM";
        return false;
    }
    PnmHeader h;
    h.channels = bytes[1] == '5' ? 1 : 3;
    size_t at = 2;
    if (!ReadNumber(bytes, &at, &h.width) || !ReadNumber(bytes, &at, &h.height) ||
        !ReadNumber(bytes, &at, &h.maxval) || at >= bytes.size() || !IsSpace(bytes[at])) {
        *error = "cannot decode the image: the PNM header is damaged or cut short";
        return false;
    }
    if (h.width == 0 || h.height == 0) {
        *error = "cannot decode the image: the PNM image has a side of zero pixels";
        return false;
    }
    if (h.maxval == 0 || h.maxval > 65535) {
        *error = "cannot decode the image: the PNM maximum sample value is not 1 to 65535";
        return false;
    }
    // The test above left `at` inside the file, so dataOffset is at most bytes.size(). A second
    // blank is not skipped, since it may already be a sample.
    h.dataOffset = at + 1;  // one blank ends the header
    const uint64_t need =
        static_cast<uint64_t>(h.width) * h.height * h.channels * (h.maxval > 255 ? 2 : 1);
    if (need > bytes.size() - h.dataOffset) {
        *error = "cannot decode the image: the PNM file is shorter than its header says";
        return false;
    }
    *header = h;
    return true;
}

bool DecodePnm(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* error) {
    PnmHeader h;
    if (!ReadPnmHeader(bytes, &h, error)) return false;
    const size_t n = static_cast<size_t>(h.width) * h.height;
    ThrowIfInjected(AllocPoint::Pixels);
    std::vector<uint8_t> rgba(n * 4);
    const uint8_t* p = bytes.data() + h.dataOffset;
    const bool wide = h.maxval > 255;
    const uint32_t maxval = h.maxval, half = h.maxval / 2;
    auto sample = [&]() -> uint8_t {
        uint32_t v = wide ? (static_cast<uint32_t>(p[0]) << 8 | p[1]) : p[0];
        p += wide ? 2 : 1;
        if (v > maxval) v = maxval;  // out of range: the brightest there is
        // Adding half rounds to nearest: with maxval 15, a sample of 7 gives (1785 + 7) / 15 =
        // 119. The largest sum, 65535 * 255 + 32767, fits 32 bits.
        return static_cast<uint8_t>((v * 255 + half) / maxval);
    };
    for (size_t i = 0; i < n; ++i) {
        uint8_t* out = &rgba[i * 4];
        if (h.channels == 1) {
            out[0] = out[1] = out[2] = sample();
        } else {
            // Separate statements, because each call moves p on and the file stores red, green,
            // blue in that order.
            out[0] = sample();
            out[1] = sample();
            out[2] = sample();
        }
        out[3] = 255;
    }
    image->width = h.width;
    image->height = h.height;
    image->channels = 4;
    image->palette.clear();
    image->pixels.swap(rgba);
    return true;
}
