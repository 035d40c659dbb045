/*
 * Gathers the limits of one output in BoundsFor, then holds a size against them in FitsOutput. The
 * checks run from the side through the pixel count to the two byte sizes, and the first one passed
 * writes the message. The side check has to come first, because the later products rely on it to
 * stay within 64 bits.
 */
#include "tools/filter/output_bounds.h"

#include "abi/flt_types.h"
#include "tools/filter/filter_host.h"
#include "tools/io/host_os.h"
#include "tools/io/input_file.h"

uint64_t MaxOutputSide(ImageFormat format) {
    switch (format) {
        case ImageFormat::Xpm:
            return FLT_MAX_SIDE;
        case ImageFormat::Tga:
            return 65535;
        case ImageFormat::Jpeg:
            return 65500;
        default:
            // Even two sides of this length at 4 bytes a pixel stay just below 2^64.
            return 0x7FFFFFFF;
    }
}

OutputBounds BoundsFor(ImageFormat format, uint64_t maxPixels, bool byteCode) {
    OutputBounds bounds;
    bounds.format = format;
    bounds.maxSide = MaxOutputSide(format);
    bounds.maxPixels = maxPixels;
    // Left at 0 for the other formats, which switches off the last check in FitsOutput.
    if (format == ImageFormat::Xpm) bounds.readBackBytes = byteCode ? 4 : 1;
    return bounds;
}

bool FitsOutput(const OutputBounds& bounds, uint64_t width, uint64_t height, std::string* error) {
    const std::string size =
        Format("the output would be %llu x %llu pixels", static_cast<unsigned long long>(width),
               static_cast<unsigned long long>(height));
    // Each side is below 2^32 here, so the products stay within 64 bits.
    if (width > bounds.maxSide || height > bounds.maxSide) {
        const std::string holder =
            bounds.format == ImageFormat::Xpm
                ? std::string("of an XPM that the loader reads back")
                : std::string("a ") + RowOf(bounds.format).title + " file holds";
        *error = size +
                 Format(", wider or taller than the %llu pixels ",
                        static_cast<unsigned long long>(bounds.maxSide)) +
                 holder;
        return false;
    }
    const uint64_t pixels = width * height;
    if (bounds.maxPixels != 0 && pixels > bounds.maxPixels) {
        *error = size + Format(
                            ", more than the limit of %llu pixels; --max-pixels N raises the "
                            "limit (0 for none)",
                            static_cast<unsigned long long>(bounds.maxPixels));
        return false;
    }
    // Exactly at the limit still passes: 16384 x 16384 pixels take 2^30 bytes.
    if (pixels * 4 > kMaxOutputBytes) {
        *error = size + ", more than the tool holds in memory (" + MegabytesText(kMaxOutputBytes) +
                 " of RGBA pixels)";
        return false;
    }
    // At 1 byte a pixel this allows the same 2^28 pixels as the check above; at 4 bytes it is the
    // tighter one, so 8192 x 8192 passes and 8193 x 8192 is refused.
    if (bounds.readBackBytes != 0 && pixels * bounds.readBackBytes > kMaxBitmapBytes) {
        *error = size + ", a bitmap of more than " + MegabytesText(kMaxBitmapBytes) +
                 ", which the tool does not read back";
        return false;
    }
    return true;
}
