// PNG end to end through xpmtool: palette XPMs as indexed PNGs and back,
// every PNG colour type read to the right pixels, the same bytes from both
// builds, and damaged or hostile PNGs refused with a message.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "spng.h"
#include "tests/tools/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = XPMTOOL_PATH;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so callers check the size or
// the tool's status before indexing the result.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

uint32_t Be32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more shifted
    // by 24 would not fit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Put32(Bytes* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// Appends one whole chunk: the length of the data alone, the four letters of the type, the data,
// and a CRC over type and data but not the length. An IHDR with its 13 data bytes therefore takes
// 4 + 4 + 13 + 4 = 25 bytes. The signature must already be in the vector.
void Chunk(Bytes* png, const char* type, const Bytes& data) {
    Put32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    Put32(png, static_cast<uint32_t>(crc32(0, &(*png)[start], static_cast<uInt>(data.size() + 4))));
}

// Where each chunk of a PNG starts, by type, in order.
struct ChunkAt {
    std::string type;
    // Offset of the chunk's length field; the type is at + 4, the data at + 8 and the CRC at + 8 +
    // length. The hostile cases below patch files by these offsets.
    size_t at;
    uint32_t length;
};
std::vector<ChunkAt> Chunks(const Bytes& png) {
    std::vector<ChunkAt> chunks;
    // The walk starts after the 8-byte signature, and 12 is the size of length, type and CRC
    // together. IHDR at 8 with length 13 puts the next chunk at 8 + 25 = 33. A length reaching
    // past the end of the file is still recorded, and then ends the loop.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(&png[at]);
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8), at, length});
        at += 12 + static_cast<size_t>(length);
    }
    return chunks;
}

// A PNG's pixels as RGBA through libspng, the way any reader gets them.
bool ReadRgba(const Bytes& png, uint32_t* w, uint32_t* h, Bytes* rgba) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    // Zeroed so that width and height come back as 0 when the header cannot be read.
    spng_ihdr ihdr{};
    size_t size = 0;
    bool ok =
        spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        rgba->resize(size);
        // SPNG_DECODE_TRNS carries the tRNS alpha into the pixels; without it a transparent
        // palette entry would come out opaque and the comparison with the expected RGBA would
        // fail.
        ok = spng_decode_image(ctx, rgba->data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_ctx_free(ctx);
    *w = ihdr.width;
    *h = ihdr.height;
    return ok;
}

// An XPM of `w` x `h` pixels in `colours` colours (1 character each), its
// pixel (x, y) of colour (x + 3 y) mod colours; "None" as the last colour
// when `none`.
std::string MakeXpm(int w, int h, int colours, bool none) {
    // One key per colour, none used twice, which caps `colours` at these 90 characters. The double
    // quote and the backslash are left out because they would end or escape the C string that
    // holds a row.
    const std::string keys =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+@#$%&*=-;>,')!~^/"
        "(_:<[}|]{";
    std::string text = "/* XPM */\nstatic char *img[] = {\n\"" + std::to_string(w) + " " +
                       std::to_string(h) + " " + std::to_string(colours) + " 1\",\n";
    for (int i = 0; i < colours; ++i) {
        char line[40];
        if (none && i == colours - 1) {
            std::snprintf(line, sizeof line, "\"%c c None\",\n", keys[i]);
        } else {
            // Red and green wrap at 256 while blue falls by 13 and stays in range up to i = 19;
            // the tests ask for at most 17 colours. For i = 8: 296 & 255 = 40, 728 & 255 = 216 and
            // 255 - 104 = 151, so "#28d897".
            std::snprintf(line, sizeof line, "\"%c c #%02x%02x%02x\",\n", keys[i], i * 37 & 255,
                          i * 91 & 255, 255 - i * 13);
        }
        text += line;
    }
    for (int y = 0; y < h; ++y) {
        text += '"';
        // Each width the tests pass is at least the number of colours, so the first row already
        // uses every colour. With 5 colours, row 2 starts at colour 6 % 5 = 1.
        for (int x = 0; x < w; ++x) text += keys[(x + 3 * y) % colours];
        text += y + 1 < h ? "\",\n" : "\"\n";
    }
    return text + "};\n";
}

// A picture of `w` x `h` pixels in 64 colours of 1 character: diagonal
// bands in colour order, or noise.
std::string Picture(int w, int h, bool noise) {
    const std::string keys =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+@#$%&*=-;>,')!~^/(_:<";
    std::string text = "/* XPM */\nstatic char *p[] = {\n\"" + std::to_string(w) + " " +
                       std::to_string(h) + " 64 1\",\n";
    for (int i = 0; i < 64; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "\"%c c #%02x%02x%02x\",\n", keys[i], i * 4, 128,
                      255 - i * 4);
        text += line;
    }
    uint32_t lcg = 1;
    for (int y = 0; y < h; ++y) {
        text += '"';
        for (int x = 0; x < w; ++x) {
            lcg = lcg * 1103515245u + 12345u;
            text += keys[noise ? (lcg >> 16) % 64 : ((x / 9 + y / 7) % 64)];
        }
        text += y + 1 < h ? "\",\n" : "\"\n";
    }
    return text + "};\n";
}

// Each test runs in a fixture of its own: SetUp makes the scratch folder before the body and
// TearDown removes it afterwards, even when a failed ASSERT leaves the body early. Inputs and
// outputs are named through Path, so they stay inside that folder.
class PngTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeScratchFolder("xpmtool-png"); }
    void TearDown() override { RemoveScratchFolder(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // The last argument is the output, made anew.
    ToolRun Run(const std::vector<std::string>& args) const {
        std::error_code ec;
        // Without this, an output left by an earlier call could pass for the result of this one.
        // The error_code overload keeps a missing file from throwing. `args` must not be empty,
        // and its last entry must be the output, or an input would be deleted.
        fs::remove(args.back(), ec);
        return RunProgram(kTool, args, (dir_ / "io").string());
    }
    void WriteText(const std::string& name, const std::string& text) const {
        // Binary mode keeps "\n" as one byte on Windows too.
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // An XPM after its first two lines, which name the file's array.
    std::string XpmBody(const std::string& name) const {
        Bytes b = ReadFile(Path(name));
        std::string text(b.begin(), b.end());
        // Finds the second newline, and the text from there on is returned. With no newline at
        // all, npos + 1 wraps to 0, the outer search fails as well, and the whole text is
        // returned.
        size_t at = text.find('\n', text.find('\n') + 1);
        return at == std::string::npos ? text : text.substr(at);
    }

    fs::path dir_;
};

// ------------------------------------------------- the form chosen, and back

TEST_F(PngTest, PaletteXpmsBecomeIndexedPngsAndComeBackTheSame) {
    WriteText("two.xpm", MakeXpm(9, 5, 2, false));
    WriteText("four.xpm", MakeXpm(9, 5, 4, false));
    WriteText("five.xpm", MakeXpm(9, 5, 5, false));
    WriteText("sixteen.xpm", MakeXpm(33, 7, 16, false));
    WriteText("seventeen.xpm", MakeXpm(33, 7, 17, false));
    WriteText("none.xpm", MakeXpm(12, 4, 3, true));
    struct Case {
        std::string xpm;
        bool transparent;  // --transparent none both ways
        int colourType;    // of the PNG written
        int bitDepth;
        bool trns;
    } cases[] = {
        {Path("two.xpm"), false, 3, 1, false},
        {Path("four.xpm"), false, 3, 2, false},
        {Path("five.xpm"), false, 3, 4, false},
        {Path("sixteen.xpm"), false, 3, 4, false},
        {Path("seventeen.xpm"), false, 3, 8, false},
        {Path("none.xpm"), false, 3, 2, true},
        {Path("none.xpm"), true, 3, 2, true},
        {Sample("palette-icon.xpm"), false, 3, 4, false},
        {Sample("gradient-2char.xpm"), false, 3, 8, false},
        {HostPath("/usr/share/pixmaps/fvwm/Jlock.xpm"), true, 3, 4, true},
        // More than 256 colours: a 24-bit bitmap, an RGB PNG.
        {Sample("truecolor-24.xpm"), false, 2, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xpm + (c.transparent ? " --transparent none" : ""));
        std::vector<std::string> key;
        if (c.transparent) key = {"--transparent", "none"};
        auto args = [&](std::vector<std::string> a) {
            a.insert(a.begin() + 1, key.begin(), key.end());
            return a;
        };
        ToolRun run = Run(args({"convert", c.xpm, Path("a.png")}));
        ASSERT_EQ(run.status, 0) << run.err;
        Bytes png = ReadFile(Path("a.png"));
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png[25], c.colourType);
        EXPECT_EQ(png[24], c.bitDepth);
        bool trns = false, plte = false;
        for (const ChunkAt& k : Chunks(png)) {
            trns |= k.type == "tRNS";
            plte |= k.type == "PLTE";
        }
        EXPECT_EQ(trns, c.trns);
        EXPECT_EQ(plte, c.colourType == 3);
        // Back through the PNG, and straight: the same XPM.
        run = Run(args({"convert", Path("a.png"), Path("back.xpm")}));
        ASSERT_EQ(run.status, 0) << run.err;
        run = Run(args({"convert", c.xpm, Path("straight.xpm")}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(XpmBody("back.xpm"), XpmBody("straight.xpm"));
    }
}

// A PNG of every colour type and depth, made here, read by the tool and
// written again: the pixels are the ones made, through another reader's
// eyes too.
TEST_F(PngTest, EveryColourTypeReadsToItsPixels) {
    struct Case {
        const char* name;
        int colourType;
        int bitDepth;
        bool interlaced;
    } cases[] = {
        {"grey1", 0, 1, false},    {"grey2", 0, 2, false},   {"grey4", 0, 4, false},
        {"grey8", 0, 8, true},     {"grey16", 0, 16, false}, {"rgb8", 2, 8, false},
        {"rgb16", 2, 16, true},    {"pal1", 3, 1, false},    {"pal2", 3, 2, true},
        {"pal4", 3, 4, false},     {"pal8", 3, 8, false},    {"greya8", 4, 8, false},
        {"greya16", 4, 16, false}, {"rgba8", 6, 8, true},    {"rgba16", 6, 16, false},
    };
    const uint32_t w = 13, h = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Samples per pixel, indexed by PNG colour type. Types 1 and 5 do not exist and hold 0.
        static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        const int n = channels[c.colourType];
        // Depth 2 gives 3 and depth 4 gives 15. Depth 16 is held to 255 like depth 8, as its
        // samples are made from 8-bit values.
        const int maxSample = (1 << (c.bitDepth < 8 ? c.bitDepth : 8)) - 1;
        // Samples in 8 bits; 16-bit ones written as v * 257, which every
        // reader scales back to v.
        std::vector<int> samples(static_cast<size_t>(w) * h * n);
        // A fixed, scattered sequence, the same on each run. At i = 1, 7919 % 251 is 138, which at
        // depth 4 becomes 138 % 16 = 10. The last modulo also keeps palette indexes inside the
        // palette built below.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int>(i * 7919 % 251) % (maxSample + 1);
        // Rows are padded to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes, and 13
        // of 4 bits take 59 / 8 = 7.
        const size_t stride = (static_cast<size_t>(w) * n * c.bitDepth + 7) / 8;
        // The zeros matter: samples below 8 bits are ORed in, and the padding bits are not written
        // at all.
        Bytes rows(stride * h, 0);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t k = 0; k < w * n; ++k) {
                const int v = samples[y * w * n + k];
                uint8_t* row = &rows[y * stride];
                if (c.bitDepth == 16) {
                    // Two equal bytes read the same in either byte order, so the host's order
                    // plays no part: 138 is stored as 0x8A8A.
                    row[k * 2] = row[k * 2 + 1] = static_cast<uint8_t>(v);
                } else if (c.bitDepth == 8) {
                    row[k] = static_cast<uint8_t>(v);
                } else {
                    const int per = 8 / c.bitDepth;
                    // PNG puts the leftmost pixel in the highest bits. At depth 2, sample 5 goes
                    // to byte 5 / 4 = 1 with a shift of 8 - 2 * (1 + 1) = 4, that is bits 5 and 4.
                    row[k / per] |= static_cast<uint8_t>(v << (8 - c.bitDepth * (1 + k % per)));
                }
            }
        }
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        // Must be set before encoding, since spng_get_png_buffer below hands out the buffer that
        // this option makes the encoder fill.
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr{
            w, h, static_cast<uint8_t>(c.bitDepth),          static_cast<uint8_t>(c.colourType),
            0, 0, static_cast<uint8_t>(c.interlaced ? 1 : 0)};
        spng_set_ihdr(ctx, &ihdr);
        spng_plte plte{};
        spng_trns trns{};
        if (c.colourType == 3) {
            // As many entries as the depth can index, so no sample falls outside the palette;
            // depth 8 gives 256, the most PNG allows.
            plte.n_entries = static_cast<uint32_t>(maxSample + 1);
            for (uint32_t i = 0; i < plte.n_entries; ++i) {
                plte.entries[i] = {static_cast<uint8_t>(i * 53), static_cast<uint8_t>(255 - i),
                                   static_cast<uint8_t>(i * 11), 255};
                // Alpha cycles through 255, 0 and 128, so opaque, fully transparent and half
                // transparent entries all occur once the palette has three entries or more. The
                // expected pixels take their alpha from here, not from the palette entry.
                trns.type3_alpha[i] = static_cast<uint8_t>(i % 3 == 1 ? 0 : i % 3 == 2 ? 128 : 255);
            }
            trns.n_type3_entries = plte.n_entries;
            spng_set_plte(ctx, &plte);
            spng_set_trns(ctx, &trns);
        }
        // SPNG_FMT_PNG says that the rows are already in the layout of the header's colour type
        // and depth, so nothing is converted. SPNG_ENCODE_FINALIZE also writes the closing IEND.
        ASSERT_EQ(
            spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
            0);
        size_t length = 0;
        int err = 0;
        uint8_t* made = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &err));
        ASSERT_NE(made, nullptr);
        Bytes png(made, made + length);
        // The caller owns the buffer that libspng returns; the bytes were copied into `png` just
        // before.
        std::free(made);
        spng_ctx_free(ctx);
        WriteBytes(Path("in.png"), png);

        // What the pixels are, as RGBA.
        Bytes want;
        for (uint32_t i = 0; i < w * h; ++i) {
            const int* s = &samples[i * n];
            // Exact for each depth, as 1, 3, 15 and 255 all divide 255. At depth 2 the factor is
            // 85, so sample 2 becomes 170. Grey needs it, while the palette looks its sample up as
            // an index and the other types have at least 8 bits.
            const int scale = 255 / maxSample;
            switch (c.colourType) {
                case 0:
                    want.insert(want.end(), {uint8_t(s[0] * scale), uint8_t(s[0] * scale),
                                             uint8_t(s[0] * scale), 255});
                    break;
                case 2:
                    want.insert(want.end(), {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), 255});
                    break;
                case 3: {
                    const spng_plte_entry& e = plte.entries[s[0]];
                    want.insert(want.end(), {e.red, e.green, e.blue, trns.type3_alpha[s[0]]});
                    break;
                }
                case 4:
                    want.insert(want.end(),
                                {uint8_t(s[0]), uint8_t(s[0]), uint8_t(s[0]), uint8_t(s[1])});
                    break;
                case 6:
                    want.insert(want.end(),
                                {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])});
                    break;
            }
        }
        ToolRun run = Run({"convert", Path("in.png"), Path("out.png")});
        ASSERT_EQ(run.status, 0) << run.err;
        uint32_t ow = 0, oh = 0;
        Bytes got;
        ASSERT_TRUE(ReadRgba(ReadFile(Path("out.png")), &ow, &oh, &got));
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
        EXPECT_EQ(got, want);
        // A palette PNG stays one, its palette kept.
        EXPECT_EQ(ReadFile(Path("out.png"))[25] == 3, c.colourType == 3);

#if !defined(_WIN32)
        // GraphicsMagick's reading of the input is the tool's output.
        if (std::system("command -v gm >/dev/null 2>&1") == 0) {
            // "-depth 8" with the RGBA: prefix writes bare 8-bit samples without a header, so the
            // file can be compared with `want` byte for byte.
            const std::string cmd =
                "gm convert " + Path("in.png") + " -depth 8 RGBA:" + Path("gm.rgba") + " 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            EXPECT_EQ(ReadFile(Path("gm.rgba")), want);
        }
#endif
    }
}

// -------------------------------------------------------- one set of bytes

// The PNG bytes written, by their CRC-32, are the same from the Linux and
// the Windows build: same libspng, same zlib, same choices. A change here
// is a change of the written form: measure it (scripts/bench.sh convert)
// and take the new numbers on both targets.
TEST_F(PngTest, BothBuildsWriteTheSameBytes) {
    // Big enough for the sampled choice: a flat picture in colour order (a
    // filter and the deeper level) and noise (Huffman-only).
    WriteText("smooth.xpm", Picture(400, 300, false));
    WriteText("noise.xpm", Picture(400, 300, true));
    struct Case {
        std::string xpm;
        uint32_t crc;
    } cases[] = {
        {Sample("palette-icon.xpm"), 0x232bf5fd}, {Sample("gradient-2char.xpm"), 0xd96d4a08},
        {Sample("truecolor-24.xpm"), 0xebb25c67}, {Path("smooth.xpm"), 0xfed67f2e},
        {Path("noise.xpm"), 0x4193af49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xpm);
        ToolRun run = Run({"convert", c.xpm, Path("out.png")});
        ASSERT_EQ(run.status, 0) << run.err;
        Bytes png = ReadFile(Path("out.png"));
        EXPECT_EQ(crc32(0, png.data(), static_cast<uInt>(png.size())), c.crc)
            << std::hex << "0x" << crc32(0, png.data(), static_cast<uInt>(png.size()));
    }
}

// libspng's 8 KB IDAT chunks are merged as they come: every chunk of the
// image data but the last holds 256 KB, and the file reads back whole.
TEST_F(PngTest, TheImageDataIsWrittenInChunksOf256Kb) {
    WriteText("noise.xpm", Picture(1000, 700, true));
    ASSERT_EQ(Run({"convert", Path("noise.xpm"), Path("noise.png")}).status, 0);
    const std::vector<ChunkAt> chunks = Chunks(ReadFile(Path("noise.png")));
    std::vector<std::string> types;
    std::vector<uint32_t> idat;
    for (const ChunkAt& k : chunks) {
        if (types.empty() || types.back() != k.type) types.push_back(k.type);
        if (k.type == "IDAT") idat.push_back(k.length);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    ASSERT_GE(idat.size(), 2u);
    for (size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], 256u * 1024) << i;
    EXPECT_GT(idat.back(), 0u);
    EXPECT_LE(idat.back(), 256u * 1024);
    ASSERT_EQ(Run({"convert", Path("noise.png"), Path("back.xpm")}).status, 0);
    ASSERT_EQ(Run({"convert", Path("noise.xpm"), Path("straight.xpm")}).status, 0);
    EXPECT_EQ(XpmBody("back.xpm"), XpmBody("straight.xpm"));
}

// ------------------------------------------------------------ hostile files

TEST_F(PngTest, DamagedAndHostilePngsAreRefusedWithAMessage) {
    ASSERT_EQ(Run({"convert", Sample("gradient-2char.xpm"), Path("good.png")}).status, 0);
    const Bytes good = ReadFile(Path("good.png"));
    const std::vector<ChunkAt> chunks = Chunks(good);
    ASSERT_GE(chunks.size(), 4u);
    ASSERT_EQ(chunks[2].type, "IDAT");
    const ChunkAt& idat = chunks[2];

    // One grey pixel whose data inflates to 64 MB of zeros.
    Bytes bomb = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Chunk(&bomb, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    Bytes laterBomb = bomb;
    {
        Bytes zeros(1 << 20, 0), z(1 << 20);
        z_stream s{};
        deflateInit(&s, 9);
        Bytes out;
        for (int i = 0; i < 64; ++i) {
            s.next_in = zeros.data();
            s.avail_in = static_cast<uInt>(zeros.size());
            do {
                s.next_out = z.data();
                s.avail_out = static_cast<uInt>(z.size());
                deflate(&s, i == 63 ? Z_FINISH : Z_NO_FLUSH);
                out.insert(out.end(), z.data(), z.data() + (z.size() - s.avail_out));
            } while (s.avail_out == 0);
        }
        deflateEnd(&s);
        Chunk(&bomb, "IDAT", out);
        Chunk(&bomb, "IEND", {});
        // The same stream in two chunks: the rows end in the first.
        Chunk(&laterBomb, "IDAT", Bytes(out.begin(), out.begin() + 8));
        Chunk(&laterBomb, "IDAT", Bytes(out.begin() + 8, out.end()));
        Chunk(&laterBomb, "IEND", {});
    }
    // 9000 x 9000 grey pixels, within the pixel limit, and 1 KB of data.
    Bytes noRows = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Chunk(&noRows, "IHDR", {0, 0, 0x23, 0x28, 0, 0, 0x23, 0x28, 8, 0, 0, 0, 0});
    {
        Bytes zeros(1024, 0), z(compressBound(1024));
        uLongf size = z.size();
        compress(z.data(), &size, zeros.data(), zeros.size());
        Chunk(&noRows, "IDAT", Bytes(z.begin(), z.begin() + static_cast<long>(size)));
        Chunk(&noRows, "IEND", {});
    }

    auto patched = [&](size_t at, std::initializer_list<uint8_t> with) {
        Bytes b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    struct Case {
        const char* name;
        Bytes png;
        const char* message;
    } cases[] = {
        // A length that wraps a 32-bit position, in the first chunk after
        // the header and in the image data.
        {"wrap-after-header", patched(chunks[1].at, {0xFF, 0xFF, 0xFF, 0xF4}),
         "cannot decode the image: "},
        {"wrap-in-idat", patched(idat.at, {0xFF, 0xFF, 0xFF, 0xF8}), "cannot decode the image: "},
        {"length-past-2gb", patched(idat.at, {0x80, 0x00, 0x00, 0x00}),
         "cannot decode the image: "},
        {"idat-cut",
         Bytes(good.begin(), good.begin() + static_cast<long>(idat.at + 8 + idat.length / 2)),
         "cannot decode the image: the PNG file is cut short, inside its pixel data"},
        {"bomb", bomb, "cannot decode the image: its pixel data inflates to more than the 2 bytes"},
        {"bomb-in-a-later-idat", laterBomb,
         "cannot decode the image: its pixel data inflates to more than the 2 bytes"},
        {"rows-not-there", noRows, "cannot decode the image: IDAT stream too short"},
        {"header-crc", patched(chunks[0].at + 8 + 13, {0x00, 0x00, 0x00, 0x00}),
         "invalid chunk checksum"},
        {"idat-crc", patched(idat.at + 8 + idat.length, {0x00, 0x00, 0x00, 0x00}),
         "invalid chunk checksum"},
        {"idat-byte",
         patched(idat.at + 8 + idat.length / 2,
                 {static_cast<uint8_t>(~good[idat.at + 8 + idat.length / 2])}),
         "invalid chunk checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("in.png"), c.png);
        for (const char* out : {"out.xpm", "out.png"}) {
            ToolRun run = Run({"convert", Path("in.png"), Path(out)});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(Has(run.err, "in.png: ")) << run.err;
            EXPECT_TRUE(Has(run.err, c.message)) << run.err;
            EXPECT_FALSE(fs::exists(Path(out)));
        }
    }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// Rows that the data cannot hold take no memory: 8000 x 8000 RGBA pixels
// (256 MB) over 1 KB of data are refused for the data where 200 MB of
// address space is all there is, not for memory.
TEST_F(PngTest, RowsTheDataCannotHoldTakeNoMemory) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Chunk(&png, "IHDR", {0, 0, 0x1F, 0x40, 0, 0, 0x1F, 0x40, 8, 6, 0, 0, 0});
    Bytes zeros(1024, 0), z(compressBound(1024));
    uLongf size = z.size();
    compress(z.data(), &size, zeros.data(), zeros.size());
    Chunk(&png, "IDAT", Bytes(z.begin(), z.begin() + static_cast<long>(size)));
    Chunk(&png, "IEND", {});
    WriteBytes(Path("in.png"), png);
    ToolRun run = RunProgram("/bin/sh",
                             {"-c", "ulimit -v 200000; exec \"$0\" \"$@\"", kTool, "convert",
                              Path("in.png"), Path("out.xpm")},
                             (dir_ / "io").string());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "in.png: cannot decode the image: IDAT stream too short")) << run.err;
}
#endif

// Ancillary chunks are skipped, whatever their size: a 4 MB text chunk in
// front of the pixels of a small image reads as the file without it.
TEST_F(PngTest, AncillaryChunksAreSkippedWithoutCountingAgainstThePixels) {
    ASSERT_EQ(Run({"convert", Sample("palette-icon.xpm"), Path("good.png")}).status, 0);
    const Bytes good = ReadFile(Path("good.png"));
    const std::vector<ChunkAt> chunks = Chunks(good);
    ASSERT_EQ(chunks[0].type, "IHDR");
    const size_t afterHeader = chunks[1].at;
    Bytes text(std::string("Comment").size() + 1 + (4u << 20), 'x');
    std::memcpy(text.data(), "Comment", 8);
    Bytes chunk;
    Chunk(&chunk, "tEXt", text);
    Bytes big(good.begin(), good.begin() + static_cast<long>(afterHeader));
    big.insert(big.end(), chunk.begin(), chunk.end());
    big.insert(big.end(), good.begin() + static_cast<long>(afterHeader), good.end());
    WriteBytes(Path("text.png"), big);
    // The same with the chunk's CRC wrong: passed over all the same.
    std::fill_n(big.begin() + static_cast<long>(afterHeader + chunk.size() - 4), 4, 0);
    WriteBytes(Path("bad-text.png"), big);
    ASSERT_EQ(Run({"convert", Path("good.png"), Path("good.xpm")}).status, 0);
    for (const char* name : {"text", "bad-text"}) {
        SCOPED_TRACE(name);
        ToolRun run = Run({"convert", Path(std::string(name) + ".png"), Path("text.xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadText(Path("text.xpm")).substr(40), ReadText(Path("good.xpm")).substr(40));
    }
}

}  // namespace
