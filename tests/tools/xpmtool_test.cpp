// xpmtool end to end: the built program is run as a child process on the
// bundled samples, on small fixtures with known pixels and on the whole
// fvwm-icons set, and its status, messages and files are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stb/stb_image.h"
#include "stb/stb_image_write.h"
#include "tests/tools/tool_runner.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kTool = XPMTOOL_PATH;

std::string Sample(const std::string& name) {
    return std::string(XPM_SOURCE_DIR) + "/samples/" + name;
}
std::string Fixture(const std::string& name) {
    return std::string(XPM_FIXTURES_DIR) + "/tools/" + name;
}
std::string FvwmDir() {
#if defined(_WIN32)
    return "Z:/usr/share/pixmaps/fvwm";
#else
    return "/usr/share/pixmaps/fvwm";
#endif
}

std::vector<std::string> FvwmIcons() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FvwmDir(), ec)) {
        if (entry.path().extension() == ".xpm")
            files.push_back(FvwmDir() + "/" + entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct Pixels {
    int width = 0, height = 0, channels = 0;  // channels as stored in the file
    std::vector<uint8_t> rgba;
};

Pixels Decode(const std::string& path) {
    Pixels p;
    stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &p.channels, 4);
    if (data != nullptr) {
        p.rgba.assign(data, data + static_cast<size_t>(p.width) * p.height * 4);
        stbi_image_free(data);
    }
    return p;
}

const uint8_t* At(const Pixels& p, int x, int y) { return &p.rgba[(y * p.width + x) * 4]; }

// Width, height and num_colors from a file's values line, read here
// independently of the module: the first quoted text outside comments.
bool ValuesLine(const std::string& path, long* width, long* height, unsigned long* colors) {
    std::string text = ReadText(path);
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) return false;
            i = end + 2;
        } else if (text[i] == '"') {
            size_t end = text.find('"', i + 1);
            if (end == std::string::npos) return false;
            return std::sscanf(text.substr(i + 1, end - i - 1).c_str(), "%ld %ld %lu", width,
                               height, colors) == 3;
        } else {
            ++i;
        }
    }
    return false;
}

// "FILE: W x H, B bits per pixel, image size S bytes" lines, by file.
std::map<std::string, std::string> InfoLines(const std::string& out) {
    std::map<std::string, std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.rfind(": ");
        if (colon != std::string::npos) lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return lines;
}

std::string InfoText(long w, long h, int bpp) {
    uint32_t rowBytes = ((static_cast<uint32_t>(w) * bpp + 31) >> 3) & ~3u;
    char text[128];
    std::snprintf(text, sizeof text, "%ld x %ld, %d bits per pixel, image size %u bytes", w, h, bpp,
                  static_cast<unsigned>(rowBytes * static_cast<uint32_t>(h)));
    return text;
}

class XpmtoolTest : public ::testing::Test {
   protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
#if defined(_WIN32)
        unsigned pid = GetCurrentProcessId();
#else
        unsigned pid = static_cast<unsigned>(getpid());
#endif
        dir_ = fs::temp_directory_path() /
               ("xpmtool-test-" + std::to_string(pid) + "-" + std::to_string(serial++));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "io");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    ToolRun Run(const std::vector<std::string>& args, long fileSizeLimit = -1) const {
        return RunProgram(kTool, args, (dir_ / "io").string(), fileSizeLimit);
    }

    // Every name in a folder, recursively, relative to it.
    std::set<std::string> Listing(const std::string& folder = "") const {
        std::set<std::string> names;
        fs::path root = folder.empty() ? dir_ : fs::path(folder);
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), root).generic_string();
            if (rel == "io") {
                it.disable_recursion_pending();  // the child's stdout and stderr
                continue;
            }
            names.insert(rel);
        }
        return names;
    }

    fs::path dir_;
};

// ---------------------------------------------------------------- help

TEST_F(XpmtoolTest, EveryCommandHasHelp) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"--help"}, "xpmtool convert IN OUT"},
        {{"help"}, "xpmtool info FILE"},
        {{"info", "--help"}, "usage: xpmtool info"},
        {{"help", "info"}, "usage: xpmtool info"},
        {{"convert", "--help"}, "usage: xpmtool convert"},
        {{"convert", "-h"}, "-j N"},
        {{"help", "convert"}, "--to FMT"},
    };
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0];
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args[0] << "\n" << run.out;
    }
}

TEST_F(XpmtoolTest, UsageErrorsExitWithTwo) {
    std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"info"},
        {"convert", Sample("palette-icon.xpm")},
        {"convert", Sample("palette-icon.xpm"), Path("out.gif")},
        {"convert", "-j", "0", "-o", Path("out"), Sample("palette-icon.xpm")},
        {"convert", "--to", "tiff", "-o", Path("out"), Sample("palette-icon.xpm")},
        {"info", "--bogus", Sample("palette-icon.xpm")},
    };
    for (const auto& args : cases) {
        ToolRun run = Run(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_TRUE(Listing().empty());
}

// ---------------------------------------------------------------- info

TEST_F(XpmtoolTest, InfoOnBundledSamples) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"palette-icon.xpm", "16 x 16, 8 bits per pixel, image size 256 bytes"},
        {"gradient-2char.xpm", "24 x 24, 8 bits per pixel, image size 576 bytes"},
        {"truecolor-24.xpm", "32 x 32, 24 bits per pixel, image size 3072 bytes"},
    };
    std::vector<std::string> args = {"info"};
    for (const Case& c : cases) args.push_back(Sample(c.name));
    ToolRun run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = InfoLines(run.out);
    for (const Case& c : cases) EXPECT_EQ(lines[Sample(c.name)], c.expected);
}

TEST_F(XpmtoolTest, InfoOnEveryFvwmIconMatchesItsValuesLine) {
    std::vector<std::string> icons = FvwmIcons();
    ASSERT_GT(icons.size(), 100u) << "fvwm-icons is not installed";
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), icons.begin(), icons.end());
    ToolRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    auto lines = InfoLines(run.out);
    EXPECT_EQ(lines.size(), icons.size());
    for (const std::string& icon : icons) {
        long w = 0, h = 0;
        unsigned long n = 0;
        ASSERT_TRUE(ValuesLine(icon, &w, &h, &n)) << icon;
        const int bpp = n <= 256 ? 8 : n == 65535 ? 16 : n == 4294967295ul ? 32 : 24;
        EXPECT_EQ(lines[icon], InfoText(w, h, bpp)) << icon;
    }
}

// ---------------------------------------------------------------- convert

struct PixelCheck {
    int x, y;
    uint8_t r, g, b, a;
};

TEST_F(XpmtoolTest, XpmToPngGivesTheColoursOfTheFile) {
    struct Case {
        std::string input;
        int width, height, channels;
        std::vector<PixelCheck> pixels;
    } cases[] = {
        // Named colours, a "m" pair replaced by "c", a skipped "s" pair, hex.
        {Sample("palette-icon.xpm"),
         16,
         16,
         3,
         {{0, 0, 114, 159, 255, 255},  // SkyBlue
          {11, 0, 218, 170, 0, 255},   // Gold
          {4, 2, 142, 35, 35, 255},    // Firebrick, not black
          {2, 8, 255, 255, 224, 255},  // LightYellow
          {4, 11, 139, 69, 19, 255},   // SaddleBrown
          {0, 13, 80, 159, 105, 255},  // ForestGreen
          {15, 15, 0x3a, 0x2a, 0x1a, 255}}},
        {Sample("gradient-2char.xpm"),
         24,
         24,
         3,
         {{0, 0, 0, 16, 32, 255},
          {23, 0, 32, 0, 32, 255},
          {12, 12, 255, 128, 0, 255},
          {5, 18, 0, 64, 0, 255},
          {20, 11, 96, 0, 48, 255}}},
        // "None" is an ordinary colour to the loader.
        {Fixture("none-colour.xpm"),
         3,
         1,
         3,
         {{0, 0, 178, 192, 220, 255}, {1, 0, 240, 240, 240, 255}, {2, 0, 127, 127, 127, 255}}},
        // 16 bits: 5-5-5 words, low byte first.
        {Fixture("bytecode16.xpm"),
         3,
         1,
         3,
         {{0, 0, 255, 0, 0, 255}, {1, 0, 0, 255, 0, 255}, {2, 0, 0, 0, 255, 255}}},
        // 32 bits: blue, green, red, alpha.
        {Fixture("bytecode32.xpm"),
         2,
         1,
         4,
         {{0, 0, 0x30, 0x20, 0x10, 0x80}, {1, 0, 3, 2, 1, 255}}},
        // A wide palette file (300 colours): 24 bits, names with blanks, "NONE".
        {std::string(XPM_FIXTURES_DIR) + "/robustness/wide300.xpm",
         8,
         6,
         3,
         {{0, 0, 178, 192, 220, 255},   // "None"
          {1, 0, 178, 192, 220, 255},   // "s mask c NONE"
          {3, 0, 47, 79, 79, 255},      // "dark slate grey"
          {6, 0, 0x12, 0x56, 0xab, 255},
          {1, 2, 0, 0, 255, 255},       // the later of two "aa" lines
          {4, 2, 250, 250, 210, 255},   // "light goldenrod yellow", tab-separated
          {0, 3, 240, 240, 240, 255},   // "#fff"
          {3, 3, 0, 0, 255, 255}}},     // "m #0000ff", no "c" pair
        // 32 bits with every fourth byte 0: opaque.
        {Fixture("bytecode32-x.xpm"),
         2,
         1,
         3,
         {{0, 0, 0x60, 0x50, 0x40, 255}, {1, 0, 0x80, 0x00, 0xFF, 255}}},
    };
    for (const Case& c : cases) {
        for (const char* ext : {".png", ".bmp"}) {
            std::string out = Path("out") + ext;
            ToolRun run = Run({"convert", c.input, out});
            ASSERT_EQ(run.status, 0) << c.input << ": " << run.err;
            Pixels p = Decode(out);
            ASSERT_EQ(p.width, c.width) << c.input;
            ASSERT_EQ(p.height, c.height) << c.input;
            EXPECT_EQ(p.channels, c.channels) << c.input << ext;
            for (const PixelCheck& px : c.pixels) {
                const uint8_t* v = At(p, px.x, px.y);
                EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{px.r, px.g, px.b, px.a}))
                    << c.input << ext << " at " << px.x << "," << px.y;
            }
        }
    }
}

TEST_F(XpmtoolTest, TruecolourSampleKeepsEveryPixel) {
    ToolRun run = Run({"convert", Sample("truecolor-24.xpm"), Path("t.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    Pixels p = Decode(Path("t.png"));
    ASSERT_EQ(p.width, 32);
    ASSERT_EQ(p.height, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const uint8_t* v = At(p, x, y);
            ASSERT_EQ(v[0], x * 255 / 31) << x << "," << y;
            ASSERT_EQ(v[1], y * 255 / 31) << x << "," << y;
            ASSERT_EQ(v[2], 255 - (x + y) * 255 / 62) << x << "," << y;
        }
    }
}

// An image made here, written as PNG or BMP by stb.
struct MadeImage {
    const char* name;
    int width, height, channels;
    std::function<void(int x, int y, uint8_t* px)> paint;
    int expectedBpp;  // of the XPM the tool writes
};

std::vector<MadeImage> MadeImages() {
    return {
        {"palette200", 40, 30, 3,
         [](int x, int y, uint8_t* px) {
             int i = (x + y * 40) % 200;
             px[0] = static_cast<uint8_t>(i * 37);
             px[1] = static_cast<uint8_t>(i * 91);
             px[2] = static_cast<uint8_t>(i * 13);
         },
         8},
        {"palette64", 16, 16, 3,
         [](int x, int y, uint8_t* px) {
             int i = (x * 7 + y * 3) % 64;
             px[0] = static_cast<uint8_t>(i * 4);
             px[1] = static_cast<uint8_t>(255 - i * 4);
             px[2] = static_cast<uint8_t>(i * 2);
         },
         8},
        {"grey", 20, 10, 1,
         [](int x, int y, uint8_t* px) { px[0] = static_cast<uint8_t>(x * 12 + y); }, 8},
        {"truecolour", 64, 64, 3,
         [](int x, int y, uint8_t* px) {
             px[0] = static_cast<uint8_t>(x * 4);
             px[1] = static_cast<uint8_t>(y * 4);
             px[2] = static_cast<uint8_t>((x ^ y) * 4 + 1);
         },
         24},
        {"alpha", 16, 16, 4,
         [](int x, int y, uint8_t* px) {
             px[0] = static_cast<uint8_t>(x < 8 ? 255 : 0);
             px[1] = 40;
             px[2] = static_cast<uint8_t>(y * 16);
             px[3] = static_cast<uint8_t>(x * 17);
         },
         32},
    };
}

void WriteMade(const MadeImage& m, const std::string& path, bool bmp) {
    std::vector<uint8_t> data(static_cast<size_t>(m.width) * m.height * m.channels);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) m.paint(x, y, &data[(y * m.width + x) * m.channels]);
    int ok = bmp ? stbi_write_bmp(path.c_str(), m.width, m.height, m.channels, data.data())
                 : stbi_write_png(path.c_str(), m.width, m.height, m.channels, data.data(),
                                  m.width * m.channels);
    ASSERT_NE(ok, 0) << path;
}

TEST_F(XpmtoolTest, ImageToXpmAndBackKeepsPixels) {
    for (const MadeImage& m : MadeImages()) {
        for (bool bmp : {false, true}) {
            if (bmp && m.channels < 3) continue;  // BMP holds colour only
            std::string ext = bmp ? ".bmp" : ".png";
            std::string in = Path(std::string(m.name) + ext);
            std::string xpm = Path(std::string(m.name) + ".xpm");
            std::string back = Path(std::string(m.name) + "-back" + ext);
            WriteMade(m, in, bmp);
            ToolRun run = Run({"convert", in, xpm});
            ASSERT_EQ(run.status, 0) << in << ": " << run.err;
            ToolRun info = Run({"info", xpm});
            ASSERT_EQ(info.status, 0) << info.err;
            EXPECT_EQ(InfoLines(info.out)[xpm], InfoText(m.width, m.height, m.expectedBpp)) << in;
            run = Run({"convert", xpm, back});
            ASSERT_EQ(run.status, 0) << xpm << ": " << run.err;
            Pixels a = Decode(in), b = Decode(back);
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            EXPECT_TRUE(a.rgba == b.rgba) << in << " changed on the way through XPM";
        }
    }
}

TEST_F(XpmtoolTest, PaletteXpmIsOneEveryReaderOpens) {
    // At most 64 colours: one character per pixel; the array is named after
    // the output file, as a C identifier.
    WriteMade(MadeImages()[1], Path("p.png"), false);
    std::string xpm = Path("my-icon.v2.xpm");
    ToolRun run = Run({"convert", Path("p.png"), xpm});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = ReadText(xpm);
    EXPECT_EQ(text.compare(0, 10, "/* XPM */\n"), 0);
    EXPECT_NE(text.find("static char *my_icon_v2[] = {\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"    16    16   64            1\",\n"), std::string::npos);
    // The name given to the writer is only a name: nothing lands beside it.
    EXPECT_FALSE(fs::exists("my_icon_v2.xpm"));
    EXPECT_EQ(Listing(), (std::set<std::string>{"p.png", "my-icon.v2.xpm"}));
}

TEST_F(XpmtoolTest, XpmToXpmKeepsPixels) {
    for (const char* sample : {"palette-icon.xpm", "gradient-2char.xpm", "truecolor-24.xpm"}) {
        ToolRun run = Run({"convert", Sample(sample), Path("again.xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(Run({"convert", Sample(sample), Path("a.png")}).status, 0);
        ASSERT_EQ(Run({"convert", Path("again.xpm"), Path("b.png")}).status, 0);
        EXPECT_TRUE(Decode(Path("a.png")).rgba == Decode(Path("b.png")).rgba) << sample;
        ToolRun info = Run({"info", Sample(sample), Path("again.xpm")});
        auto lines = InfoLines(info.out);
        EXPECT_EQ(lines[Sample(sample)], lines[Path("again.xpm")]) << sample;
    }
}

// ---------------------------------------------------------------- batch

// Every regular file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        files[e.path().filename().string()] = ReadText(e.path().string());
    }
    return files;
}

TEST_F(XpmtoolTest, FourThreadsGiveTheSameFilesAsOneOverFvwmIcons) {
    std::vector<std::string> icons = FvwmIcons();
    ASSERT_GT(icons.size(), 100u) << "fvwm-icons is not installed";
    const std::string summary = std::to_string(icons.size()) +
                                " files: " + std::to_string(icons.size()) + " converted, 0 failed";
    for (const char* to : {"png", "xpm"}) {
        std::map<std::string, std::string> results[2];
        const char* jobs[2] = {"1", "4"};
        for (int k = 0; k < 2; ++k) {
            std::string out = Path(std::string(to) + "-j" + jobs[k]);
            std::vector<std::string> args = {"convert", "-j", jobs[k], "--to", to, "-o", out};
            args.insert(args.end(), icons.begin(), icons.end());
            ToolRun run = Run(args);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;
            results[k] = FolderContents(out);
        }
        EXPECT_EQ(results[0].size(), icons.size()) << to;
        EXPECT_TRUE(results[0] == results[1]) << to << ": -j 4 and -j 1 differ";
    }

    // Real pictures through XPM and back: PNG -> XPM -> PNG keeps pixels.
    std::vector<std::string> pngs;
    for (const auto& f : FolderContents(Path("png-j1"))) pngs.push_back(Path("png-j1/" + f.first));
    std::vector<std::string> args = {"convert", "-j", "4", "--to", "xpm", "-o", Path("rt-xpm")};
    args.insert(args.end(), pngs.begin(), pngs.end());
    ASSERT_EQ(Run(args).status, 0);
    std::vector<std::string> xpms;
    for (const auto& f : FolderContents(Path("rt-xpm"))) xpms.push_back(Path("rt-xpm/" + f.first));
    args = {"convert", "-j", "4", "-o", Path("rt-png")};
    args.insert(args.end(), xpms.begin(), xpms.end());
    ASSERT_EQ(Run(args).status, 0);
    for (const std::string& png : pngs) {
        std::string name = fs::path(png).filename().string();
        Pixels a = Decode(png), b = Decode(Path("rt-png/" + name));
        EXPECT_EQ(a.width, b.width) << name;
        EXPECT_TRUE(a.rgba == b.rgba) << name << " changed on the way through XPM";
    }
}

// ---------------------------------------------------------------- failures

TEST_F(XpmtoolTest, FailuresSayWhatAndLeaveNoOutput) {
    fs::create_directories(dir_ / "taken.png");
    WriteText(Path("bad.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const std::string missing = Path("missing.xpm");
    struct Case {
        std::vector<std::string> args;
        const char* file;     // named in the message
        const char* message;  // what it says
    } cases[] = {
        {{"info", missing}, "missing.xpm", "cannot open the file"},
        {{"convert", missing, Path("out.png")}, "missing.xpm", "cannot open the file"},
        {{"info", Path("bad.png")}, "bad.png", "not an XPM file"},
        {{"info", Fixture("not-xpm.txt")}, "not-xpm.txt", "not an XPM file"},
        {{"convert", Fixture("not-xpm.txt"), Path("out.png")}, "not-xpm.txt", "not an XPM file"},
        {{"convert", Fixture("truncated.xpm"), Path("out.png")},
         "truncated.xpm",
         "ends inside the colour table"},
        {{"convert", Fixture("truncated.xpm"), Path("out.xpm")},
         "truncated.xpm",
         "ends inside the colour table"},
        {{"convert", Path("bad.png"), Path("out.xpm")}, "bad.png", "cannot decode the image"},
        {{"convert", Sample("palette-icon.xpm"), Path("no-such-folder/out.png")},
         "palette-icon.xpm",
         "cannot write the output file"},
        {{"convert", Sample("palette-icon.xpm"), Path("no-such-folder/out.xpm")},
         "palette-icon.xpm",
         "cannot create the output file"},
        {{"convert", Sample("palette-icon.xpm"), Path("taken.png")},
         "palette-icon.xpm",
         "cannot write the output file"},
    };
    const std::set<std::string> before = Listing();
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.file;
        EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(Listing(), before) << c.file << ": output left behind";
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.png"));
}

TEST_F(XpmtoolTest, FailedConversionKeepsAnOlderOutput) {
    for (const char* name : {"old.png", "old.xpm"}) {
        WriteText(Path(name), "older contents");
        ToolRun run = Run({"convert", Fixture("truncated.xpm"), Path(name)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(ReadText(Path(name)), "older contents");
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{"old.png", "old.xpm"}));
}

#if !defined(_WIN32)
TEST_F(XpmtoolTest, WriteFailingMidwayLeavesNoOutput) {
    // A 64 x 64 picture of noise, as XPM: it makes outputs of over 12 KB in
    // every format, here written where no file may grow past 2048 bytes.
    // The module's writer goes on after a failed write; the tool must not.
    MadeImage noise = {"noise",
                       64,
                       64,
                       3,
                       [](int x, int y, uint8_t* px) {
                           uint32_t v = static_cast<uint32_t>(x * 64 + y) * 2654435761u;
                           px[0] = static_cast<uint8_t>(v >> 8);
                           px[1] = static_cast<uint8_t>(v >> 16);
                           px[2] = static_cast<uint8_t>(v >> 24);
                       },
                       24};
    WriteMade(noise, Path("noise.png"), false);
    ASSERT_EQ(Run({"convert", Path("noise.png"), Path("noise.xpm")}).status, 0);
    for (const char* name : {"big.xpm", "big.bmp", "big.png"}) {
        WriteText(Path(name), "older contents");
        ToolRun run = Run({"convert", Path("noise.xpm"), Path(name)}, 2048);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_NE(run.err.find("cannot write the output file"), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(Path(name)), "older contents") << name;
    }
    EXPECT_EQ(Listing(),
              (std::set<std::string>{"noise.png", "noise.xpm", "big.xpm", "big.bmp", "big.png"}));
}
#endif

TEST_F(XpmtoolTest, BatchReportsEachFailureAndCountsThem) {
    fs::create_directories(dir_ / "copy");
    fs::copy_file(Sample("palette-icon.xpm"), dir_ / "copy" / "palette-icon.xpm");
    ToolRun run = Run({"convert", "-j", "3", "-o", Path("out"), Sample("palette-icon.xpm"),
                       Path("missing.xpm"), Fixture("not-xpm.txt"), Path("copy/palette-icon.xpm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.xpm: cannot open the file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not-xpm.txt: not an XPM file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("would also come from"), std::string::npos) << run.err;
    EXPECT_EQ(Listing(Path("out")), (std::set<std::string>{"palette-icon.png"}));
    const auto in = fs::file_size(Sample("palette-icon.xpm"));
    const auto out = fs::file_size(Path("out/palette-icon.png"));
    EXPECT_NE(run.out.find("4 files: 1 converted, 3 failed; " + std::to_string(in) +
                           " bytes read, " + std::to_string(out) + " bytes written"),
              std::string::npos)
        << run.out;
}

}  // namespace
