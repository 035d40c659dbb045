/*
 * Recognises files by their first bytes and converts between encoded images in memory and RgbImage
 * through stb. GuessInput compares the head with a signature table and leaves unmatched text to
 * the module, while DecodeImage and EncodeImage do the conversions. Both set up a StbAllocWatch
 * before they call stb, so that running out of memory can be told from other failures. No function
 * here opens a file: bytes come in and go out through the caller.
 */
#include "tools/image_file.h"

#include <cstring>
#include <memory>

#include "stb/stb_image.h"
#include "stb/stb_image_write.h"
#include "tools/alloc_knob.h"
#include "tools/host_os.h"
#include "tools/stb_memory.h"

// Knows the output formats only, so jpg or gif gives Unknown although such files can be read.
ImageFormat FormatFromName(const std::string& path) {
    std::string ext = LowerExtension(path);
    if (ext == "png") return ImageFormat::Png;
    if (ext == "bmp") return ImageFormat::Bmp;
    if (ext == "xpm") return ImageFormat::Xpm;
    return ImageFormat::Unknown;
}

const char* FormatExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "png";
        case ImageFormat::Bmp:
            return "bmp";
        case ImageFormat::Xpm:
            return "xpm";
        default:
            return "";
    }
}

namespace {

// An entry matches `length` bytes at `offset`. The length is stored because some signatures
// contain zero bytes, where strlen would stop short.
struct Signature {
    size_t offset;
    const char* bytes;
    size_t length;
    InputKind kind;
    const char* what;
};

// sizeof counts zeros inside the literal and the one that ends it, hence the - 1: "II*\0" has
// length 4. The text has to be a literal, since for a pointer sizeof would give the pointer's own
// size.
#define SIG(offset, text, kind, what) {offset, text, sizeof(text) - 1, kind, what}
// The first match wins. Some literals are split, as in "\xfd" "7zXZ", because a hex escape takes
// in every hex digit that follows and would swallow the 7; the E of ELF is kept apart for the same
// reason.
const Signature kSignatures[] = {
    SIG(0, "\x89PNG\r\n\x1a\n", InputKind::Decoder, "a PNG image"),
    SIG(0, "BM", InputKind::Decoder, "a BMP image"),
    SIG(0, "\xff\xd8\xff", InputKind::Decoder, "a JPEG image"),
    SIG(0, "GIF87a", InputKind::Decoder, "a GIF image"),
    SIG(0, "GIF89a", InputKind::Decoder, "a GIF image"),
    SIG(0, "P5", InputKind::Decoder, "a PGM image"),
    SIG(0, "P6", InputKind::Decoder, "a PPM image"),
    SIG(0, "P1", InputKind::Unsupported, "a PBM image in text form (only binary PGM and PPM are read)"),
    SIG(0, "P2", InputKind::Unsupported, "a PGM image in text form (only binary PGM and PPM are read)"),
    SIG(0, "P3", InputKind::Unsupported, "a PPM image in text form (only binary PGM and PPM are read)"),
    SIG(0, "P4", InputKind::Unsupported, "a PBM bitmap (only binary PGM and PPM are read)"),
    SIG(0, "P7", InputKind::Unsupported, "a PAM image"),
    SIG(0, "II*\0", InputKind::Unsupported, "a TIFF image"),
    SIG(0, "MM\0*", InputKind::Unsupported, "a TIFF image"),
    SIG(8, "WEBP", InputKind::Unsupported, "a WebP image"),
    SIG(4, "ftypavif", InputKind::Unsupported, "an AVIF image"),
    SIG(4, "ftypheic", InputKind::Unsupported, "a HEIF image"),
    SIG(4, "ftypmif1", InputKind::Unsupported, "a HEIF image"),
    SIG(0, "\0\0\1\0", InputKind::Unsupported, "a Windows icon (ICO)"),
    SIG(0, "\0\0\2\0", InputKind::Unsupported, "a Windows cursor (CUR)"),
    SIG(0, "8BPS", InputKind::Unsupported, "a Photoshop document"),
    SIG(0, "qoif", InputKind::Unsupported, "a QOI image"),
    SIG(0, "\0\0\0\x0cjP  ", InputKind::Unsupported, "a JPEG 2000 image"),
    SIG(0, "#?RADIANCE", InputKind::Unsupported, "a Radiance HDR image"),
    SIG(0, "#?RGBE", InputKind::Unsupported, "a Radiance HDR image"),
    SIG(0, "\x76\x2f\x31\x01", InputKind::Unsupported, "an OpenEXR image"),
    SIG(0, "%PDF", InputKind::Unsupported, "a PDF document"),
    SIG(0, "%!PS", InputKind::Unsupported, "a PostScript document"),
    SIG(0, "<svg", InputKind::Unsupported, "an SVG drawing"),
    SIG(0, "<?xml", InputKind::Unsupported, "an XML document (an SVG drawing?)"),
    SIG(0, "#define", InputKind::Unsupported, "an XBM bitmap"),
    SIG(0, "\x1f\x8b", InputKind::Unsupported, "gzip-compressed data"),
    SIG(0, "BZh", InputKind::Unsupported, "bzip2-compressed data"),
    SIG(0, "\xfd" "7zXZ", InputKind::Unsupported, "xz-compressed data"),
    SIG(0, "PK\3\4", InputKind::Unsupported, "a ZIP archive"),
    SIG(0, "\x7f" "ELF", InputKind::Unsupported, "a program (ELF)"),
    SIG(0, "MZ", InputKind::Unsupported, "a Windows program or DLL"),
};
#undef SIG

// Control bytes other than white space make the data binary, so a single zero byte is enough.
// Bytes from 0x80 up pass, which lets UTF-8 or Latin-1 text through. An empty head counts as text.
bool LooksLikeText(const uint8_t* head, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = head[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
        if (c == 0x7f) return false;
    }
    return true;
}

}  // namespace

InputGuess GuessInput(const uint8_t* head, size_t size) {
    for (const Signature& s : kSignatures) {
        // The size test keeps memcmp inside a short head. WEBP at offset 8 needs 12 bytes, so the
        // RIFF test can then read the first 4.
        if (size >= s.offset + s.length && std::memcmp(head + s.offset, s.bytes, s.length) == 0) {
            // "RIFF....WEBP": the offset-8 match needs the RIFF too.
            if (s.offset == 8 && std::memcmp(head, "RIFF", 4) != 0) continue;
            return {s.kind, s.what, false};
        }
    }
    // XPM is text; anything else without a signature may still be a TGA.
    if (LooksLikeText(head, size)) return {InputKind::Module, "text", false};
    // Only this return sets `unknown`, which sets data without a signature apart from a format
    // that is known but not read.
    return {InputKind::Unsupported, "binary data of no kind this tool reads", true};
}

bool DecoderKnows(const std::vector<uint8_t>& bytes) {
    // stb takes the length as an int, so 2147483647 bytes is the most it can be given.
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return false;
    int w = 0, h = 0, comp = 0;
    return stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp) != 0;
}

bool DecodeImage(const std::vector<uint8_t>& bytes, RgbImage* image, bool* hasAlpha,
                 std::string* error) {
    if (bytes.size() > 0x7FFFFFFF) {
        *error = "the file is too large";
        return false;
    }
    int w = 0, h = 0, comp = 0;
    // Has to be in place before stb is called, since RanOut is asked about that call.
    StbAllocWatch watch(InjectedAllocFailure(AllocPoint::Decode));
    // The 4 asks stb for RGBA whatever the file holds, while comp receives the file's own channel
    // count. The pointer frees stb's buffer on every way out, also when the copy below throws.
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
    // Each factor is widened first, so the product is not worked out in int. A 3 by 2 image gives
    // 24 bytes.
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    ThrowIfInjected(AllocPoint::Pixels);
    image->pixels.assign(data.get(), data.get() + n);
    bool alpha = false;
    // Only grey with alpha (2) and RGBA (4) can carry transparency; for other files stb fills in
    // 255. The scan looks at bytes 3, 7, 11 and so on, and stops at the first that is not 255. An
    // RGBA file that is opaque throughout therefore reports no alpha.
    if (comp == 2 || comp == 4) {
        for (size_t i = 3; i < n && !alpha; i += 4) alpha = image->pixels[i] != 255;
    }
    *hasAlpha = alpha;
    return true;
}

namespace {
// The callback stb writes through: `context` is the vector handed to the writer, and each call
// adds its bytes at the end, so the pieces stay in order.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}
}  // namespace

bool EncodeImage(const RgbImage& image, ImageFormat format, std::vector<uint8_t>* bytes,
                 std::string* error) {
    bytes->clear();
    int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    int comp = static_cast<int>(image.channels);
    // Stays 0 for a format other than PNG or BMP, which then ends in the error below.
    int ok = 0;
    StbAllocWatch watch(InjectedAllocFailure(AllocPoint::Encode));
    if (format == ImageFormat::Png) {
        // The last argument is the distance between rows: without padding, 100 RGB pixels take 300
        // bytes. stb is not told the size of the vector, so `pixels` has to hold width * height *
        // channels bytes.
        ok = stbi_write_png_to_func(AppendBytes, bytes, w, h, comp, image.pixels.data(), w * comp);
    } else if (format == ImageFormat::Bmp) {
        ok = stbi_write_bmp_to_func(AppendBytes, bytes, w, h, comp, image.pixels.data());
    }
    if (!ok) {
        *error = watch.RanOut() ? "not enough memory to encode the image"
                                : "cannot encode the image";
        return false;
    }
    return true;
}
