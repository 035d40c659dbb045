/*
 * Decodes an image and sums it up in one line. The header is read first and supplies the format,
 * then the decoded pixels supply the rest: a single pass in CountColours yields both the colour
 * count and the grey flag that helps to choose the depth. When either the header or the pixels
 * can't be read, `line` is left as it was.
 */
#include "tools/cli/image_info.h"

#include "tools/codecs/formats.h"
#include "tools/codecs/image_file.h"
#include "tools/codecs/image_header.h"
#include "tools/codecs/pixel_limit.h"
#include "tools/io/host_os.h"

namespace {

// Distinct red-green-blue values, one bit each (2 MB, for the count only).
uint64_t CountColours(const RgbImage& image, bool* grey) {
    std::vector<uint64_t> seen(size_t(1) << 18, 0);
    const size_t n = static_cast<size_t>(image.width) * image.height;
    const uint32_t step = image.channels == 1 ? 4 : image.channels;
    uint64_t count = 0;
    *grey = true;
    for (size_t i = 0; i < n; ++i) {
        // A one-channel pixel is an index into 4-byte palette entries: index 3 starts at byte 12.
        // The fourth byte is not looked at, so entries that differ only there count as one colour.
        const uint8_t* p =
            image.channels == 1 ? &image.palette[image.pixels[i] * 4u] : &image.pixels[i * step];
        *grey = *grey && p[0] == p[1] && p[1] == p[2];
        // Red 1, green 2, blue 0 give key 513, which is bit 1 of word 8.
        const uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
        uint64_t& word = seen[key >> 6];
        const uint64_t bit = uint64_t(1) << (key & 63);
        if (word & bit) continue;
        word |= bit;
        ++count;
    }
    return count;
}

}  // namespace

bool DescribeImage(const std::vector<uint8_t>& bytes, uint64_t maxPixels, std::string* line,
                   std::string* error) {
    ImageHeader header;
    if (!ReadImageHeader(bytes, &header, error)) return false;
    RgbImage image;
    bool alpha = false;
    if (!DecodeImage(bytes, maxPixels, &image, &alpha, error)) return false;
    bool grey = false;
    const uint64_t colours = CountColours(image, &grey);
    std::string depth;
    if (image.channels == 1) {
        // Counts the whole palette, used or not, so it can exceed the number of colours.
        depth = Format("8-bit palette of %zu entries", image.palette.size() / 4);
    } else if (alpha) {
        depth = grey ? "16-bit grey and alpha" : "32-bit RGBA";
    } else {
        depth = grey ? "8-bit grey" : "24-bit RGB";
    }
    const FormatRow* row = FindFormat(header.format);
    *line =
        Format("%s image, %u x %u, %s, %llu %s, %s", row != nullptr ? row->title : header.format,
               image.width, image.height, depth.c_str(), static_cast<unsigned long long>(colours),
               colours == 1 ? "colour" : "colours", alpha ? "alpha" : "no alpha");
    return true;
}
