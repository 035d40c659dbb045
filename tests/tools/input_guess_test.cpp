// What the tool takes an input for, from its first bytes: every format it
// reads, the TGA image types (which have no magic and can begin like an
// icon or a cursor), the formats it names but does not read, and the near
// misses of each.
#include "tools/codecs/input_guess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "stb/stb_image_write.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes* b, size_t at, uint32_t v) {
    (*b)[at] = static_cast<uint8_t>(v);
    (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// An 18-byte TGA header: image type, colour-map type, map length and entry
// size, width, height, pixel depth, and the length of the id that follows;
// then filler up to the bytes the guess reads.
Bytes Tga(uint8_t type, uint8_t mapType, uint16_t mapLength, uint8_t mapBits, uint16_t width,
          uint16_t height, uint8_t depth, uint8_t idLength = 0) {
    Bytes h(32, 0x55);
    std::fill(h.begin(), h.begin() + 18, 0);
    h[0] = idLength;
    h[1] = mapType;
    h[2] = type;
    Put16(&h, 5, mapLength);
    h[7] = mapBits;
    Put16(&h, 12, width);
    Put16(&h, 14, height);
    h[16] = depth;
    return h;
}

Bytes With(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// An icon (type 1) or cursor (type 2) directory with one entry: its width
// and height, planes and bits (a cursor: its hot spot), data size and offset.
Bytes Icon(uint8_t type, uint8_t width, uint16_t planesOrX, uint16_t bitsOrY, uint32_t size,
           uint32_t offset) {
    Bytes b(32, 0);
    b[2] = type;
    b[4] = 1;
    b[6] = b[7] = width;
    Put16(&b, 10, planesOrX);
    Put16(&b, 12, bitsOrY);
    Put16(&b, 14, size & 0xFFFF);
    Put16(&b, 16, size >> 16);
    Put16(&b, 18, offset & 0xFFFF);
    Put16(&b, 20, offset >> 16);
    return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(InputGuess, FirstBytesGiveTheVerdict) {
    const Bytes plainTga = Tga(2, 0, 0, 0, 8, 8, 24);
    struct Case {
        const char* name;
        Bytes head;
        InputKind kind;
        const char* format;  // a Decoder's, or a piece of what it looks like
    } cases[] = {
        {"png", Text("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), InputKind::Decoder, "png"},
        {"bmp", Text("BM\x36\x03\0\0\0\0\0\0\x36\0\0\0"), InputKind::Decoder, "bmp"},
        {"jpeg", Text("\xff\xd8\xff\xe0\0\x10JFIF"), InputKind::Decoder, "jpeg"},
        {"gif87a", Text("GIF87a\x10\0\x10\0"), InputKind::Decoder, "gif"},
        {"gif89a", Text("GIF89a\x10\0\x10\0"), InputKind::Decoder, "gif"},
        {"pgm", Text("P5\n12 9\n255\n"), InputKind::Decoder, "pnm"},
        {"ppm", Text("P6\n12 9\n255\n"), InputKind::Decoder, "pnm"},
        // The TGA types, uncompressed and RLE: first bytes 00 00 02 00 are
        // also those of a cursor, 00 00 03 00 of nothing else.
        {"tga true-colour", plainTga, InputKind::Decoder, "tga"},
        {"tga true-colour 32", Tga(2, 0, 0, 0, 640, 480, 32), InputKind::Decoder, "tga"},
        {"tga true-colour 16", Tga(2, 0, 0, 0, 3, 3, 16), InputKind::Decoder, "tga"},
        {"tga grey", Tga(3, 0, 0, 0, 8, 8, 8), InputKind::Decoder, "tga"},
        {"tga rle", Tga(10, 0, 0, 0, 8, 8, 24), InputKind::Decoder, "tga"},
        {"tga rle grey", Tga(11, 0, 0, 0, 8, 8, 8), InputKind::Decoder, "tga"},
        {"tga colour-mapped", Tga(1, 1, 16, 24, 8, 8, 8), InputKind::Decoder, "tga"},
        {"tga colour-mapped rle", Tga(9, 1, 256, 32, 8, 8, 8), InputKind::Decoder, "tga"},
        {"tga with an id", Tga(2, 0, 0, 0, 8, 8, 24, 12), InputKind::Decoder, "tga"},
        {"tga entry size without a map", Tga(2, 0, 0, 24, 8, 8, 24), InputKind::Decoder, "tga"},
        // Near misses of TGA: each field out of place makes it something else.
        {"tga width 0", Tga(2, 0, 0, 0, 0, 8, 24), InputKind::Unsupported, "binary data"},
        {"tga height 0", Tga(2, 0, 0, 0, 8, 0, 24), InputKind::Unsupported, "binary data"},
        {"tga depth 7", Tga(2, 0, 0, 0, 8, 8, 7), InputKind::Unsupported, "binary data"},
        {"tga type 4", Tga(4, 0, 0, 0, 8, 8, 24), InputKind::Unsupported, "binary data"},
        {"tga map for true-colour", Tga(2, 1, 16, 24, 8, 8, 24), InputKind::Unsupported, "binary"},
        {"tga mapped without a map", Tga(1, 0, 0, 0, 8, 8, 8), InputKind::Unsupported, "binary"},
        {"tga mapped, empty map", Tga(1, 1, 0, 24, 8, 8, 8), InputKind::Unsupported, "binary"},
        {"tga mapped, 24-bit indices", Tga(1, 1, 16, 24, 8, 8, 24), InputKind::Unsupported, "bin"},
        {"tga map length, no map", With(plainTga, 6, 1), InputKind::Unsupported, "binary"},
        {"tga map start, no map", With(plainTga, 3, 1), InputKind::Unsupported, "binary"},
        {"tga map type 2", Tga(2, 2, 0, 0, 8, 8, 24), InputKind::Unsupported, "binary"},
        {"tga cut to 17 bytes", Bytes(plainTga.begin(), plainTga.begin() + 17),
         InputKind::Unsupported, "binary"},
        // Icons and cursors with a sane first entry; the same magic with a
        // directory that does not hold up is none.
        {"ico", Icon(1, 16, 1, 32, 1128, 22), InputKind::Unsupported, "icon (ICO)"},
        {"ico, no planes", Icon(1, 48, 0, 0, 9640, 22), InputKind::Unsupported, "icon (ICO)"},
        {"cur", Icon(2, 32, 5, 7, 304, 22), InputKind::Unsupported, "cursor (CUR)"},
        {"ico, no entry", With(Icon(1, 16, 1, 32, 1128, 22), 4, 0), InputKind::Unsupported,
         "binary"},
        {"ico, offset inside the directory", Icon(1, 16, 1, 32, 1128, 21), InputKind::Unsupported,
         "binary"},
        {"ico, 3 planes", Icon(1, 16, 3, 32, 1128, 22), InputKind::Unsupported, "binary"},
        {"ico, 7 bits", Icon(1, 16, 1, 7, 1128, 22), InputKind::Unsupported, "binary"},
        {"cur, reserved byte set", With(Icon(2, 32, 5, 7, 304, 22), 9, 1), InputKind::Unsupported,
         "binary"},
        {"cur, no data", Icon(2, 32, 5, 7, 0, 22), InputKind::Unsupported, "binary"},
        // Formats named but not read, and their near misses.
        {"tiff le", Text(std::string("II*\0\x08\0\0\0", 8)), InputKind::Unsupported, "TIFF"},
        {"tiff be", Text(std::string("MM\0*\0\0\0\x08", 8)), InputKind::Unsupported, "TIFF"},
        {"webp", Text(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), InputKind::Unsupported, "WebP"},
        {"webp without riff", Text(std::string("RIFX\x10\0\0\0WEBPVP8 ", 16)),
         InputKind::Unsupported, "binary"},
        {"text ppm", Text("P3\n1 1\n255\n"), InputKind::Unsupported, "PPM image in text form"},
        // gzip (deflate) is opened and judged by what it holds; other
        // methods are named only.
        {"gzip", Text("\x1f\x8b\x08\0"), InputKind::Gzip, "gzip"},
        {"gzip, not deflate", Text("\x1f\x8b\x07\0"), InputKind::Unsupported, "gzip"},
        // The older XPM versions by their first lines; XBM begins alike.
        {"xpm2", Text("! XPM2\n16 16 2 1\n"), InputKind::Unsupported, "XPM2 file"},
        {"xpm1", Text("#define icon_format 1\n#define icon_width 16\n"), InputKind::Unsupported,
         "XPM1 file"},
        {"xpm1, long name",
         Text("#define a_rather_long_icon_name_width 16\n#define a_rather_long_icon_name_height "
              "16\n#define a_rather_long_icon_name_ncolors 4\n"),
         InputKind::Unsupported, "XPM1 file"},
        {"xbm", Text("#define icon_width 16\n#define icon_height 16\nstatic char icon_bits[] = {"),
         InputKind::Unsupported, "XBM bitmap"},
        {"elf",
         Text("\x7f"
              "ELF\x01\x01"),
         InputKind::Unsupported, "ELF"},
        // SVG by its root element, past what may stand before it; other
        // XML is named as such, never taken for XPM.
        {"svg", Text("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"),
         InputKind::Decoder, "svg"},
        {"svg after the prolog",
         Text("\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- Created with Inkscape -->\n"
              "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x\">\n<svg>"),
         InputKind::Decoder, "svg"},
        {"svg with a prefix", Text("<?xml version=\"1.0\"?><svg:svg xmlns:svg=\"x\">"),
         InputKind::Decoder, "svg"},
        {"svg past the first bytes",
         Text("<?xml version=\"1.0\"?>\n<!-- Generator: SVG Export Plug-In " +
              std::string(300, '.') + " -->\n<svg>"),
         InputKind::Decoder, "svg"},
        {"svg named svgz", Text("<svgz width=\"1\">"), InputKind::Unsupported, "XML document"},
        {"xhtml", Text("<?xml version=\"1.0\"?>\n<html xmlns=\"x\"><svg/></html>"),
         InputKind::Unsupported, "XML document that is not SVG"},
        {"xml past the first bytes, no svg",
         Text("<?xml version=\"1.0\"?>\n<!-- " + std::string(300, '.') + " -->\n<a/>"),
         InputKind::Module, "text"},
        // Text is the module's to judge: XPM or not.
        {"xpm", Text("/* XPM */\nstatic char *x[] = {\n"), InputKind::Module, "text"},
        {"other text", Text("hello, world\n"), InputKind::Module, "text"},
        {"gif, cut", Text("GIF8"), InputKind::Module, "text"},
        {"binary", Bytes{0x01, 0x02, 0x03, 0xfe, 0x00, 0x10}, InputKind::Unsupported, "binary"},
    };
    for (const Case& c : cases) {
        InputGuess g = GuessInput(c.head.data(), std::min(c.head.size(), kGuessBytes));
        EXPECT_EQ(static_cast<int>(g.kind), static_cast<int>(c.kind)) << c.name << ": " << g.what;
        if (c.kind == InputKind::Decoder) {
            EXPECT_STREQ(g.format, c.format) << c.name;
        } else {
            EXPECT_NE(std::string(g.what).find(c.format), std::string::npos)
                << c.name << ": " << g.what;
        }
    }
}

// An icon nobody here wrote: from Debian's clang-tools (no planes and no
// bit count in its entry, as some writers leave them).
TEST(InputGuess, ARealIconIsAnIcon) {
#if defined(_WIN32)
    const char* path = "Z:/usr/share/clang/scan-view-14/share/bugcatcher.ico";
#else
    const char* path = "/usr/share/clang/scan-view-14/share/bugcatcher.ico";
#endif
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << path << " is not installed";
    Bytes head(kGuessBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    InputGuess g = GuessInput(head.data(), head.size());
    EXPECT_EQ(static_cast<int>(g.kind), static_cast<int>(InputKind::Unsupported));
    EXPECT_STREQ(g.what, "a Windows icon (ICO)");
}

void Append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

TEST(InputGuess, CutPngsSayWhereTheyEnd) {
    // Noise, so that the pixel data is long enough to cut into.
    Bytes pixels(32 * 32 * 3);
    uint32_t v = 1;
    for (uint8_t& p : pixels) p = static_cast<uint8_t>((v = v * 1103515245u + 12345u) >> 24);
    Bytes png;
    ASSERT_NE(stbi_write_png_to_func(Append, &png, 32, 32, 3, pixels.data(), 96), 0);
    ASSERT_GT(png.size(), 2000u);
    auto cut = [&](size_t n) { return Bytes(png.begin(), png.begin() + static_cast<long>(n)); };
    struct Case {
        size_t length;
        const char* says;
    } cases[] = {
        {png.size(), ""},
        {png.size() - 12, "its end chunk (IEND) is missing"},
        {png.size() / 2, "inside its pixel data"},
        {8 + 25 + 8, "inside its pixel data"},  // the header chunk and IDAT's first 8 bytes
        {8 + 25, "before its pixel data"},
        {8 + 10, "before its pixel data"},
    };
    for (const Case& c : cases) {
        std::string said = PngCutShort(cut(c.length));
        if (c.says[0] == 0) {
            EXPECT_EQ(said, "") << c.length;
        } else {
            EXPECT_NE(said.find(c.says), std::string::npos) << c.length << ": " << said;
        }
    }
    // Not a PNG at all: nothing to say.
    EXPECT_STREQ(PngCutShort(Text("GIF89a")), "");
}

}  // namespace
