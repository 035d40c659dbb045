#include "tools/codecs/input_guess.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

struct Signature {
    size_t offset;
    const char* bytes;
    size_t length;
    InputKind kind;
    const char* what;
    const char* format;
    int iconType;  // 1 or 2: the signature counts only before a sane directory
};

#define DEC(offset, text, what, format) \
    { offset, text, sizeof(text) - 1, InputKind::Decoder, what, format, 0 }
#define NOT(offset, text, what) \
    { offset, text, sizeof(text) - 1, InputKind::Unsupported, what, "", 0 }
const Signature kSignatures[] = {
    DEC(0, "\x89PNG\r\n\x1a\n", "a PNG image", "png"),
    DEC(0, "BM", "a BMP image", "bmp"),
    DEC(0, "\xff\xd8\xff", "a JPEG image", "jpeg"),
    DEC(0, "GIF87a", "a GIF image", "gif"),
    DEC(0, "GIF89a", "a GIF image", "gif"),
    DEC(0, "P5", "a PGM image", "pnm"),
    DEC(0, "P6", "a PPM image", "pnm"),
    NOT(0, "P1", "a PBM image in text form (only binary PGM and PPM are read)"),
    NOT(0, "P2", "a PGM image in text form (only binary PGM and PPM are read)"),
    NOT(0, "P3", "a PPM image in text form (only binary PGM and PPM are read)"),
    NOT(0, "P4", "a PBM bitmap (only binary PGM and PPM are read)"),
    NOT(0, "P7", "a PAM image"),
    NOT(0, "II*\0", "a TIFF image"),
    NOT(0, "MM\0*", "a TIFF image"),
    NOT(8, "WEBP", "a WebP image"),
    NOT(4, "ftypavif", "an AVIF image"),
    NOT(4, "ftypheic", "a HEIF image"),
    NOT(4, "ftypmif1", "a HEIF image"),
    {0, "\0\0\1\0", 4, InputKind::Unsupported, "a Windows icon (ICO)", "", 1},
    {0, "\0\0\2\0", 4, InputKind::Unsupported, "a Windows cursor (CUR)", "", 2},
    NOT(0, "8BPS", "a Photoshop document"),
    NOT(0, "qoif", "a QOI image"),
    NOT(0, "\0\0\0\x0cjP  ", "a JPEG 2000 image"),
    NOT(0, "#?RADIANCE", "a Radiance HDR image"),
    NOT(0, "#?RGBE", "a Radiance HDR image"),
    NOT(0, "\x76\x2f\x31\x01", "an OpenEXR image"),
    NOT(0, "%PDF", "a PDF document"),
    NOT(0, "%!PS", "a PostScript document"),
    {0, "\x1f\x8b\x08", 3, InputKind::Gzip, "gzip-compressed data", "", 0},
    NOT(0, "\x1f\x8b", "gzip-compressed data"),
    NOT(0, "BZh", "bzip2-compressed data"),
    NOT(0,
        "\xfd"
        "7zXZ",
        "xz-compressed data"),
    NOT(0, "PK\3\4", "a ZIP archive"),
    NOT(0,
        "\x7f"
        "ELF",
        "a program (ELF)"),
    NOT(0, "MZ", "a Windows program or DLL"),
};
#undef DEC
#undef NOT

#define XPM3_ONLY "; the module reads XPM version 3, which begins with \"/* XPM */\""
const char kXpm2[] = "an XPM2 file (it begins with \"! XPM2\")" XPM3_ONLY;
const char kXpm1[] = "an XPM1 file (#define lines and C arrays)" XPM3_ONLY;
#undef XPM3_ONLY

bool Contains(const uint8_t* head, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i + n <= size; ++i) {
        if (std::memcmp(head + i, text, n) == 0) return true;
    }
    return false;
}

bool LooksLikeText(const uint8_t* head, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = head[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
        if (c == 0x7f) return false;
    }
    return true;
}

bool OneOf(uint32_t v, std::initializer_list<uint32_t> set) {
    for (uint32_t s : set) {
        if (v == s) return true;
    }
    return false;
}

// XML: the name of its root element, past a byte-order mark, the XML
// declaration, processing instructions, comments and the document type
// (whose name is the root's). "" when the bytes are not XML; "?" when they
// end before the root is named.
std::string XmlRootName(const uint8_t* head, size_t size) {
    const char* p = reinterpret_cast<const char*>(head);
    const char* end = p + size;
    if (size >= 3 && std::memcmp(p, "\xef\xbb\xbf", 3) == 0) p += 3;
    auto skipBlanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    };
    auto skipPast = [&](const char* text) {
        const size_t n = std::strlen(text);
        for (; p + n <= end; ++p) {
            if (std::memcmp(p, text, n) == 0) {
                p += n;
                return true;
            }
        }
        p = end;
        return false;
    };
    auto name = [&] {
        std::string n;
        while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == ':' || *p == '-' ||
                           *p == '_' || *p == '.'))
            n += *p++;
        return p == end ? std::string("?") : n;
    };
    for (bool first = true;; first = false) {
        skipBlanks();
        if (p == end) return first ? "" : "?";
        if (*p != '<') return "";
        if (end - p < 9) return "?";
        if (p[1] == '?') {
            if (!skipPast("?>")) return "?";
        } else if (std::memcmp(p, "<!--", 4) == 0) {
            if (!skipPast("-->")) return "?";
        } else if (std::memcmp(p, "<!DOCTYPE", 9) == 0) {
            p += 9;
            skipBlanks();
            return name();
        } else {
            ++p;
            return name();
        }
    }
}

bool IsSvgName(const std::string& name) {
    return name == "svg" || (name.size() > 4 && name.compare(name.size() - 4, 4, ":svg") == 0);
}

}  // namespace

bool LooksLikeTga(const uint8_t* h, size_t size) {
    if (size < 18) return false;
    const uint32_t mapType = h[1], type = h[2];
    const uint32_t mapFirst = Le16(h + 3), mapLength = Le16(h + 5), mapBits = h[7];
    const uint32_t width = Le16(h + 12), height = Le16(h + 14), depth = h[16];
    if (width == 0 || height == 0) return false;
    if (mapType == 1) {
        // Colour-mapped: indices of 8 or 16 bits into a map that exists.
        return (type == 1 || type == 9) && mapLength > 0 && OneOf(mapBits, {8, 15, 16, 24, 32}) &&
               OneOf(depth, {8, 16});
    }
    if (mapType != 0 || !OneOf(type, {2, 3, 10, 11})) return false;
    // No colour map: its fields stay empty (an entry size alone is left by
    // some writers).
    return mapFirst == 0 && mapLength == 0 && OneOf(mapBits, {0, 15, 16, 24, 32}) &&
           OneOf(depth, {8, 15, 16, 24, 32});
}

bool LooksLikeIconDirectory(const uint8_t* h, size_t size, int type) {
    // Header: 0, type, count; then 16-byte entries, the first checked here.
    if (size < 22 || Le16(h) != 0 || Le16(h + 2) != static_cast<uint32_t>(type)) return false;
    const uint32_t count = Le16(h + 4);
    if (count == 0 || h[9] != 0) return false;
    if (type == 1) {
        if (Le16(h + 10) > 1 || !OneOf(Le16(h + 12), {0, 1, 2, 4, 8, 16, 24, 32})) return false;
    }
    return Le32(h + 14) != 0 && Le32(h + 18) >= 6 + 16 * count;
}

InputGuess GuessInput(const uint8_t* head, size_t size) {
    // The older XPM versions, which libXpm reads and this module does not.
    if (size >= 6 && std::memcmp(head, "! XPM2", 6) == 0) {
        return {InputKind::Unsupported, kXpm2, "", false, true};
    }
    if (size >= 7 && std::memcmp(head, "#define", 7) == 0) {
        // XPM1: NAME_format, NAME_ncolors, NAME_chars_per_pixel; an XBM
        // bitmap has NAME_width, NAME_height and its bits.
        if (Contains(head, size, "_format ") || Contains(head, size, "_ncolors ") ||
            Contains(head, size, "_chars_per_pixel ")) {
            return {InputKind::Unsupported, kXpm1, "", false, true};
        }
        return {InputKind::Unsupported, "an XBM bitmap", "", false, false};
    }
    // TGA has no magic of its own, and its first bytes can be those of an
    // icon or a cursor: the header decides first.
    if (LooksLikeTga(head, size)) return {InputKind::Decoder, "a TGA image", "tga", false};
    for (const Signature& s : kSignatures) {
        if (size >= s.offset + s.length && std::memcmp(head + s.offset, s.bytes, s.length) == 0) {
            // "RIFF....WEBP": the offset-8 match needs the RIFF too.
            if (s.offset == 8 && std::memcmp(head, "RIFF", 4) != 0) continue;
            if (s.iconType != 0 && !LooksLikeIconDirectory(head, size, s.iconType)) continue;
            return {s.kind, s.what, s.format, false};
        }
    }
    // SVG is XML, which XPM never is: its root element decides; one the
    // first bytes do not reach yet is taken for SVG when they name it.
    const std::string root = XmlRootName(head, size);
    if (IsSvgName(root) ||
        (root == "?" && (Contains(head, size, "svg") || Contains(head, size, "SVG"))))
        return {InputKind::Decoder, "an SVG image", "svg", false};
    if (!root.empty() && root != "?")
        return {InputKind::Unsupported, "an XML document that is not SVG", "", false};
    // XPM is text; anything else without a signature is binary of no known kind.
    // (The first bytes only: a text of other writers may hold anything later.)
    if (LooksLikeText(head, size < 32 ? size : 32)) return {InputKind::Module, "text", "", false};
    return {InputKind::Unsupported, "binary data of no kind this tool reads", "", true};
}

const char* PngCutShort(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return "";
    size_t at = 8;
    bool sawData = false;
    while (at + 8 <= bytes.size()) {
        uint64_t length = Be32(&bytes[at]);
        const uint8_t* type = &bytes[at + 4];
        // Length, type, data and CRC.
        if (at + 12 + length > bytes.size()) {
            return sawData || std::memcmp(type, "IDAT", 4) == 0
                       ? "the PNG file is cut short, inside its pixel data"
                       : "the PNG file is cut short, before its pixel data";
        }
        if (std::memcmp(type, "IDAT", 4) == 0) sawData = true;
        if (std::memcmp(type, "IEND", 4) == 0) return "";
        at += 12 + length;
    }
    return sawData ? "the PNG file is cut short: its end chunk (IEND) is missing"
                   : "the PNG file is cut short, before its pixel data";
}
