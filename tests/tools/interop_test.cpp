// The XPM files the tool writes by default, read by other programs: libXpm
// (in process), GraphicsMagick, ImageMagick, GdkPixbuf and, for files of
// one character a pixel, Pillow (through xpm_readers.py). Every reader
// opens every file; a picture that fits a palette comes back exact in its
// visible pixels and transparent where it was, a reduced one within a
// stated PSNR. Then transparency both ways, the threshold, --colors,
// --byte-code, fvwm's xterm-bsd.xpm, the direction without --to, and one
// set of bytes from both builds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "stb/stb_image_write.h"
#include "tests/tools/tool_runner.h"

#if defined(XPMTOOL_TEST_LIBXPM)
#include <X11/xpm.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kTool = XPMTOOL_PATH;

// A picture made here: RGBA, row 0 on top.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Picture Paint(int w, int h, const std::function<void(int, int, uint8_t*)>& paint) {
    Picture p;
    p.width = w;
    p.height = h;
    p.rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) paint(x, y, p.At(x, y));
    return p;
}

// A real icon made RGBA with soft edges: each pixel's alpha the share of
// opaque pixels around it, its colour its own (or a neighbour's, where it
// was transparent).
Picture SoftEdged(const Pixels& icon) {
    Picture p;
    p.width = icon.width;
    p.height = icon.height;
    p.rgba = icon.rgba;
    auto opaque = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= icon.width || y >= icon.height) return false;
        return icon.rgba[(static_cast<size_t>(y) * icon.width + x) * 4 + 3] != 0;
    };
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            int count = 0, nx = x, ny = y;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (opaque(x + dx, y + dy)) count++, nx = x + dx, ny = y + dy;
            uint8_t* px = p.At(x, y);
            if (!opaque(x, y) && count > 0)
                std::memcpy(px, &icon.rgba[(static_cast<size_t>(ny) * icon.width + nx) * 4], 3);
            px[3] = static_cast<uint8_t>(count * 255 / 9);
        }
    }
    return p;
}

// PSNR of the visible pixels (alpha at least 128 in `source`).
double Psnr(const Picture& source, const std::vector<uint8_t>& read) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < source.rgba.size(); i += 4) {
        if (source.rgba[i + 3] < 128) continue;
        for (int k = 0; k < 3; ++k) {
            const double d = double(source.rgba[i + k]) - read[i + k];
            sum += d * d;
        }
        n += 3;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

struct InteropCase {
    std::string name;
    Picture picture;
    double minPsnr;  // 0: exact
    std::vector<std::string> options = {};
};

class InteropTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeScratchFolder("xpmtool-interop"); }
    void TearDown() override { RemoveScratchFolder(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    ToolRun Run(const std::vector<std::string>& args) const {
        return RunProgram(kTool, args, (dir_ / "io").string());
    }
    void WritePng(const Picture& p, const std::string& name) const {
        ASSERT_NE(
            stbi_write_png(Path(name).c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4),
            0);
    }
    // The tool's XPM of a picture.
    std::string ToXpm(const Picture& p, const std::string& name,
                      std::vector<std::string> options = {}) const {
        WritePng(p, name + ".png");
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Path(name + ".png"));
        args.push_back(Path(name + ".xpm"));
        ToolRun run = Run(args);
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        return Path(name + ".xpm");
    }
    std::vector<InteropCase> Cases() const;

    fs::path dir_;
};

// The fvwm icons of the table: palette XPMs with None, read by the tool.
const char* const kIcons[] = {"Jlock.xpm", "mini.xterm.xpm", "xterm-bsd.xpm", "mini.bball.xpm"};

std::vector<InteropCase> InteropTest::Cases() const {
    std::vector<InteropCase> cases;
    for (const char* icon : kIcons) {
        const std::string png = Path(std::string("icon-") + icon + ".png");
        ToolRun run = Run({"convert", HostPath("/usr/share/pixmaps/fvwm/") + icon, png});
        EXPECT_EQ(run.status, 0) << icon << ": " << run.err;
        const Pixels p = Decode(png);
        Picture picture;
        picture.width = p.width;
        picture.height = p.height;
        picture.rgba = p.rgba;
        cases.push_back({std::string("palette-") + icon, picture, 0});
        cases.push_back({std::string("soft-") + icon, SoftEdged(p), 0});
    }
    uint32_t lcg = 5;
    auto noise = [&lcg](int span) {
        lcg = lcg * 1103515245u + 12345u;
        return static_cast<int>((lcg >> 16) % (2 * span + 1)) - span;
    };
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    cases.push_back({"photo",
                     Paint(160, 120,
                           [&](int x, int y, uint8_t* px) {
                               px[0] = clamp(40 + x + noise(10));
                               px[1] = clamp(200 - y + noise(10));
                               px[2] = clamp((x + y) / 2 + noise(6));
                           }),
                     26.0});
    cases.push_back({"grey",
                     Paint(32, 24,
                           [](int x, int y, uint8_t* px) {
                               px[0] = px[1] = px[2] = static_cast<uint8_t>((x + y) * 4);
                           }),
                     0});
    cases.push_back(
        {"one", Paint(7, 5, [](int, int, uint8_t* px) { px[0] = 9, px[1] = 99, px[2] = 199; }), 0});
    auto colours = [](int n) {
        return [n](int x, int y, uint8_t* px) {
            const int i = (y * 20 + x) % n;
            px[0] = static_cast<uint8_t>(i);
            px[1] = static_cast<uint8_t>(255 - i / 2);
            px[2] = static_cast<uint8_t>(i / 256 * 200 + 30);
        };
    };
    cases.push_back({"colours256", Paint(20, 13, colours(256)), 0});
    // One colour too many: reduced, and close.
    cases.push_back({"colours257", Paint(20, 13, colours(257)), 45.0});
    cases.push_back({"clear",
                     Paint(6, 4,
                           [](int x, int, uint8_t* px) {
                               px[0] = static_cast<uint8_t>(x * 40);
                               px[3] = 0;
                           }),
                     0});
    // Every colour kept in a standard XPM, transparency too.
    cases.push_back({"photo-all", cases[8].picture, 0, {"--colors", "all"}});
    cases.push_back({"colours257-all", Paint(20, 13, colours(257)), 0, {"--colors", "all"}});
    cases.push_back({"soft-all", cases[1].picture, 0, {"--colors", "all"}});
    return cases;
}

// The values line's colour count and characters per pixel.
void ValuesOf(const std::string& text, unsigned* colours, unsigned* chars) {
    const size_t at = text.find("\n\"");
    unsigned w = 0, h = 0;
    *colours = *chars = 0;
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at + 2, "%u %u %u %u", &w, &h, colours, chars);
}

#if !defined(_WIN32)
// A reader's pixels of an XPM; empty with the reason when it refuses it.
std::vector<uint8_t> ReadWith(const std::string& reader, const std::string& xpm, int* w, int* h,
                              std::string* why) {
    const std::string raw = xpm + "." + reader + ".rgba";
    const std::string cmd = "/usr/bin/python3 " XPM_SOURCE_DIR "/tests/tools/xpm_readers.py " +
                            reader + " " + xpm + " " + raw + " > " + raw + ".size 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        *why = ReadText(raw + ".size");
        return {};
    }
    std::sscanf(ReadText(raw + ".size").c_str(), "%d %d", w, h);
    const std::string bytes = ReadText(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
#endif

#if defined(XPMTOOL_TEST_LIBXPM)
int Hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::vector<uint8_t> ReadWithLibXpm(const std::string& xpm, int* w, int* h, std::string* why) {
    XpmImage image;
    const int result = XpmReadFileToXpmImage(const_cast<char*>(xpm.c_str()), &image, nullptr);
    if (result != XpmSuccess) {
        *why = XpmGetErrorString(result);
        return {};
    }
    std::vector<uint8_t> table(image.ncolors * 4, 0);
    for (unsigned i = 0; i < image.ncolors; ++i) {
        const char* c = image.colorTable[i].c_color;
        if (c != nullptr && c[0] == '#' && std::strlen(c) == 7) {
            for (int k = 0; k < 3; ++k)
                table[i * 4 + k] = static_cast<uint8_t>(Hex(c[1 + 2 * k]) * 16 + Hex(c[2 + 2 * k]));
            table[i * 4 + 3] = 255;
        } else if (c == nullptr || strcasecmp(c, "None") != 0) {
            *why = std::string("colour line of another form: ") + (c ? c : "(none)");
        }
    }
    *w = static_cast<int>(image.width);
    *h = static_cast<int>(image.height);
    std::vector<uint8_t> rgba;
    for (unsigned i = 0; i < image.width * image.height; ++i) {
        const uint8_t* e = &table[image.data[i] * 4];
        rgba.insert(rgba.end(), e, e + 4);
    }
    XpmFreeXpmImage(&image);
    if (!why->empty()) return {};
    return rgba;
}
#endif

TEST_F(InteropTest, EveryReaderOpensEveryFileWithItsPixels) {
    for (InteropCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string xpm = ToXpm(c.picture, c.name, c.options);
        const std::string text = ReadText(xpm);
        unsigned colours = 0, chars = 0;
        ValuesOf(text, &colours, &chars);
        ASSERT_GE(colours, 1u) << text.substr(0, 200);
        if (c.options.empty()) {
            ASSERT_LE(colours, 256u);
        }
        // What other readers need: no padding, #rrggbb, a None line, no
        // comment between the sections (keys of several characters may
        // hold "/*" or blanks inside their quotes).
        EXPECT_EQ(text.find("\n/*"), std::string::npos);
        const size_t values = text.find("\n\"");
        ASSERT_NE(values, std::string::npos);
        EXPECT_TRUE(text[values + 2] >= '1' && text[values + 2] <= '9') << "padded values line";
        for (size_t at = text.find(" c #"); at != std::string::npos;
             at = text.find(" c #", at + 1)) {
            EXPECT_EQ(text.find('"', at) - at, 4u + 6u) << "not #rrggbb: " << text.substr(at, 20);
        }
        bool anyClear = false;
        for (size_t i = 3; i < c.picture.rgba.size(); i += 4) anyClear |= c.picture.rgba[i] < 128;
        EXPECT_EQ(text.find(" c None\",") != std::string::npos, anyClear);

        std::vector<std::string> readers;
#if defined(XPMTOOL_TEST_LIBXPM)
        readers.push_back("libXpm");
#endif
#if !defined(_WIN32)
        for (const char* r : {"gm", "im", "gdk"}) readers.push_back(r);
        if (chars == 1) readers.push_back("pil");
        readers.push_back("ppm");
#endif
        for (const std::string& reader : readers) {
            int w = 0, h = 0;
            std::string why;
            std::vector<uint8_t> read;
#if defined(XPMTOOL_TEST_LIBXPM)
            if (reader == "libXpm") read = ReadWithLibXpm(xpm, &w, &h, &why);
#endif
#if !defined(_WIN32)
            if (reader != "libXpm") read = ReadWith(reader, xpm, &w, &h, &why);
#endif
            ASSERT_FALSE(read.empty()) << reader << " refuses it: " << why;
            ASSERT_EQ(w, c.picture.width) << reader;
            ASSERT_EQ(h, c.picture.height) << reader;
            ASSERT_EQ(read.size(), c.picture.rgba.size()) << reader;
            size_t wrong = 0;
            for (size_t i = 0; i < read.size(); i += 4) {
                const bool clear = c.picture.rgba[i + 3] < 128;
                if (clear ? read[i + 3] != 0 : read[i + 3] != 255) ++wrong;
                if (!clear && c.minPsnr == 0 && std::memcmp(&read[i], &c.picture.rgba[i], 3) != 0)
                    ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << reader << ": pixels other than the picture's";
            if (c.minPsnr > 0) {
                EXPECT_GE(Psnr(c.picture, read), c.minPsnr) << reader;
            }
        }
    }
}

// Alpha below the threshold is None, the rest opaque with its colour; the
// threshold moves the line, and None comes back as alpha 0 in PNG, BMP
// and TGA, as the loader's colour with --opaque-none.
TEST_F(InteropTest, TransparencyBothWaysByTheThreshold) {
    // Alpha 0, 60, 127, 128, 200, 255 in a row.
    const uint8_t alpha[] = {0, 60, 127, 128, 200, 255};
    Picture p = Paint(6, 1, [&](int x, int, uint8_t* px) {
        px[0] = static_cast<uint8_t>(10 + x);
        px[1] = 20;
        px[2] = 30;
        px[3] = alpha[x];
    });
    struct Case {
        std::vector<std::string> options;
        int firstOpaque;  // pixels before it are None
    } cases[] = {{{}, 3},
                 {{"--alpha-threshold", "61"}, 2},
                 {{"--alpha-threshold", "0"}, 0},
                 {{"--alpha-threshold", "255"}, 5}};
    for (const Case& c : cases) {
        const std::string xpm = ToXpm(p, "alpha", c.options);
        for (const char* ext : {".png", ".bmp", ".tga"}) {
            SCOPED_TRACE(std::to_string(c.firstOpaque) + ext);
            const std::string out = Path(std::string("back") + ext);
            fs::remove(out);
            ToolRun run = Run({"convert", xpm, out});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const Pixels back = Decode(out);
            ASSERT_EQ(back.width, 6);
            for (int x = 0; x < 6; ++x) {
                const uint8_t* v = &back.rgba[x * 4];
                if (x < c.firstOpaque) {
                    EXPECT_EQ(v[3], 0) << x;
                } else {
                    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{10 + x, 20, 30, 255}))
                        << x;
                }
            }
        }
    }
    // --opaque-none: None keeps the loader's colour.
    const std::string xpm = ToXpm(p, "alpha");
    ASSERT_EQ(Run({"convert", "--opaque-none", xpm, Path("opaque.png")}).status, 0);
    const Pixels opaque = Decode(Path("opaque.png"));
    EXPECT_EQ(opaque.channels, 3);
    EXPECT_EQ(std::vector<int>(opaque.rgba.begin(), opaque.rgba.begin() + 4),
              (std::vector<int>{178, 192, 220, 255}));
    // The None colour of a line that says None, not every #b2c0dc pixel.
    WriteText(Path("both.xpm"),
              "/* XPM */\nstatic char *b[] = {\n\"3 1 3 1\",\n\"a c None\",\n\"b c #B2C0DC\",\n"
              "\"c s mask c none\",\n\"abc\"\n};\n");
    ASSERT_EQ(Run({"convert", Path("both.xpm"), Path("both.png")}).status, 0);
    const Pixels both = Decode(Path("both.png"));
    EXPECT_EQ(both.rgba[3], 0);
    EXPECT_EQ(std::vector<int>(both.rgba.begin() + 4, both.rgba.begin() + 8),
              (std::vector<int>{178, 192, 220, 255}));
    EXPECT_EQ(both.rgba[11], 0);
}

// fvwm's xterm-bsd.xpm uses #b2c0dc as a real colour: its pixels stay
// opaque, where --transparent none (by colour) makes them transparent.
TEST_F(InteropTest, XtermBsdKeepsItsB2c0dcPixelsOpaque) {
    const std::string icon = HostPath("/usr/share/pixmaps/fvwm/xterm-bsd.xpm");
    auto count = [](const Pixels& p, bool clear) {
        size_t n = 0;
        for (size_t i = 0; i < p.rgba.size(); i += 4) {
            const bool colour = p.rgba[i] == 178 && p.rgba[i + 1] == 192 && p.rgba[i + 2] == 220;
            n += colour && (p.rgba[i + 3] == 0) == clear;
        }
        return n;
    };
    ASSERT_EQ(Run({"convert", icon, Path("x.png")}).status, 0);
    const Pixels p = Decode(Path("x.png"));
    EXPECT_EQ(count(p, false), 1163u);
    EXPECT_EQ(count(p, true), 0u);
    ASSERT_EQ(Run({"convert", "--transparent", "none", icon, Path("k.png")}).status, 0);
    EXPECT_EQ(count(Decode(Path("k.png")), true), 1163u);
    // And into XPM again: the colour, not None.
    ASSERT_EQ(Run({"convert", icon, Path("x.xpm")}).status, 0);
    const std::string text = ReadText(Path("x.xpm"));
    EXPECT_NE(text.find(" c #b2c0dc\","), std::string::npos);
    EXPECT_EQ(text.find("None"), std::string::npos);
}

// --colors caps the colour lines, None among them; --byte-code keeps every
// colour and alpha level in the module's own layout, and says so.
TEST_F(InteropTest, ColoursAndByteCode) {
    Picture p = Paint(40, 30, [](int x, int y, uint8_t* px) {
        px[0] = static_cast<uint8_t>(x * 6);
        px[1] = static_cast<uint8_t>(y * 8);
        px[2] = static_cast<uint8_t>((x * y) % 251);
        px[3] = x < 3 ? 0 : x < 6 ? 100 : 255;
    });
    for (int n : {2, 16, 64, 256}) {
        SCOPED_TRACE(n);
        const std::string xpm = ToXpm(p, "c" + std::to_string(n), {"--colors", std::to_string(n)});
        unsigned colours = 0, chars = 0;
        ValuesOf(ReadText(xpm), &colours, &chars);
        EXPECT_GE(colours, 2u);
        EXPECT_LE(colours, static_cast<unsigned>(n));
        EXPECT_EQ(chars, colours <= 92 ? 1u : 2u);
        EXPECT_NE(ReadText(xpm).find(" c None\","), std::string::npos);
    }
    for (const char* bad : {"1", "257", "x"}) {
        ToolRun run = Run({"convert", "--colors", bad, Path("c2.png"), Path("bad.xpm")});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_NE(run.err.find("--colors needs a number from 2 to 256"), std::string::npos);
    }
    WritePng(p, "b.png");
    ToolRun run = Run({"convert", "--byte-code", Path("b.png"), Path("b.xpm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("written in the byte-code layout, which only this module reads"),
              std::string::npos)
        << run.err;
    unsigned colours = 0, chars = 0;
    ValuesOf(ReadText(Path("b.xpm")), &colours, &chars);
    EXPECT_EQ(colours, 4294967295u);
    ASSERT_EQ(Run({"convert", Path("b.xpm"), Path("b-back.png")}).status, 0);
    EXPECT_TRUE(Decode(Path("b-back.png")).rgba == Decode(Path("b.png")).rgba);
}

// A batch without --to: XPM inputs to PNG, the others to XPM.
TEST_F(InteropTest, ABatchWithoutToGoesEachInputsWay) {
    WritePng(Paint(4, 4, [](int x, int, uint8_t* px) { px[0] = static_cast<uint8_t>(x); }),
             "pic.png");
    fs::copy_file("/usr/share/pixmaps/fvwm/Jlock.xpm", dir_ / "Jlock.xpm");
    ToolRun run = Run({"convert", "-o", Path("out"), Path("Jlock.xpm"), Path("pic.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ListTree(dir_ / "out"), (std::set<std::string>{"Jlock.png", "pic.xpm"}));
    // With --to, all one way.
    run = Run({"convert", "--to", "png", "-o", Path("to"), Path("Jlock.xpm"), Path("pic.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ListTree(dir_ / "to"), (std::set<std::string>{"Jlock.png", "pic.png"}));
}

// The XPM bytes, by their CRC-32, are the same from the Linux and the
// Windows build: the reduction included (cmake/imagequant.cmake says what
// it takes). A change here is a change of the written form.
TEST_F(InteropTest, BothBuildsWriteTheSameBytes) {
    uint32_t lcg = 11;
    Picture photo = Paint(300, 200, [&lcg](int x, int y, uint8_t* px) {
        lcg = lcg * 1103515245u + 12345u;
        const int n = static_cast<int>((lcg >> 16) % 25) - 12;
        px[0] = static_cast<uint8_t>(std::min(255, std::max(0, x * 255 / 300 + n)));
        px[1] = static_cast<uint8_t>(
            std::min(255, std::max(0, 128 + int(100 * std::sin(y / 9.0)) + n)));
        px[2] = static_cast<uint8_t>((x + y) * 255 / 500);
        px[3] = x < 10 ? 0 : x < 20 ? static_cast<uint8_t>(x * 12) : 255;
    });
    const Pixels jlock = [&] {
        EXPECT_EQ(
            Run({"convert", HostPath("/usr/share/pixmaps/fvwm/Jlock.xpm"), Path("j.png")}).status,
            0);
        return Decode(Path("j.png"));
    }();
    // A large real icon whose palette libimagequant leaves half empty: the
    // colours added to it are the same bytes too.
    const Pixels addon =
        Decode(HostPath("/usr/share/icons/Adwaita/512x512/mimetypes/application-x-addon.png"));
    struct Case {
        std::string name;
        Picture picture;
        std::vector<std::string> options;
        uint32_t crc;
    } cases[] = {
        {"photo", photo, {}, 0xbd6e6416},
        {"photo16", photo, {"--colors", "16"}, 0x79de4abf},
        {"soft", SoftEdged(jlock), {}, 0x3cb526ed},
        {"addon", Picture{addon.width, addon.height, addon.rgba}, {}, 0x3dab73ea},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = ReadText(ToXpm(c.picture, c.name, c.options));
        EXPECT_EQ(
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())),
            c.crc)
            << std::hex << "0x"
            << crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                     static_cast<uInt>(text.size()));
    }
}

#if !defined(_WIN32)
// The XPM of `lines` (colour lines of key '#' and '.') over a row "#.".
std::string TwoPixels(const std::string& noneLine) {
    return "/* XPM */\nstatic char *two[] = {\n\"2 1 2 1\",\n\"" + noneLine +
           "\",\n\". c #102030\",\n\"#.\"\n};\n";
}

// A colour line's colour is the loader's, through the tool too: None lines
// become alpha 0 in PNG and stay None in XPM; the rest keep their colour.
TEST_F(InteropTest, NoneIsWhatTheLoaderReads) {
    const struct {
        const char* line;
        bool none;
    } cases[] = {
        {"# m dark gray g4 None", true},  // a name of two words before the key
        {"# s a b c None", true},
        {"# g light grey c None", true},
        {"# c None", true},
        {"# c none", true},
        {"# s symbolic g4 None", true},
        {"# c #b2c0dc", false},         // the None colour as a real one
        {"# m None c #b2c0dc", false},  // the first c pair wins
        {"# c dark slate gray m None", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteText(Path("two.xpm"), TwoPixels(c.line));
        ToolRun run = Run({"convert", Path("two.xpm"), Path("two.png")});
        ASSERT_EQ(run.status, 0) << run.err;
        const Pixels png = Decode(Path("two.png"));
        ASSERT_EQ(png.width, 2);
        EXPECT_EQ(png.rgba[3], c.none ? 0 : 255);
        EXPECT_EQ(png.rgba[7], 255);
        run = Run({"convert", "--force", Path("two.xpm"), Path("again.xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = ReadText(Path("again.xpm"));
        EXPECT_EQ(text.find(" c None\",") != std::string::npos, c.none) << text;
    }
}

// A palette with several transparent entries (an XPM's None lines, and the
// palette PNG made of it) gets one None line, which gm, Pillow and
// netpbm's xpmtoppm read as transparent.
TEST_F(InteropTest, TransparentEntriesShareOneNoneLine) {
    WriteText(Path("nones.xpm"),
              "/* XPM */\nstatic char *nones[] = {\n\"4 2 5 1\",\n\"a c None\",\n"
              "\"b c #ff0000\",\n\"c s x c None\",\n\"d c #00ff00\",\n\"e c NONE\",\n"
              "\"abcd\",\n\"edcb\"\n};\n");
    ASSERT_EQ(Run({"convert", Path("nones.xpm"), Path("nones.png")}).status, 0);
    for (const char* from : {"nones.xpm", "nones.png"}) {
        SCOPED_TRACE(from);
        const std::string out = Path(std::string(from) + ".out.xpm");
        ToolRun run = Run({"convert", Path(from), out});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = ReadText(out);
        const size_t first = text.find(" c None\",");
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(" c None\",", first + 1), std::string::npos) << text;
        for (const char* reader : {"gm", "pil", "ppm"}) {
            int w = 0, h = 0;
            std::string why;
            const std::vector<uint8_t> read = ReadWith(reader, out, &w, &h, &why);
            ASSERT_EQ(read.size(), 4u * 2 * 4) << reader << " refuses it: " << why;
            const bool clear[8] = {true, false, true, false, true, false, true, false};
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(read[i * 4 + 3], clear[i] ? 0 : 255) << reader << " pixel " << i;
            }
        }
    }
}

// --colors N caps an XPM's colours as a picture's.
TEST_F(InteropTest, ColoursCapAnXpmToo) {
    std::string xpm = "/* XPM */\nstatic char *eight[] = {\n\"8 1 8 1\",\n";
    for (int i = 0; i < 8; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "\"%c c #%02x%02x%02x\",\n", 'a' + i, i * 30, 255 - i * 30,
                      128);
        xpm += line;
    }
    xpm += "\"abcdefgh\"\n};\n";
    WriteText(Path("eight.xpm"), xpm);
    for (int n : {2, 5, 8}) {
        SCOPED_TRACE(n);
        ToolRun run = Run({"convert", "--force", "--colors", std::to_string(n), Path("eight.xpm"),
                           Path("c.xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        unsigned colours = 0, chars = 0;
        ValuesOf(ReadText(Path("c.xpm")), &colours, &chars);
        EXPECT_LE(colours, static_cast<unsigned>(n));
        EXPECT_GE(colours, 2u);
    }
}

// XPM to XPM keeps the hotspot and the extensions, as libXpm reads them.
TEST_F(InteropTest, XpmToXpmKeepsHotspotAndExtensions) {
    WriteText(Path("hot.xpm"),
              "/* XPM */\nstatic char *hot[] = {\n\"3 2 2 1 2 1 XPMEXT\",\n\"a c None\",\n"
              "\"b c #102030\",\n\"aba\",\n\"bab\",\n\"XPMEXT first\",\n\"line one\",\n"
              "\"line two\",\n\"XPMEXT second\",\n\"XPMENDEXT\"\n};\n");
    for (std::vector<std::string> options :
         {std::vector<std::string>{}, {"--colors", "all"}, {"--size", "6"}}) {
        std::vector<std::string> args = {"convert", "--force"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Path("hot.xpm"));
        args.push_back(Path("kept.xpm"));
        ToolRun run = Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = ReadText(Path("kept.xpm"));
        const bool resized = options.size() == 2 && options[0] == "--size";
        EXPECT_NE(text.find(resized ? " 4 2 XPMEXT\"," : " 2 1 XPMEXT\","), std::string::npos)
            << text;
        EXPECT_NE(text.find("\"XPMEXT first\",\n\"line one\",\n\"line two\",\n\"XPMEXT second\","),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\"XPMENDEXT\""), std::string::npos) << text;
#if defined(XPMTOOL_TEST_LIBXPM)
        XpmImage image;
        XpmInfo info = {};
        info.valuemask = XpmReturnExtensions;
        ASSERT_EQ(XpmReadFileToXpmImage(const_cast<char*>(Path("kept.xpm").c_str()), &image, &info),
                  XpmSuccess);
        EXPECT_TRUE(info.valuemask & XpmHotspot);
        EXPECT_EQ(info.x_hotspot, resized ? 4u : 2u);
        EXPECT_EQ(info.y_hotspot, resized ? 2u : 1u);
        ASSERT_EQ(info.nextensions, 2u);
        EXPECT_STREQ(info.extensions[0].name, "first");
        ASSERT_EQ(info.extensions[0].nlines, 2u);
        EXPECT_STREQ(info.extensions[0].lines[1], "line two");
        EXPECT_STREQ(info.extensions[1].name, "second");
        XpmFreeXpmInfo(&info);
        XpmFreeXpmImage(&image);
#endif
    }
}

// The array names the tool writes compile: after the standard headers as
// C with every warning an error, and with --const as C++; two long names
// that share their first 40 characters stay apart.
TEST_F(InteropTest, ArrayNamesCompile) {
    WritePng(Paint(2, 2, [](int x, int, uint8_t* px) { px[0] = static_cast<uint8_t>(x * 99); }),
             "pic.png");
    const std::vector<std::string> names = {
        "int",
        "enum",
        "fork",
        "remove",
        "errno",
        "NULL",
        "main",
        "class",
        "new",
        "9lives",
        "caf\xc3\xa9",
        "application-vnd.oasis.opendocument.spreadsheet",
        "application-vnd.oasis.opendocument.spreadsheet-template"};
    for (bool cxx : {false, true}) {
        SCOPED_TRACE(cxx ? "C++" : "C");
        std::string source = cxx ? "#include <cstdio>\n#include <cstdlib>\n#include <cstring>\n"
                                   "#include <cerrno>\n"
                                 : "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
                                   "#include <errno.h>\n#include <stdbool.h>\n";
        std::string uses;
        std::set<std::string> seen;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string out = Path("n" + std::to_string(i)) + "/" + names[i] + ".xpm";
            fs::create_directories(fs::path(out).parent_path());
            std::vector<std::string> args = {"convert", Path("pic.png"), out};
            if (cxx) args.insert(args.begin() + 1, "--const");
            ToolRun run = Run(args);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string text = ReadText(out);
            const std::string decl = cxx ? "static const char *" : "static char *";
            const size_t at = text.find(decl);
            ASSERT_NE(at, std::string::npos) << text;
            const size_t from = at + decl.size();
            const std::string name = text.substr(from, text.find('[', from) - from);
            EXPECT_TRUE(seen.insert(name).second) << name << " twice";
            EXPECT_LE(name.size(), 40u) << name;
            source += "#include \"" + out + "\"\n";
            uses += " + " + name + "[0][0]";
        }
        source += "int main(void) { return 0" + uses + "; }\n";
        const std::string file = Path(cxx ? "names.cpp" : "names.c");
        WriteText(file, source);
        const std::string cmd = std::string(cxx ? "g++ -std=c++17" : "gcc -std=c99") +
                                " -Wall -Wextra -Werror -fsyntax-only " + file + " > " +
                                Path("cc.log") + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadText(Path("cc.log"));
    }
}
#endif

}  // namespace
