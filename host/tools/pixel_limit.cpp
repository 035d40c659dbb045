/*
 * Reads an image's size from its header, without decoding the pixels, to hold width times height
 * to a limit, and parses that limit from decimal text.
 */
#include "tools/pixel_limit.h"

#include "stb/stb_image.h"
#include "tools/host_os.h"
#include "tools/png_file.h"

bool WithinPixelLimit(const std::vector<uint8_t>& bytes, uint64_t maxPixels, std::string* error) {
    // Zero means no limit, so even empty or damaged bytes pass here unread.
    if (maxPixels == 0) return true;
    int w = 0, h = 0, comp = 0;
    if (HasPngSignature(bytes.data(), bytes.size())) {
        // libspng's checks of the header bound its sides to 2^31 - 1.
        PngHeader header;
        if (!ReadPngHeader(bytes, &header, error)) return false;
        w = static_cast<int>(header.width);
        h = static_cast<int>(header.height);
    } else if (bytes.empty() || bytes.size() > 0x7FFFFFFF ||
               !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h,
                                      &comp)) {
        // A header stb cannot size is one it cannot decode either: refusing
        // it here keeps the limit from being passed by.
        const char* why = stbi_failure_reason();
        *error = std::string("cannot decode the image: ") + (why ? why : "unknown reason");
        return false;
    }
    // Widened before multiplying: 65536 x 65536 overflows an int, while two sides below 2^31
    // always fit in 64 bits.
    uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (pixels <= maxPixels) return true;
    *error = Format(
        "the image is %d x %d pixels, more than the limit of %llu pixels; "
        "--max-pixels N raises the limit (0 for none)",
        w, h, static_cast<unsigned long long>(maxPixels));
    return false;
}

bool ParseMaxPixels(const std::string& text, uint64_t* maxPixels) {
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so the loop cannot overflow.
    // Leading zeros count too, and a refused text leaves *maxPixels unchanged.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *maxPixels = v;
    return true;
}
