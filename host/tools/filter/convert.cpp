#include "tools/filter/convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "tools/codecs/alloc_knob.h"
#include "tools/codecs/input_guess.h"
#include "tools/filter/file_format.h"
#include "tools/filter/output_bounds.h"
#include "tools/filter/palette_reduce.h"
#include "tools/io/host_os.h"
#include "tools/io/input_file.h"
#include "tools/io/output_file.h"

namespace {

// The alpha of the first pixel of a fully transparent image as written:
// a 32-bit bitmap whose alpha bytes are all 0 reads as opaque.
constexpr uint8_t kTransparentMark = 1;

uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

bool WriteEncoded(const std::vector<uint8_t>& bytes, const ConvertTarget& target,
                  uint64_t* bytesWritten, std::string* error) {
    OutputFile out(target.output, target.waitForReader);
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
    size_t n = static_cast<size_t>(image->width) * image->height;
    for (size_t i = 0; i < n; ++i) {
        if (image->pixels[i * 4 + 3] != 255) return;
    }
    for (size_t i = 0; i < n; ++i) {
        std::memmove(&image->pixels[i * 3], &image->pixels[i * 4], 3);
    }
    image->pixels.resize(n * 3);
    image->channels = 3;
}

bool SameColour(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// XPM to an image format: pixels of the key colour become fully transparent.
void ApplyTransparentKey(RgbImage* image, const uint8_t key[3]) {
    size_t n = static_cast<size_t>(image->width) * image->height;
    size_t first = 0;
    while (first < n && !SameColour(&image->pixels[first * image->channels], key)) ++first;
    if (first == n) return;  // no pixel of the colour: no alpha to add
    if (image->channels == 3) {
        std::vector<uint8_t> rgba(n * 4);
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(&rgba[i * 4], &image->pixels[i * 3], 3);
            rgba[i * 4 + 3] = 255;
        }
        image->pixels.swap(rgba);
        image->channels = 4;
    }
    for (size_t i = first; i < n; ++i) {
        uint8_t* p = &image->pixels[i * 4];
        if (SameColour(p, key)) p[3] = 0;
    }
}

// An image to XPM: fully transparent pixels take the key colour, so that
// an image with no partial transparency can be a palette XPM. Returns
// whether any pixel is still less than opaque; `filled` says whether any
// took the colour.
bool FillTransparent(RgbImage* image, const uint8_t key[3], bool* filled) {
    size_t n = static_cast<size_t>(image->width) * image->height;
    bool partial = false;
    *filled = false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = &image->pixels[i * 4];
        if (p[3] == 0) {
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

bool BitmapToImage(BitmapRecord* bitmap, RgbImage* image, std::string* error) {
    uint32_t width = bitmap->width;
    uint32_t height = static_cast<uint32_t>(bitmap->height);
    uint32_t bpp = bitmap->bitsPerPixel;
    image->width = width;
    image->height = height;
    image->channels = 3;
    // Alpha counts only when some pixel has a non-zero fourth byte; a
    // lone 1 in the first pixel is the mark of a fully transparent image.
    // Alpha that says nothing, every pixel opaque, is not taken.
    bool fullyTransparent = false;
    if (bpp == 32 && width > 0 && height > 0) {
        uint64_t nonZero = 0;
        bool notOpaque = false;
        for (uint32_t y = 0; y < height && (nonZero < 2 || !notOpaque); ++y) {
            const uint8_t* row = KrnBitmapRow(bitmap, static_cast<int32_t>(y));
            for (uint32_t x = 0; row != nullptr && x < width && (nonZero < 2 || !notOpaque); ++x) {
                nonZero += row[x * 4 + 3] != 0;
                notOpaque |= row[x * 4 + 3] != 255;
            }
        }
        const uint8_t* first = KrnBitmapRow(bitmap, 0);
        fullyTransparent = nonZero == 1 && first != nullptr && first[3] == kTransparentMark;
        if (nonZero > 0 && (notOpaque || fullyTransparent)) image->channels = 4;
    }
    uint32_t channels = image->channels;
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
                    if (channels == 4) out[3] = fullyTransparent ? 0 : row[x * 4 + 3];
                    break;
            }
        }
    }
    return true;
}

namespace {

// A picture an XPM can hold and the loader read back.
bool FitsAnXpm(const RgbImage& image, std::string* error) {
    if (image.width == 0 || image.height == 0) {
        *error = "the image is empty";
        return false;
    }
    if (image.width > static_cast<uint32_t>(FLT_MAX_SIDE) ||
        image.height > static_cast<uint32_t>(FLT_MAX_SIDE)) {
        *error = Format(
            "the image is wider or taller than %d pixels, more than an XPM the loader can read "
            "back",
            FLT_MAX_SIDE);
        return false;
    }
    return true;
}

}  // namespace

bool ImageToBitmap(const RgbImage& image, bool hasAlpha, BitmapPtr* bitmap, std::string* error) {
    if (!FitsAnXpm(image, error)) return false;
    const uint32_t width = image.width, height = image.height;
    const size_t count = static_cast<size_t>(width) * height;
    const uint8_t* src = image.pixels.data();
    const uint32_t step = image.channels;

    // Distinct colours in order of first appearance, up to one too many.
    std::vector<uint32_t> colors;
    PaletteIndex indexOf;
    if (!hasAlpha) {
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
    if (bpp == 32) {
        bool anyAlpha = false;
        for (uint32_t y = 0; y < height && !anyAlpha; ++y) {
            const uint8_t* row = KrnBitmapRow(made.get(), static_cast<int32_t>(y));
            for (uint32_t x = 0; x < width && !anyAlpha; ++x) anyAlpha = row[x * 4 + 3] != 0;
        }
        if (!anyAlpha) KrnBitmapRow(made.get(), 0)[3] = kTransparentMark;
    }
    *bitmap = std::move(made);
    return true;
}

bool BitmapToIndexed(BitmapRecord* bitmap, RgbImage* image, std::string* error) {
    if (bitmap->bitsPerPixel != 8) {
        *error = "the bitmap has no palette";
        return false;
    }
    const uint32_t width = bitmap->width;
    const uint32_t height = static_cast<uint32_t>(bitmap->height);
    image->width = width;
    image->height = height;
    image->channels = 1;
    image->pixels.resize(static_cast<size_t>(width) * height);
    uint32_t top = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = KrnBitmapRow(bitmap, static_cast<int32_t>(y));
        if (row == nullptr) {
            *error = "the bitmap lacks a row";
            return false;
        }
        uint8_t* out = &image->pixels[static_cast<size_t>(y) * width];
        std::memcpy(out, row, width);
        for (uint32_t x = 0; x < width; ++x) top = out[x] > top ? out[x] : top;
    }
    uint32_t count = 0;
    const uint8_t* entries = KrnBitmapPalette(bitmap, &count);
    if (entries == nullptr || count > 256) count = entries == nullptr ? 0 : 256;
    // An index past the palette shows as black, as BitmapToImage shows it.
    const uint32_t size = count > top ? count : top + 1;
    image->palette.assign(static_cast<size_t>(size) * 4, 0);
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t* e = &image->palette[i * 4];
        if (i < count) {
            e[0] = entries[i * 4 + 2];
            e[1] = entries[i * 4 + 1];
            e[2] = entries[i * 4];
        }
        e[3] = 255;
    }
    return true;
}

bool IndexedToBitmap(const RgbImage& image, BitmapPtr* bitmap, std::string* error) {
    if (!FitsAnXpm(image, error)) return false;
    BitmapPtr made(CreateBitmap(image.width, static_cast<int32_t>(image.height), 8, 1));
    if (!made) {
        *error = "not enough memory to make the bitmap";
        return false;
    }
    const uint32_t count = static_cast<uint32_t>(image.palette.size() / 4);
    uint8_t palette[256 * 4] = {};
    for (uint32_t i = 0; i < count && i < 256; ++i) {
        palette[i * 4] = image.palette[i * 4 + 2];
        palette[i * 4 + 1] = image.palette[i * 4 + 1];
        palette[i * 4 + 2] = image.palette[i * 4];
    }
    KrnBitmapSetPalette(made.get(), palette, count < 256 ? count : 256);
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = KrnBitmapRow(made.get(), static_cast<int32_t>(y));
        if (row == nullptr) {
            *error = "not enough memory for the bitmap";
            return false;
        }
        std::memcpy(row, &image.pixels[static_cast<size_t>(y) * image.width], image.width);
    }
    *bitmap = std::move(made);
    return true;
}

namespace {

// Every target not yet done fails with this.
void FailAll(std::vector<ConvertTarget>* targets, const std::string& file,
             const std::string& text) {
    for (ConvertTarget& t : *targets) {
        if (t.ok || !t.failure.text.empty()) continue;
        t.failure = {file, text};
    }
}

std::string OutputName(const std::string& output) {
    return IsStandardOutput(output) ? std::string("standard output") : output;
}

// How a bitmap goes into XPM, and what the run notes hear of it.
struct XpmSave {
    XpmWriting writing;
    std::string byteCodeReason;
    bool reduced = false;
    uint64_t coloursBefore = 0;
    uint32_t coloursAfter = 0;
};

XpmSave SaveFor(const ConvertOptions& options, const KrnXpmImage* from) {
    XpmSave how;
    how.writing.constArray = options.constArray;
    how.writing.name = options.name;
    how.writing.alphaThreshold = options.alphaThreshold;
    how.writing.from = from;
    return how;
}

// The writing for one target: a FIFO is waited on as the target says.
XpmWriting WritingFor(const XpmWriting& writing, const ConvertTarget& target) {
    XpmWriting one = writing;
    one.waitForReader = target.waitForReader;
    return one;
}

// A bitmap as an XPM in each target.
void SaveToTargets(const KrnFilter& filter, const ThreadSettings* settings, BitmapRecord* bitmap,
                   const XpmSave& how, std::vector<ConvertTarget>* targets) {
    std::string error;
    for (ConvertTarget& t : *targets) {
        if (!t.failure.text.empty()) continue;
        t.stats.byteCodeReason = how.byteCodeReason;
        t.stats.reduced = how.reduced;
        t.stats.coloursBefore = how.coloursBefore;
        t.stats.coloursAfter = how.coloursAfter;
        if (SaveXpm(filter, settings, bitmap, t.output, &t.stats.bytesWritten, &error,
                    WritingFor(how.writing, t))) {
            t.ok = true;
        } else {
            t.failure = {OutputName(t.output), error};
        }
    }
}

// Whether the picture's opaque colours, and one None entry when some
// pixel is below the threshold, fit a palette of `room` entries.
bool FitsPalette(const RgbImage& image, uint32_t alphaThreshold, uint32_t room) {
    if (image.channels == 1) return image.palette.size() / 4 <= room;
    const size_t n = static_cast<size_t>(image.width) * image.height;
    std::unordered_set<uint32_t> colours;
    bool none = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &image.pixels[i * image.channels];
        if (image.channels == 4 && p[3] < alphaThreshold) {
            none = true;
        } else {
            colours.insert(p[0] | (p[1] << 8) | (p[2] << 16));
        }
        if (colours.size() + (none ? 1 : 0) > room) return false;
    }
    return true;
}

// --byte-code: every colour and alpha level kept, in the module's own
// layout where a palette does not hold them (today's output of the
// module, which only it reads).
void SaveAsByteCode(const KrnFilter& filter, const ThreadSettings* settings,
                    const std::string& input, RgbImage* image, bool hasAlpha,
                    const ConvertOptions& options, const KrnXpmImage* from,
                    std::vector<ConvertTarget>* targets) {
    XpmSave how = SaveFor(options, from);
    how.writing.moduleText = true;
    if (image->channels == 1 && !hasAlpha) {
        BitmapPtr bitmap;
        std::string error;
        if (!IndexedToBitmap(*image, &bitmap, &error)) return FailAll(targets, input, error);
        image->pixels.clear();
        image->pixels.shrink_to_fit();
        return SaveToTargets(filter, settings, bitmap.get(), how, targets);
    }
    ExpandIndexed(image);
    if (options.transparent && hasAlpha) {
        bool keyed = false;
        hasAlpha = FillTransparent(image, options.key, &keyed);
    }
    BitmapPtr bitmap;
    std::string error;
    if (!ImageToBitmap(*image, hasAlpha, &bitmap, &error)) return FailAll(targets, input, error);
    if (bitmap->bitsPerPixel != 8)
        how.byteCodeReason = ByteCodeReason(*image, bitmap->bitsPerPixel, options.transparent);
    image->pixels.clear();
    image->pixels.shrink_to_fit();
    SaveToTargets(filter, settings, bitmap.get(), how, targets);
}

// --colors all, for a picture a palette does not hold: every colour kept
// in a standard XPM of more characters per pixel, which the kernel writes;
// alpha below the threshold is None (or, with --transparent, that colour).
void SaveAsDeepXpm(const KrnFilter& filter, const ThreadSettings* settings,
                   const std::string& input, RgbImage* image, bool hasAlpha,
                   const ConvertOptions& options, const KrnXpmImage* from,
                   std::vector<ConvertTarget>* targets) {
    XpmSave how = SaveFor(options, from);
    ExpandIndexed(image);
    if (options.transparent && image->channels == 4) {
        const size_t n = static_cast<size_t>(image->width) * image->height;
        for (size_t i = 0; i < n; ++i) {
            uint8_t* p = &image->pixels[i * 4];
            if (p[3] < options.alphaThreshold) std::memcpy(p, options.key, 3);
            p[3] = 255;
        }
        hasAlpha = false;
    }
    BitmapPtr bitmap;
    std::string error;
    if (!ImageToBitmap(*image, hasAlpha && image->channels == 4, &bitmap, &error))
        return FailAll(targets, input, error);
    image->pixels.clear();
    image->pixels.shrink_to_fit();
    SaveToTargets(filter, settings, bitmap.get(), how, targets);
}

// An image (decoded, or an XPM's bitmap that is not a palette one) as a
// palette XPM in each target: pixels below the alpha threshold are None
// (or, with --transparent, that colour), colours past the palette's room
// reduced through libimagequant.
void SaveAsXpm(const KrnFilter& filter, const ThreadSettings* settings, const std::string& input,
               RgbImage* image, bool hasAlpha, const ConvertOptions& options,
               const KrnXpmImage* from, std::vector<ConvertTarget>* targets) {
    if (options.byteCode)
        return SaveAsByteCode(filter, settings, input, image, hasAlpha, options, from, targets);
    if (options.allColours && !options.transparent &&
        !FitsPalette(*image, options.alphaThreshold, kMaxPaletteColours))
        return SaveAsDeepXpm(filter, settings, input, image, hasAlpha, options, from, targets);
    XpmSave how = SaveFor(options, from);
    std::string error;
    const uint32_t room = options.allColours ? kMaxPaletteColours : options.colours;
    if (image->channels == 1 && image->palette.size() / 4 <= room) {
        // A palette PNG keeps its palette and indices: no search. Entries
        // below the threshold are None lines (or, with --transparent, that
        // colour).
        for (size_t i = 0; i * 4 < image->palette.size(); ++i) {
            uint8_t* e = &image->palette[i * 4];
            if (e[3] >= options.alphaThreshold) continue;
            if (options.transparent) {
                std::memcpy(e, options.key, 3);
            } else {
                how.writing.none.resize(i + 1, false);
                how.writing.none[i] = true;
            }
        }
        BitmapPtr bitmap;
        if (!IndexedToBitmap(*image, &bitmap, &error)) return FailAll(targets, input, error);
        image->pixels.clear();
        image->pixels.shrink_to_fit();
        return SaveToTargets(filter, settings, bitmap.get(), how, targets);
    }
    if (!FitsAnXpm(*image, &error)) return FailAll(targets, input, error);
    if (options.transparent && hasAlpha) {
        // The transparent pixels take the key colour; the rest are opaque.
        ExpandIndexed(image);
        const size_t n = static_cast<size_t>(image->width) * image->height;
        for (size_t i = 0; image->channels == 4 && i < n; ++i) {
            uint8_t* p = &image->pixels[i * 4];
            if (p[3] < options.alphaThreshold) std::memcpy(p, options.key, 3);
            p[3] = 255;
        }
    }
    PaletteOptions palette;
    palette.alphaThreshold = options.alphaThreshold;
    palette.colours = options.allColours ? kMaxPaletteColours : options.colours;
    PaletteOutcome outcome;
    if (!MakePalette(image, palette, &outcome, &error)) return FailAll(targets, input, error);
    BitmapPtr bitmap;
    if (!IndexedToBitmap(*image, &bitmap, &error)) return FailAll(targets, input, error);
    image->pixels.clear();
    image->pixels.shrink_to_fit();
    if (outcome.noneIndex >= 0) {
        how.writing.none.assign(static_cast<size_t>(outcome.noneIndex) + 1, false);
        how.writing.none[static_cast<size_t>(outcome.noneIndex)] = true;
    }
    how.reduced = outcome.reduced;
    how.coloursBefore = outcome.sourceColours;
    how.coloursAfter = outcome.paletteColours;
    SaveToTargets(filter, settings, bitmap.get(), how, targets);
}

// An image encoded once and written to each target.
void SaveEncoded(const RgbImage& image, ImageFormat format, const ConvertOptions& options,
                 std::vector<ConvertTarget>* targets) {
    std::vector<uint8_t> bytes;
    std::string error;
    // Encoding is part of writing: its failure is each output's.
    const bool encoded = EncodeImage(image, format, &bytes, &error, options.jpegQuality);
    for (ConvertTarget& t : *targets) {
        if (!t.failure.text.empty()) continue;
        if (encoded && WriteEncoded(bytes, t, &t.stats.bytesWritten, &error)) {
            t.ok = true;
        } else {
            t.failure = {OutputName(t.output), error};
        }
    }
}

// Pixels, decoded or from an XPM's bitmap, resized when asked (before any
// reduction to a palette) and saved in each target.
void SaveImage(const KrnFilter& filter, const ThreadSettings* settings, const std::string& input,
               RgbImage* image, bool hasAlpha, ImageFormat outputFormat,
               const ConvertOptions& options, std::vector<ConvertTarget>* targets,
               const KrnXpmImage* from = nullptr) {
    std::string error;
    const uint32_t oldWidth = image->width, oldHeight = image->height;
    // Held to the output's bounds before the resize allocates, and an
    // image that needs none (a 70000-pixel strip to TGA) before encoding.
    const OutputBounds bounds = BoundsFor(outputFormat, options.maxPixels, options.byteCode);
    if (!ResizeImage(image, options.resize, bounds, &error) ||
        !FitsOutput(bounds, image->width, image->height, &error))
        return FailAll(targets, input, error);
    if (outputFormat == ImageFormat::Xpm) {
        // An XPM's hotspot moves with its pixels.
        KrnXpmImage moved;
        if (from != nullptr && from->hasHotspot && oldWidth > 0 && oldHeight > 0) {
            moved = *from;
            moved.hotspotX = static_cast<int32_t>(static_cast<uint64_t>(from->hotspotX) *
                                                  image->width / oldWidth);
            moved.hotspotY = static_cast<int32_t>(static_cast<uint64_t>(from->hotspotY) *
                                                  image->height / oldHeight);
            from = &moved;
        }
        return SaveAsXpm(filter, settings, input, image, hasAlpha, options, from, targets);
    }
    // Only PNG keeps a palette image as such.
    if (outputFormat != ImageFormat::Png) ExpandIndexed(image);
    DropOpaqueAlpha(image);
    SaveEncoded(*image, outputFormat, options, targets);
}

// An XPM's bitmap into the output format, its None pixels transparent by
// default: those of the colour lines that say None, as the kernel read
// them, not every pixel of the colour the loader gives None (a wide file
// has no palette: there every pixel of that colour is None).
void SaveLoadedXpm(const KrnFilter& filter, const ThreadSettings* settings,
                   const std::string& input, LoadedXpm* loaded, ImageFormat outputFormat,
                   const ConvertOptions& options, std::vector<ConvertTarget>* targets) {
    BitmapPtr bitmap = loaded->TakeBitmap();
    const KrnXpmImage& xpm = **loaded;
    const uint32_t bpp = bitmap->bitsPerPixel;
    const bool anyNone = xpm.noneCount > 0 && xpm.layout != KRN_XPM_BYTE_CODE;
    std::string error;
    std::vector<bool> noneIndex;
    uint32_t count = 0;
    if (bpp == 8) {
        KrnBitmapPalette(bitmap.get(), &count);
        noneIndex.assign(count < 256 ? count : 256, false);
        for (size_t i = 0; i < noneIndex.size(); ++i) noneIndex[i] = xpm.none[i] != 0;
    }
    const bool noneToAlpha = !options.transparent && !options.opaqueNone;
    if (!KeepsAlpha(outputFormat)) {
        for (ConvertTarget& t : *targets) t.stats.noneMadeOpaque = anyNone;
    }

    // A new size or fewer colours need the pixels. The None lines share
    // one line in what is written, so they count once.
    const bool toXpm = outputFormat == ImageFormat::Xpm;
    uint32_t lines = 0;
    bool noneSeen = false;
    for (size_t i = 0; i < noneIndex.size(); ++i) {
        if (!noneIndex[i]) ++lines;
        noneSeen |= noneIndex[i];
    }
    lines += noneSeen ? 1 : 0;
    const bool fits = options.allColours || options.byteCode || lines <= options.colours;
    if (toXpm && bpp == 8 && !options.resize.Wanted() && fits) {
        // Saved again as it is, its None lines, hotspot and extensions kept.
        XpmSave how = SaveFor(options, &xpm);
        how.writing.moduleText = options.byteCode;
        if (options.transparent) {
            // Its None lines take the colour given.
            const uint8_t* entries = KrnBitmapPalette(bitmap.get(), &count);
            uint8_t palette[256 * 4] = {};
            if (entries != nullptr) std::memcpy(palette, entries, noneIndex.size() * 4);
            for (size_t i = 0; i < noneIndex.size(); ++i) {
                if (!noneIndex[i]) continue;
                palette[i * 4] = options.key[2];
                palette[i * 4 + 1] = options.key[1];
                palette[i * 4 + 2] = options.key[0];
            }
            KrnBitmapSetPalette(bitmap.get(), palette, static_cast<uint32_t>(noneIndex.size()));
        } else {
            how.writing.none = noneIndex;
        }
        return SaveToTargets(filter, settings, bitmap.get(), how, targets);
    }
    const KrnXpmImage* from = toXpm ? &xpm : nullptr;
    RgbImage image;
    if (bpp == 8) {
        // Straight from the palette and the row indices.
        if (!BitmapToIndexed(bitmap.get(), &image, &error)) return FailAll(targets, input, error);
        bitmap.reset();
        // Into an XPM anew, its None lines are transparent on the way and
        // None again after (or the colour --transparent gives).
        bool anyAlpha = false;
        for (size_t i = 0; i * 4 < image.palette.size(); ++i) {
            uint8_t* e = &image.palette[i * 4];
            const bool noneLine = i < noneIndex.size() && noneIndex[i];
            if (toXpm                 ? noneLine
                : options.transparent ? SameColour(e, options.key)
                                      : noneToAlpha && noneLine)
                e[3] = 0;
            anyAlpha |= e[3] == 0;
        }
        return SaveImage(filter, settings, input, &image, anyAlpha, outputFormat, options, targets,
                         from);
    }
    if (!BitmapToImage(bitmap.get(), &image, &error)) return FailAll(targets, input, error);
    bitmap.reset();
    if (options.transparent) {
        ApplyTransparentKey(&image, options.key);
    } else if (bpp == 24 && anyNone && (noneToAlpha || toXpm)) {
        // A wide palette file: every pixel of the None colour.
        ApplyTransparentKey(&image, kNoneColour);
    }
    // To XPM written anew from its pixels.
    SaveImage(filter, settings, input, &image, image.channels == 4, outputFormat, options, targets,
              from);
}

// An SVG is drawn at the size asked for (its own by default), so that
// SaveImage finds nothing left to resize.
bool DrawSvgInput(const std::vector<uint8_t>& bytes, const ConvertOptions& options, RgbImage* image,
                  bool* hasAlpha, std::string* error) {
    SvgLimits limits;
    limits.seconds = options.renderSeconds;
    SvgJob job;
    uint32_t width = 0, height = 0;
    if (!MeasureSvg(bytes, limits, &job, &width, &height, error)) return false;
    uint64_t drawnWidth = 0, drawnHeight = 0;
    ResizedSize(options.resize, width, height, &drawnWidth, &drawnHeight);
    const uint32_t wide = drawnWidth > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(drawnWidth);
    const uint32_t tall =
        drawnHeight > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(drawnHeight);
    if (!WithinPixelCount(wide, tall, options.maxPixels, error)) {
        *error += "; or --size N draws the SVG smaller";
        return false;
    }
    if (drawnWidth > static_cast<uint64_t>(FLT_MAX_SIDE) ||
        drawnHeight > static_cast<uint64_t>(FLT_MAX_SIDE)) {
        *error = Format(
            "the SVG would be drawn at %llu x %llu pixels, more than %d a side; "
            "--size N draws it smaller",
            static_cast<unsigned long long>(drawnWidth),
            static_cast<unsigned long long>(drawnHeight), FLT_MAX_SIDE);
        return false;
    }
    width = wide;
    height = tall;
    return DrawSvg(&job, width, height, image, hasAlpha, error);
}

}  // namespace

void ConvertInput(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                  std::vector<ConvertTarget>* targets, ImageFormat outputFormat,
                  const ConvertOptions& options) {
    const std::string& input = in->path;
    const bool fromStdin = input == "-";
    if (!fromStdin && IsDirectory(input)) {
        return FailAll(targets, input, "is a directory; -r converts the images in it");
    }
    if (!fromStdin && !options.force) {
        // The input's identity only when an output exists: a batch's
        // outputs are mostly new, and each question is a system call.
        std::string id;
        for (ConvertTarget& t : *targets) {
            const std::string outId =
                IsStandardOutput(t.output) ? std::string() : FileIdentity(t.output);
            if (outId.empty()) continue;
            if (id.empty()) id = FileIdentity(input);
            if (id == outId) {
                t.failure = {input, "the output " + t.output +
                                        " is this file itself; --force converts a file onto "
                                        "itself"};
            }
        }
    }
    bool anyLeft = false;
    for (ConvertTarget& t : *targets) {
        t.stats.dropsAlpha = !KeepsAlpha(outputFormat);
        t.stats.outputTitle = RowOf(outputFormat).title;
        anyLeft |= t.failure.text.empty();
    }
    if (!anyLeft) return;

    std::string error;
    if (fromStdin && !in->inMemory && !in->TakeStandardInput()) {
        return FailAll(targets, input, in->failure);
    }
    std::vector<uint8_t> head;
    InputGuess guess;
    if (!ReadAndGuess(in, &head, &guess, &error)) return FailAll(targets, input, error);
    if (head.empty()) return FailAll(targets, input, "the file is empty");
    // What was read of the input: the file's bytes (a .gz too, its size at
    // the open), or those taken into memory from a stream.
    const int64_t size =
        in->inMemory && !in->decompressed ? static_cast<int64_t>(in->memory.size()) : in->fileSize;
    const uint64_t bytesRead = size > 0 ? static_cast<uint64_t>(size) : 0;

    if (guess.kind == InputKind::Module) {
        LoadedXpm loaded;
        if (!LoadXpm(filter, settings, in, &loaded, &error, options.maxPixels))
            return FailAll(targets, input, error);
        // The text is in the bitmap now: a decompressed .xpm.gz or a pipe's
        // bytes go before the conversion takes more.
        if (in->inMemory) std::vector<uint8_t>().swap(in->memory);
        for (ConvertTarget& t : *targets) t.stats.bytesRead = bytesRead;
        return SaveLoadedXpm(filter, settings, input, &loaded, outputFormat, options, targets);
    }
    if (guess.kind == InputKind::Unsupported && !guess.unknown) {
        return FailAll(targets, input,
                       std::string("unsupported image format: it looks like ") + guess.what);
    }
    // Not read for nothing: a file past the cap is refused by its size.
    if (!in->inMemory && size > static_cast<int64_t>(kMaxInputBytes)) {
        return FailAll(targets, input, "the file is larger than " + MegabytesText(kMaxInputBytes));
    }
    std::vector<uint8_t> bytes;
    if (!ReadAll(in, kMaxInputBytes, &bytes, &error)) return FailAll(targets, input, error);
    if (guess.unknown && !DecoderKnows(bytes)) {
        return FailAll(targets, input,
                       std::string("unsupported image format: it looks like ") + guess.what);
    }
    for (ConvertTarget& t : *targets) t.stats.bytesRead = bytesRead;
    RgbImage image;
    bool hasAlpha = false;
    if (std::strcmp(guess.format, "svg") == 0) {
        if (!DrawSvgInput(bytes, options, &image, &hasAlpha, &error))
            return FailAll(targets, input, error);
        std::vector<uint8_t>().swap(bytes);
        return SaveImage(filter, settings, input, &image, hasAlpha, outputFormat, options, targets);
    }
    if (!DecodeImage(bytes, options.maxPixels, &image, &hasAlpha, &error))
        return FailAll(targets, input, error);
    bytes.clear();
    bytes.shrink_to_fit();
    SaveImage(filter, settings, input, &image, hasAlpha, outputFormat, options, targets);
}
