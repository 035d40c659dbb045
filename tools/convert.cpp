/*
 * Converts one image file between the XPM form and formats such as PNG and BMP. ConvertFile
 * guesses the input's kind from its first bytes and takes one of two paths. An XPM is loaded into
 * a bitmap, then either saved again as XPM or turned into an RgbImage by BitmapToImage and
 * encoded. Other input is read whole, checked against limits and decoded to an RgbImage, which is
 * encoded directly or passed through ImageToBitmap on its way to SaveXpm. RgbImage holds red,
 * green, blue and optional alpha from the top of the array on, while bitmap rows and palettes put
 * blue first, so both conversions swap the order.
 */
#include "tools/convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/alloc_knob.h"
#include "tools/host_os.h"
#include "tools/input_file.h"
#include "tools/input_guess.h"
#include "tools/output_file.h"

namespace {

// 268,435,456 bytes, which still fits in 32 bits. It bounds what ReadAll takes on the decoding
// path; XPM input goes through LoadXpm instead.
constexpr uint64_t kMaxInputBytes = 256u << 20;

// Widens 5 bits to 8 by repeating the top bits in the low ones, so both ends of the range are
// reached: 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0. A plain shift would
// leave white at 248.
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// The image is encoded in memory before the output is opened, so an encoding failure never touches
// the output. bytesWritten is set only once Commit has succeeded.
bool WriteImage(const RgbImage& image, ImageFormat format, int jpegQuality,
                const std::string& output, uint64_t* bytesWritten, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!EncodeImage(image, format, &bytes, error, jpegQuality)) return false;
    OutputFile out(output);
    if (!out.Open() || !out.Write(bytes.data(), bytes.size()) || !out.Commit()) {
        *error = "cannot write the output file: " + out.failure;
        return false;
    }
    *bytesWritten = out.bytesWritten;
    return true;
}

// Drops an alpha channel that says nothing.
void DropOpaqueAlpha(RgbImage* image) {
    if (image->channels != 4) return;
    // Widened before multiplying, so that the pixel count is not computed in 32 bits.
    size_t n = static_cast<size_t>(image->width) * image->height;
    for (size_t i = 0; i < n; ++i) {
        // One pixel below 255 is enough to keep the channel, and nothing has been changed by then.
        if (image->pixels[i * 4 + 3] != 255) return;
    }
    // Packs in place, front to back. Pixel 1 moves from bytes 4-6 to bytes 3-5: the ranges
    // overlap, hence memmove, and the target never runs ahead of the pixels still to be read.
    for (size_t i = 0; i < n; ++i) {
        std::memmove(&image->pixels[i * 3], &image->pixels[i * 4], 3);
    }
    image->pixels.resize(n * 3);
    image->channels = 3;
}

bool SameColour(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Tells whether an 8-bit bitmap's palette lists the colour. Pixels are not looked at, so an entry
// that no pixel uses counts too. Other depths have no palette to search and give false.
bool PaletteHolds(BitmapRecord* bitmap, const uint8_t rgb[3]) {
    if (bitmap->bitsPerPixel != 8) return false;
    uint32_t count = 0;
    const uint8_t* entries = KrnBitmapPalette(bitmap, &count);
    for (uint32_t i = 0; entries != nullptr && i < count && i < 256; ++i) {
        // Palette entries are four bytes with blue first, so rgb[0], red, is compared with e[2].
        const uint8_t* e = &entries[i * 4];
        if (e[2] == rgb[0] && e[1] == rgb[1] && e[0] == rgb[2]) return true;
    }
    return false;
}

// XPM to PNG or BMP: pixels of the key colour become fully transparent.
void ApplyTransparentKey(RgbImage* image, const uint8_t key[3]) {
    size_t n = static_cast<size_t>(image->width) * image->height;
    // Three-channel pixels need room for alpha first and start out opaque. An image that already
    // has four channels keeps its own alpha wherever the key does not match.
    if (image->channels == 3) {
        std::vector<uint8_t> rgba(n * 4);
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(&rgba[i * 4], &image->pixels[i * 3], 3);
            rgba[i * 4 + 3] = 255;
        }
        image->pixels.swap(rgba);
        image->channels = 4;
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = &image->pixels[i * 4];
        if (SameColour(p, key)) p[3] = 0;
    }
    // If no pixel matched the key and the rest are opaque, this takes the image back to three
    // channels.
    DropOpaqueAlpha(image);
}

// PNG or BMP to XPM: fully transparent pixels take the key colour, so that
// an image with no partial transparency can be a palette XPM. Returns
// whether any pixel is still less than opaque; `filled` says whether any
// took the colour.
bool FillTransparent(RgbImage* image, const uint8_t key[3], bool* filled) {
    // The image must have four channels here; pixels are stepped through four bytes at a time
    // without a check.
    size_t n = static_cast<size_t>(image->width) * image->height;
    bool partial = false;
    *filled = false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = &image->pixels[i * 4];
        if (p[3] == 0) {
            // The hidden colour under a fully transparent pixel is replaced too, so all such
            // pixels share one palette entry instead of using up several.
            std::memcpy(p, key, 3);
            p[3] = 255;
            *filled = true;
        } else if (p[3] != 255) {
            partial = true;
        }
    }
    return partial;
}

// Why an image goes into the byte-code layout, in words.
std::string ByteCodeReason(const RgbImage& image, uint32_t bitsPerPixel, bool keyGiven) {
    // A 24-bit bitmap is chosen only for too many colours, and its image may have three channels.
    // Returning here keeps the alpha loop below, which needs four, away from it.
    if (bitsPerPixel == 24) return "more than 256 colours";
    size_t n = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < n; ++i) {
        uint8_t a = image.pixels[i * 4 + 3];
        if (a != 0 && a != 255) return "partly transparent pixels";
    }
    if (keyGiven) return "transparent pixels";
    return "transparent pixels; --transparent COLOUR writes them as a colour of a palette XPM";
}

}  // namespace

// Accepts "none" or "#RRGGBB" in either letter case. For example, "#FF8000" gives 255, 128, 0. Use
// rgb only after a true result, since a bad later digit is found after earlier channels are
// stored.
bool ParseColour(const std::string& text, uint8_t rgb[3]) {
    std::string lower;
    for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "none") {
        std::memcpy(rgb, kNoneColour, 3);
        return true;
    }
    if (lower.size() != 7 || lower[0] != '#') return false;
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = lower[1 + i * 2 + k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        rgb[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Fills the image from an 8, 16, 24 or 32-bit bitmap. The image's size and channels are set before
// the depth is checked, so its contents count only when the result is true.
bool BitmapToImage(BitmapRecord* bitmap, RgbImage* image, std::string* error) {
    uint32_t width = bitmap->width;
    uint32_t height = static_cast<uint32_t>(bitmap->height);
    uint32_t bpp = bitmap->bitsPerPixel;
    image->width = width;
    image->height = height;
    image->channels = 3;
    if (bpp == 32) {
        // Alpha counts only when some pixel has a non-zero fourth byte.
        bool anyAlpha = false;
        for (uint32_t y = 0; y < height && !anyAlpha; ++y) {
            const uint8_t* row = KrnBitmapRow(bitmap, static_cast<int32_t>(y));
            for (uint32_t x = 0; x < width && !anyAlpha; ++x) anyAlpha = row[x * 4 + 3] != 0;
        }
        if (anyAlpha) image->channels = 4;
    }
    uint32_t channels = image->channels;
    // The zero fill matters: pixels whose palette index is out of range are never written and stay
    // black.
    image->pixels.assign(static_cast<size_t>(width) * height * channels, 0);

    uint8_t palette[256 * 4] = {};
    uint32_t paletteCount = 0;
    if (bpp == 8) {
        const uint8_t* entries = KrnBitmapPalette(bitmap, &paletteCount);
        if (paletteCount > 256) paletteCount = 256;
        if (entries != nullptr) std::memcpy(palette, entries, paletteCount * 4);
    } else if (bpp != 16 && bpp != 24 && bpp != 32) {
        *error = "the bitmap has an unsupported colour depth";
        return false;
    }

    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = KrnBitmapRow(bitmap, static_cast<int32_t>(y));
        uint8_t* out = &image->pixels[static_cast<size_t>(y) * width * channels];
        if (row == nullptr) {
            *error = "the bitmap lacks a row";
            return false;
        }
        for (uint32_t x = 0; x < width; ++x, out += channels) {
            switch (bpp) {
                case 8: {
                    // An index past the palette shows as black.
                    const uint8_t* e = &palette[row[x] * 4];
                    if (row[x] < paletteCount) {
                        out[0] = e[2];
                        out[1] = e[1];
                        out[2] = e[0];
                    }
                    break;
                }
                case 16: {
                    // Two bytes, low one first, holding five bits each of red, green and blue from
                    // the top down; the highest bit is ignored. 0x7C00 gives red 31, thus 255, 0,
                    // 0.
                    uint32_t v = row[x * 2] | (row[x * 2 + 1] << 8);
                    out[0] = Expand5((v >> 10) & 31);
                    out[1] = Expand5((v >> 5) & 31);
                    out[2] = Expand5(v & 31);
                    break;
                }
                case 24:
                    out[0] = row[x * 3 + 2];
                    out[1] = row[x * 3 + 1];
                    out[2] = row[x * 3];
                    break;
                case 32:
                    out[0] = row[x * 4 + 2];
                    out[1] = row[x * 4 + 1];
                    out[2] = row[x * 4];
                    if (channels == 4) out[3] = row[x * 4 + 3];
                    break;
            }
        }
    }
    // A 32-bit bitmap whose fourth bytes are all 255 was given four channels above and goes back
    // to three here.
    DropOpaqueAlpha(image);
    return true;
}

namespace {

// The palette index of at most 256 colours: sorted, searched by halving, so
// every lookup is at most 9 compares whatever the colours (a hash keyed by
// the colour itself can be made to put them all in one bucket), with the
// last colour found kept in front for runs of one colour.
class PaletteIndex {
   public:
    bool Has(uint32_t color) const { return Position(color) != entries_.end(); }
    // Inserts at the sorted place, which Position relies on. Has should be asked first, because a
    // repeated colour would get a second entry.
    void Add(uint32_t color, uint8_t index) {
        const Entry entry{color, index};
        entries_.insert(std::lower_bound(entries_.begin(), entries_.end(), entry), entry);
    }
    // A colour that was added.
    uint8_t Find(uint32_t color) {
        // haveLast_ is needed because lastColor_ starts as 0, which is also the key of black.
        // Without it, a first lookup of black would return index 0 even if black was added as,
        // say, the fifth colour.
        if (color != lastColor_ || !haveLast_) {
            auto at = Position(color);
            lastIndex_ = at != entries_.end() ? at->index : 0;
            lastColor_ = color;
            haveLast_ = true;
        }
        return lastIndex_;
    }

   private:
    struct Entry {
        uint32_t color;
        uint8_t index;
        // Only the colour takes part in the order, so Position can search with a dummy index of 0.
        bool operator<(const Entry& other) const { return color < other.color; }
    };
    std::vector<Entry>::const_iterator Position(uint32_t color) const {
        auto at = std::lower_bound(entries_.begin(), entries_.end(), Entry{color, 0});
        return at != entries_.end() && at->color == color ? at : entries_.end();
    }
    std::vector<Entry> entries_;
    uint32_t lastColor_ = 0;
    uint8_t lastIndex_ = 0;
    bool haveLast_ = false;
};

}  // namespace

// Picks the smallest depth that keeps the image: 32 bits with alpha, 8 for up to 256 colours,
// otherwise 24. The caller's bitmap is replaced only on success; until then the new one is owned
// locally and freed on every early return.
bool ImageToBitmap(const RgbImage& image, bool hasAlpha, BitmapPtr* bitmap, std::string* error) {
    if (image.width == 0 || image.height == 0) {
        *error = "the image is empty";
        return false;
    }
    if (image.width > static_cast<uint32_t>(kMaxXpmSide) ||
        image.height > static_cast<uint32_t>(kMaxXpmSide)) {
        *error =
            "the image is wider or taller than 32767 pixels, more than an XPM "
            "the loader can read back";
        return false;
    }
    const uint32_t width = image.width, height = image.height;
    const size_t count = static_cast<size_t>(width) * height;
    const uint8_t* src = image.pixels.data();
    const uint32_t step = image.channels;

    // Distinct colours in order of first appearance, up to one too many.
    std::vector<uint32_t> colors;
    PaletteIndex indexOf;
    if (!hasAlpha) {
        // Stops as soon as a 257th colour turns up. That colour goes into the list but not into
        // the index, whose positions must fit a byte; the list's size of 257 then selects 24 bits.
        for (size_t i = 0; i < count && colors.size() <= 256; ++i) {
            const uint8_t* p = src + i * step;
            uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
            if (!indexOf.Has(key)) {
                if (colors.size() < 256) indexOf.Add(key, static_cast<uint8_t>(colors.size()));
                colors.push_back(key);
            }
        }
    }
    uint32_t bpp = hasAlpha ? 32 : colors.size() <= 256 ? 8 : 24;
    BitmapPtr made(CreateBitmap(width, static_cast<int32_t>(height), bpp, 1));
    if (!made) {
        *error = "not enough memory to make the bitmap";
        return false;
    }
    if (bpp == 8) {
        uint8_t palette[256 * 4] = {};
        for (size_t i = 0; i < colors.size(); ++i) {
            // The key packs red in its low byte, so the shift by 16 yields blue, which comes first
            // in the palette. Pure red is key 0x0000FF and becomes the bytes 0, 0, 255.
            palette[i * 4] = static_cast<uint8_t>(colors[i] >> 16);
            palette[i * 4 + 1] = static_cast<uint8_t>(colors[i] >> 8);
            palette[i * 4 + 2] = static_cast<uint8_t>(colors[i]);
        }
        KrnBitmapSetPalette(made.get(), palette, static_cast<uint32_t>(colors.size()));
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = KrnBitmapRow(made.get(), static_cast<int32_t>(y));
        if (row == nullptr) {
            *error = "not enough memory for the bitmap";
            return false;
        }
        const uint8_t* p = src + static_cast<size_t>(y) * width * step;
        for (uint32_t x = 0; x < width; ++x, p += step) {
            switch (bpp) {
                case 8:
                    // With 8 bits the first pass saw every pixel, so each colour is in the index.
                    // The key must be packed exactly as it was there; a fourth channel is left out
                    // of it.
                    row[x] = indexOf.Find(p[0] | (p[1] << 8) | (p[2] << 16));
                    break;
                case 24:
                    row[x * 3] = p[2];
                    row[x * 3 + 1] = p[1];
                    row[x * 3 + 2] = p[0];
                    break;
                case 32:
                    row[x * 4] = p[2];
                    row[x * 4 + 1] = p[1];
                    row[x * 4 + 2] = p[0];
                    row[x * 4 + 3] = step == 4 ? p[3] : 255;
                    break;
            }
        }
    }
    *bitmap = std::move(made);
    return true;
}

// Returns true once the output is written; otherwise failure names the file at fault and says why.
// Several stats fields are set only when there is something to report, so the others keep the
// values the caller gave them.
bool ConvertFile(const KrnFilter& filter, const ThreadSettings* settings, const std::string& input,
                 const std::string& output, ImageFormat outputFormat, const ConvertOptions& options,
                 ConvertStats* stats, ConvertFailure* failure) {
    auto fail = [&](const std::string& file, const std::string& text) {
        failure->file = file;
        failure->text = text;
        return false;
    };
    // "-" as a file name in a message means standard input.
    auto failOut = [&](const std::string& text) {
        return fail(output == "-" ? std::string("standard output") : output, text);
    };
    const bool fromStdin = input == "-";
    if (!fromStdin && IsDirectory(input)) {
        return fail(input, "is a directory; -r converts the images in it");
    }
    // Paths are compared by file identity, so a different spelling of the same file is caught as
    // well. An empty identity means there is nothing to compare.
    if (!fromStdin && output != "-" && !options.force) {
        std::string id = FileIdentity(input);
        if (!id.empty() && id == FileIdentity(output)) {
            return fail(input,
                        "the output " + output +
                            " is this file itself; --force converts a file onto itself");
        }
    }

    InputFile in(input);
    std::string error;
    if (fromStdin && !in.TakeStandardInput()) return fail(input, in.failure);
    std::vector<uint8_t> head;
    if (!ReadHead(&in, kGuessBytes, &head, &error)) return fail(input, error);
    if (head.empty()) return fail(input, "the file is empty");
    InputGuess guess = GuessInput(head.data(), head.size());

    if (guess.kind == InputKind::Module) {
        BitmapPtr bitmap;
        if (!LoadXpm(filter, settings, &in, &bitmap, &error)) return fail(input, error);
        // Standard input has no file to measure, so its buffered bytes are counted. A size that is
        // not positive is reported as 0.
        int64_t size = fromStdin ? static_cast<int64_t>(in.memory.size()) : FileSize(input);
        stats->bytesRead = size > 0 ? static_cast<uint64_t>(size) : 0;
        if (outputFormat == ImageFormat::Xpm) {
            if (bitmap->bitsPerPixel != 8) stats->byteCodeReason = "the input is in that layout";
            if (PaletteHolds(bitmap.get(), kNoneColour)) {
                stats->transparencyLost = true;
                std::memcpy(stats->transparentAs, kNoneColour, 3);
            }
            if (!SaveXpm(filter, settings, bitmap.get(), output, &stats->bytesWritten, &error)) {
                return failOut(error);
            }
            return true;
        }
        // Without a key, pixels of the "none" colour come out as ordinary opaque ones, and this
        // lets the caller say so.
        stats->noneMadeOpaque = !options.transparent && PaletteHolds(bitmap.get(), kNoneColour);
        RgbImage image;
        if (!BitmapToImage(bitmap.get(), &image, &error)) return fail(input, error);
        // Frees the bitmap before encoding, so that it and the encoded bytes are not held
        // together.
        bitmap.reset();
        if (options.transparent) ApplyTransparentKey(&image, options.key);
        if (!WriteImage(image, outputFormat, options.jpegQuality, output, &stats->bytesWritten,
                        &error)) {
            return failOut(error);
        }
        return true;
    }

    std::vector<uint8_t> bytes;
    // A format recognised as unsupported is refused from the head alone. An unknown one is read in
    // full first, because DecoderKnows gets the last word on it.
    if (guess.kind == InputKind::Unsupported && !guess.unknown) {
        return fail(input, std::string("unsupported image format: it looks like ") + guess.what);
    }
    if (!ReadAll(&in, kMaxInputBytes, &bytes, &error)) return fail(input, error);
    if (guess.unknown && !DecoderKnows(bytes)) {
        return fail(input, std::string("unsupported image format: it looks like ") + guess.what);
    }
    stats->bytesRead = bytes.size();
    // Checked before decoding, so an image over the limit is turned away before its pixels are
    // unpacked.
    if (!WithinPixelLimit(bytes, options.maxPixels, &error)) return fail(input, error);
    RgbImage image;
    bool hasAlpha = false;
    if (!DecodeImage(bytes, &image, &hasAlpha, &error)) {
        // stb's words for a cut PNG name a chunk type; the cut is the news.
        const char* cut = PngCutShort(bytes);
        return fail(input, cut[0] != 0 ? std::string("cannot decode the image: ") + cut : error);
    }
    bytes.clear();
    bytes.shrink_to_fit();
    if (outputFormat == ImageFormat::Xpm) {
        if (options.transparent && hasAlpha) {
            // hasAlpha now means partial transparency only. If none is left, ImageToBitmap can
            // choose 8 or 24 bits although the image still has four channels.
            hasAlpha = FillTransparent(&image, options.key, &stats->transparencyLost);
            std::memcpy(stats->transparentAs, options.key, 3);
        }
        BitmapPtr bitmap;
        if (!ImageToBitmap(image, hasAlpha, &bitmap, &error)) return fail(input, error);
        if (bitmap->bitsPerPixel != 8) {
            // Has to run before the pixels are released below, since it scans them for partial
            // alpha.
            stats->byteCodeReason =
                ByteCodeReason(image, bitmap->bitsPerPixel, options.transparent);
        }
        image.pixels.clear();
        image.pixels.shrink_to_fit();
        if (!SaveXpm(filter, settings, bitmap.get(), output, &stats->bytesWritten, &error)) {
            return failOut(error);
        }
        return true;
    }
    DropOpaqueAlpha(&image);
    if (!WriteImage(image, outputFormat, options.jpegQuality, output, &stats->bytesWritten,
                    &error)) {
        return failOut(error);
    }
    return true;
}
