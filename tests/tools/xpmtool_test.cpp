// xpmtool end to end: the built program is run as a child process on the
// bundled samples, on small fixtures with known pixels and on the whole
// fvwm-icons set, and its status, messages and files are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include "tests/tools/jpeg_writer.h"
#include "tests/tools/tool_runner.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace {

// The runs in this file start this one program, through Run and RunWithStdin, or as the argument
// of the script that the interrupt test starts.
const std::string kTool = XPMTOOL_PATH;

// The path is joined with "/" on every system. The message tests put the same string on the
// command line and into the expected text, so both sides keep one spelling.
std::string Fixture(const std::string& name) {
    return std::string(XPM_FIXTURES_DIR) + "/tools/" + name;
}
// The icons come from the machine's installed package, not from the repository, so the tests that
// use them depend on that package. Under Wine the same folder is reached through the Z: drive.
std::string FvwmDir() {
#if defined(_WIN32)
    return "Z:/usr/share/pixmaps/fvwm";
#else
    return "/usr/share/pixmaps/fvwm";
#endif
}

// Gives full paths, built from FvwmDir() and "/" and not from the iterator's own path, so that on
// Windows too they match what the tool prints for the argument it was given.
std::vector<std::string> FvwmIcons() {
    std::vector<std::string> files;
    std::error_code ec;
    // With an error_code the iterator of a folder that cannot be opened equals the end, so the
    // loop does not run and the list is empty. Without it the constructor would throw. Callers
    // therefore check the result before they use it.
    for (const auto& entry : fs::directory_iterator(FvwmDir(), ec)) {
        if (entry.path().extension() == ".xpm")
            files.push_back(FvwmDir() + "/" + entry.path().filename().string());
    }
    // A directory is read in no set order. Sorting makes FvwmIconWithNone pick the same icon on
    // each run and gives the batches a fixed order of inputs.
    std::sort(files.begin(), files.end());
    return files;
}

// Points at the four bytes red, green, blue, alpha of one pixel. In a picture 16 wide, (2, 1) is
// pixel 18 and starts at byte 72. Nothing is checked, so x and y must lie inside the picture, and
// the pointer holds only while p.rgba is unchanged.
const uint8_t* At(const Pixels& p, int x, int y) { return &p.rgba[(y * p.width + x) * 4]; }

// Width, height and num_colors from a file's values line, read here
// independently of the module: the first quoted text outside comments.
bool ValuesLine(const std::string& path, long* width, long* height, unsigned long* colors) {
    std::string text = ReadText(path);
    size_t i = 0;
    while (i < text.size()) {
        // At the last character compare() sees a string of one character and reports a difference,
        // so a "/" at the very end needs no check of its own.
        if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) return false;
            i = end + 2;
        } else if (text[i] == '"') {
            // The first quote outside a comment opens the values string, since the quotes of the
            // colour table and the rows come after it. Escaped quotes are not handled, and a
            // values line has none.
            size_t end = text.find('"', i + 1);
            if (end == std::string::npos) return false;
            // Three numbers are enough for the callers; characters per pixel and whatever follows
            // are left unread. The colour count is read unsigned because 4294967295, the count of
            // the 32-bit layout, does not fit a signed 32-bit long. With fewer than three numbers
            // the result is false, and some outputs may already be set.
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
        // The last ": " splits the line, so a path that holds ": " itself stays whole. The colon
        // of "Z:/usr" is followed by a slash and does not match.
        size_t colon = line.rfind(": ");
        // Lines without ": " are dropped, and a file listed twice keeps its later line. Tests look
        // files up with [], which gives "" for a file that was not reported, so the comparison
        // fails with a readable message and does not throw.
        if (colon != std::string::npos) lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return lines;
}

std::string InfoText(long w, long h, int bpp) {
    // Rows are padded to whole groups of 4 bytes. For 32 pixels of 24 bits: 768 + 31 = 799,
    // shifted right by 3 is 99, with the low two bits cleared 96; times 32 rows gives 3072. For 5
    // pixels of 24 bits: 151 gives 18, then 16, which holds the 15 bytes needed.
    uint32_t rowBytes = ((static_cast<uint32_t>(w) * bpp + 31) >> 3) & ~3u;
    char text[128];
    std::snprintf(text, sizeof text, "%ld x %ld, %d bits per pixel, image size %u bytes", w, h, bpp,
                  static_cast<unsigned>(rowBytes * static_cast<uint32_t>(h)));
    return text;
}

// The format must use exactly three int arguments, as the compiler cannot check a format that is
// not a literal here. Text past 63 characters would be cut; the colour format it is used with
// gives 7.
std::string Format3(const char* format, int a, int b, int c) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// GoogleTest makes a new object of this class for each test, so each test starts with an empty
// scratch folder and shares no files with the others. Paths given to the tool are full paths,
// which keeps the tests independent of the current folder.
class XpmtoolTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeScratchFolder("xpmtool-test"); }
    // Runs after a failed ASSERT too, since that only leaves the test's body. A test that takes
    // permissions away inside the folder should give them back before this point.
    void TearDown() override { RemoveScratchFolder(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // The child's output goes to files in "io", which Listing leaves out, so a run that writes no
    // file leaves Listing() unchanged. The size limit covers those two files too, because they are
    // files the child writes.
    ToolRun Run(const std::vector<std::string>& args, long fileSizeLimit = -1) const {
        return RunProgram(kTool, args, (dir_ / "io").string(), fileSizeLimit);
    }
    // `input` is the path of a file that becomes the child's standard input, not the text itself.
    // The -1 keeps the file size unlimited.
    ToolRun RunWithStdin(const std::vector<std::string>& args, const std::string& input) const {
        return RunProgram(kTool, args, (dir_ / "io").string(), -1, input);
    }

    // Every name in a folder, recursively, relative to it.
    std::set<std::string> Listing(const std::string& folder = "") const {
        // An empty argument stands for the whole scratch folder. The names include folders as well
        // as files, so expected sets have to list "16x16" beside "16x16/apps".
        return ListTree(folder.empty() ? dir_ : fs::path(folder));
    }

    // Set in SetUp, so Path, Run and Listing are of use only from the test body on, not in a
    // constructor.
    fs::path dir_;
};

// ---------------------------------------------------------------- help

TEST_F(XpmtoolTest, EveryCommandHasHelp) {
    // The expected piece may stand anywhere in the text. Both spellings, "help info" and "info
    // --help", must lead to the same command's usage line.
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
        {{"formats", "--help"}, "usage: xpmtool formats"},
        {{"help", "formats"}, "usage: xpmtool formats"},
    };
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        // Help that was asked for is a success: status 0 and the text on stdout. A usage error, by
        // contrast, gives status 2 and speaks on stderr.
        EXPECT_EQ(run.status, 0) << c.args[0];
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args[0] << "\n" << run.out;
    }
}

TEST_F(XpmtoolTest, UsageErrorsExitWithTwo) {
    // In turn: no command, an unknown command, info without a file, one name for convert, an
    // output extension the tool does not write, zero threads, an unknown format and an unknown
    // option. The sample itself is good in each case, so status 2 can come only from the command
    // line.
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
        // The first case has no arguments, and back() on an empty vector is undefined, hence the
        // test before it.
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_FALSE(run.err.empty());
    }
    // Three of the cases name "out" with -o. The folder must not have been made, which shows that
    // the arguments are checked before anything is created.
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
    // All samples go through one run, so this also checks that info prints a line of its own for
    // each file, under the name it was given.
    std::vector<std::string> args = {"info"};
    for (const Case& c : cases) args.push_back(Sample(c.name));
    ToolRun run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = InfoLines(run.out);
    // The sizes follow InfoText's rule: 24 pixels of 8 bits need 24 bytes a row, already a
    // multiple of 4, so 24 rows make 576.
    for (const Case& c : cases) EXPECT_EQ(lines[Sample(c.name)], c.expected);
}

TEST_F(XpmtoolTest, InfoOnEveryFvwmIconMatchesItsValuesLine) {
    std::vector<std::string> icons = FvwmIcons();
    // An absent folder gives an empty list, which would make the loop below pass without testing
    // anything. The assertion turns that into a failure with its cause.
    ASSERT_GT(icons.size(), 100u) << "fvwm-icons is not installed";
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), icons.begin(), icons.end());
    ToolRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    auto lines = InfoLines(run.out);
    // Together with the loop below, this shows that each icon has its line and that no other line
    // with ": " was printed.
    EXPECT_EQ(lines.size(), icons.size());
    for (const std::string& icon : icons) {
        long w = 0, h = 0;
        unsigned long n = 0;
        ASSERT_TRUE(ValuesLine(icon, &w, &h, &n)) << icon;
        // The colour count alone decides the depth. Up to 256 colours fit a palette of 8 bits; the
        // counts 65535 and 4294967295 mark the 16-bit and 32-bit layouts; anything else, such as
        // 300 or 16777215, is read as 24 bits.
        const int bpp = n <= 256 ? 8 : n == 65535 ? 16 : n == 4294967295ul ? 32 : 24;
        EXPECT_EQ(lines[icon], InfoText(w, h, bpp)) << icon;
    }
}

// ---------------------------------------------------------------- convert

struct PixelCheck {
    // The expected bytes of one pixel as stb decodes it, 0 to 255 each, with alpha 0 for a clear
    // pixel and 255 for an opaque one.
    int x, y;
    uint8_t r, g, b, a;
};

TEST_F(XpmtoolTest, XpmToPngGivesTheColoursOfTheFile) {
    // Each input picks out one rule of the loader, and a few pixels are enough to show it.
    // `channels` is what the output file stores: 4 where the picture has a pixel that is not
    // opaque, otherwise 3.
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
        // "None": the loader's colour, transparent.
        {Fixture("none-colour.xpm"),
         3,
         1,
         4,
         {{0, 0, 178, 192, 220, 0}, {1, 0, 240, 240, 240, 255}, {2, 0, 127, 127, 127, 255}}},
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
         4,
         {{0, 0, 178, 192, 220, 0},  // "None": transparent
          {1, 0, 178, 192, 220, 0},  // "s mask c NONE"
          {3, 0, 47, 79, 79, 255},   // "dark slate grey"
          {6, 0, 0x12, 0x56, 0xab, 255},
          {1, 2, 0, 0, 255, 255},      // the later of two "aa" lines
          {4, 2, 250, 250, 210, 255},  // "light goldenrod yellow", tab-separated
          {0, 3, 240, 240, 240, 255},  // "#fff"
          {3, 3, 0, 0, 255, 255}}},    // "m #0000ff", no "c" pair
        // X11's names beyond the fixed table, which keeps its own values.
        {Fixture("x11-names.xpm"),
         5,
         1,
         3,
         {{0, 0, 255, 255, 0, 255},    // "yellow1"
          {1, 0, 139, 119, 101, 255},  // "peach puff 4"
          {2, 0, 202, 255, 112, 255},  // "dark olive green 1"
          {3, 0, 35, 35, 117, 255},    // "Navy"
          {4, 0, 255, 0, 0, 255}}},    // "opaque", known to no reader
        // 32 bits with every fourth byte 0: opaque.
        {Fixture("bytecode32-x.xpm"),
         2,
         1,
         3,
         {{0, 0, 0x60, 0x50, 0x40, 255}, {1, 0, 0x80, 0x00, 0xFF, 255}}},
    };
    for (const Case& c : cases) {
        // Both formats get the same expectations, alpha included, so the BMP must be written with
        // 32 bits where the PNG has four channels.
        for (const char* ext : {".png", ".bmp"}) {
            // The name is the same for every input, so each run replaces the picture before it.
            // That needs no --force, because the input is an XPM file and the output another
            // format.
            std::string out = Path("out") + ext;
            ToolRun run = Run({"convert", c.input, out});
            ASSERT_EQ(run.status, 0) << c.input << ": " << run.err;
            Pixels p = Decode(out);
            // The size is asserted before any pixel is read: At does not check its range, and a
            // picture that does not decode has width 0 and no bytes.
            ASSERT_EQ(p.width, c.width) << c.input;
            ASSERT_EQ(p.height, c.height) << c.input;
            EXPECT_EQ(p.channels, c.channels) << c.input << ext;
            for (const PixelCheck& px : c.pixels) {
                const uint8_t* v = At(p, px.x, px.y);
                // Comparing the four channels as one vector of ints shows all of them in a failure
                // message, not just the first that differs.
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
            // The sample is a ramp worked out in whole numbers: red is 0 at x = 0, 255 / 31 = 8 at
            // x = 1 and 255 at x = 31. The division has to come last, as here, or the values would
            // all round to 0 before the end.
            ASSERT_EQ(v[0], x * 255 / 31) << x << "," << y;
            ASSERT_EQ(v[1], y * 255 / 31) << x << "," << y;
            // Blue falls along the diagonal, from 255 at (0, 0) over 251 at (1, 0), where 255 / 62
            // gives 4, to 0 at (31, 31). A swap of channels or of rows would show in one of the
            // three checks.
            ASSERT_EQ(v[2], 255 - (x + y) * 255 / 62) << x << "," << y;
        }
    }
}

// An image made here, written as PNG or BMP by stb.
struct MadeImage {
    // The name becomes the stem of the files made from the picture, so names must differ within
    // MadeImages.
    const char* name;
    int width, height, channels;
    // Called once for each pixel with px at its first byte. It must set exactly `channels` bytes,
    // as the next pixel follows directly; writing more would run past the buffer at the last
    // pixel.
    std::function<void(int x, int y, uint8_t* px)> paint;
    // Read only by ImageToXpmAndBackKeepsPixels, where a value other than 8 also makes the run use
    // --byte-code. WriteMade ignores it.
    int expectedBpp;  // of the XPM the tool writes
};

// Other tests pick entries by position: 1 for the 64 colours, 3 for true colour and 4 for alpha. A
// new picture belongs at the end, or those tests change their meaning.
std::vector<MadeImage> MadeImages() {
    return {
        {"palette200", 40, 30, 3,
         [](int x, int y, uint8_t* px) {
             // The 1200 pixels run six times through 200 values. As 37 is odd, i * 37 cut to a
             // byte differs for each i below 256, so red alone already makes 200 separate colours,
             // which still fit one palette.
             int i = (x + y * 40) % 200;
             px[0] = static_cast<uint8_t>(i * 37);
             px[1] = static_cast<uint8_t>(i * 91);
             px[2] = static_cast<uint8_t>(i * 13);
         },
         8},
        {"palette64", 16, 16, 3,
         [](int x, int y, uint8_t* px) {
             // i takes the values 0 to 63, and i * 4 stays at or below 252, so there are exactly
             // 64 colours. PaletteXpmIsOneEveryReaderOpens counts on that number.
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
             // Red and green give the position, so all 4096 pixels differ in colour, far more than
             // a palette of 256 holds. Blue reaches 63 * 4 + 1 = 253 and does not wrap.
             px[0] = static_cast<uint8_t>(x * 4);
             px[1] = static_cast<uint8_t>(y * 4);
             px[2] = static_cast<uint8_t>((x ^ y) * 4 + 1);
         },
         24},
        {"alpha", 16, 16, 4,
         [](int x, int y, uint8_t* px) {
             // Alpha rises from 0 in the first column to 15 * 17 = 255 in the last, with partial
             // values between them, which a palette with None cannot hold. The clear column has
             // colours too, and the round trip compares them.
             px[0] = static_cast<uint8_t>(x < 8 ? 255 : 0);
             px[1] = 40;
             px[2] = static_cast<uint8_t>(y * 16);
             px[3] = static_cast<uint8_t>(x * 17);
         },
         32},
    };
}

// Returns void because GoogleTest's ASSERT macros leave the function with a plain return. A
// failure here is recorded, but the calling test carries on.
void WriteMade(const MadeImage& m, const std::string& path, bool bmp) {
    // Rows lie one after another without padding, which is why the PNG writer gets width *
    // channels as its stride. The first factor is cast so that the product is worked out as
    // size_t.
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
            // The one-channel picture is tried as PNG only.
            if (bmp && m.channels < 3) continue;  // BMP holds colour only
            std::string ext = bmp ? ".bmp" : ".png";
            std::string in = Path(std::string(m.name) + ext);
            std::string xpm = Path(std::string(m.name) + ".xpm");
            std::string back = Path(std::string(m.name) + "-back" + ext);
            // The source is made by stb, not by the tool, so a mistake that the tool makes both in
            // reading and in writing cannot cancel itself out.
            WriteMade(m, in, bmp);
            // More colours than a palette, or alpha between 0 and 255: kept
            // only in the byte-code layout.
            ToolRun run = m.expectedBpp == 8 ? Run({"convert", in, xpm})
                                             : Run({"convert", "--byte-code", in, xpm});
            ASSERT_EQ(run.status, 0) << in << ": " << run.err;
            ToolRun info = Run({"info", xpm});
            ASSERT_EQ(info.status, 0) << info.err;
            // Checks the depth of the file in the middle. A round trip alone would also pass if
            // the tool always chose the widest layout.
            EXPECT_EQ(InfoLines(info.out)[xpm], InfoText(m.width, m.height, m.expectedBpp)) << in;
            run = Run({"convert", xpm, back});
            ASSERT_EQ(run.status, 0) << xpm << ": " << run.err;
            // stb decodes both ends as RGBA, so a picture stored with one channel and one stored
            // with three compare equal when their colours match.
            Pixels a = Decode(in), b = Decode(back);
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            // A plain true or false keeps a failure to one line; EXPECT_EQ would try to print the
            // two vectors.
            EXPECT_TRUE(a.rgba == b.rgba) << in << " changed on the way through XPM";
        }
    }
}

TEST_F(XpmtoolTest, PaletteXpmIsOneEveryReaderOpens) {
    // At most 64 colours: one character per pixel; the array is named after
    // the output file, as a C identifier.
    WriteMade(MadeImages()[1], Path("p.png"), false);
    // The hyphen and the inner dot cannot stand in a C name. Only the last extension is dropped,
    // so "my-icon.v2.xpm" has to become my_icon_v2.
    std::string xpm = Path("my-icon.v2.xpm");
    ToolRun run = Run({"convert", Path("p.png"), xpm});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = ReadText(xpm);
    // The tool's files begin with this exact line. Other readers recognise the format by it, so
    // blank lines or a comment before it would matter.
    EXPECT_EQ(text.compare(0, 10, "/* XPM */\n"), 0);
    EXPECT_NE(text.find("static char *my_icon_v2[] = {\n"), std::string::npos) << text;
    // The values line gives width, height, number of colours and characters per pixel. The line
    // breaks in the searched text make sure that it stands alone on its line.
    EXPECT_NE(text.find("\n\"16 16 64 1\",\n"), std::string::npos) << text;
    // The name given to the writer is only a name: nothing lands beside it.
    EXPECT_FALSE(fs::exists("my_icon_v2.xpm"));
    // The scratch folder holds the input and the output and nothing else, so a temporary file left
    // by the writer would show here.
    EXPECT_EQ(Listing(), (std::set<std::string>{"p.png", "my-icon.v2.xpm"}));
}

TEST_F(XpmtoolTest, XpmToXpmKeepsPixels) {
    for (const char* sample : {"palette-icon.xpm", "gradient-2char.xpm", "truecolor-24.xpm"}) {
        // An XPM file over an existing XPM file is refused without --force, so the second and
        // third samples would fail if the earlier result were still there.
        fs::remove(dir_ / "again.xpm");
        // More than 256 colours stay exact only in the byte-code layout.
        const bool wide = std::string(sample) == "truecolor-24.xpm";
        ToolRun run = wide ? Run({"convert", "--byte-code", Sample(sample), Path("again.xpm")})
                           : Run({"convert", Sample(sample), Path("again.xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(Run({"convert", Sample(sample), Path("a.png")}).status, 0);
        ASSERT_EQ(Run({"convert", Path("again.xpm"), Path("b.png")}).status, 0);
        // The pixels are compared through PNG, as stb has no reader for XPM. Both files take the
        // same way, so a difference comes from the XPM step.
        EXPECT_TRUE(Decode(Path("a.png")).rgba == Decode(Path("b.png")).rgba) << sample;
        ToolRun info = Run({"info", Sample(sample), Path("again.xpm")});
        auto lines = InfoLines(info.out);
        // Size and depth must survive as well: the 24-bit sample stays at 24 bits because it went
        // through --byte-code, and the others stay at 8.
        EXPECT_EQ(lines[Sample(sample)], lines[Path("again.xpm")]) << sample;
    }
}

// ---------------------------------------------------------------- batch

// Every regular file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
    // Keyed by file name, so comparing two maps compares names and bytes together, and going
    // through one visits the files in name order. It looks at one level only, which fits batches
    // of inputs that share a folder.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        files[e.path().filename().string()] = ReadText(e.path().string());
    }
    return files;
}

TEST_F(XpmtoolTest, FourThreadsGiveTheSameFilesAsOneOverFvwmIcons) {
    std::vector<std::string> icons = FvwmIcons();
    ASSERT_GT(icons.size(), 100u) << "fvwm-icons is not installed";
    // The same count stands twice, which rules out both a failed icon and one that was dropped
    // without a word.
    const std::string summary = std::to_string(icons.size()) +
                                " files: " + std::to_string(icons.size()) + " converted, 0 failed";
    // Holds stderr of the PNG batches, first for one thread and then for four. The XPM batches may
    // print hints about reduced colours, so theirs is not kept.
    std::string hints[2];  // of the PNG batches
    for (const char* to : {"png", "xpm"}) {
        std::map<std::string, std::string> results[2];
        const char* jobs[2] = {"1", "4"};
        for (int k = 0; k < 2; ++k) {
            // Each run gets a folder of its own, such as "png-j4". Files of an earlier run can
            // then neither stand in for ones that were not written nor be refused as existing XPM
            // files.
            std::string out = Path(std::string(to) + "-j" + jobs[k]);
            std::vector<std::string> args = {"convert", "-j", jobs[k], "--to", to, "-o", out};
            args.insert(args.end(), icons.begin(), icons.end());
            ToolRun run = Run(args);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;
            results[k] = FolderContents(out);
            if (std::string(to) == "png") hints[k] = run.err;
        }
        // One output for each icon also shows that no two inputs were written to the same name.
        EXPECT_EQ(results[0].size(), icons.size()) << to;
        // The files must match byte for byte, so neither the order in which threads finish nor
        // which thread takes a file may reach the output.
        EXPECT_TRUE(results[0] == results[1]) << to << ": -j 4 and -j 1 differ";
    }
    // None pixels come out transparent, without a hint: the icons with a
    // transparent pixel are those whose None line some pixel uses, not all
    // those whose colour table has one.
    size_t withNone = 0;
    for (const auto& f : FolderContents(Path("png-j1"))) {
        const Pixels p = Decode(Path("png-j1/" + f.first));
        for (size_t i = 0; i < p.rgba.size(); i += 4) {
            if (p.rgba[i + 3] == 0) {
                // Under a clear pixel the file still holds the colour the loader gives None, 178,
                // 192, 220, which is #b2c0dc.
                EXPECT_EQ(std::vector<int>(&p.rgba[i], &p.rgba[i] + 3),
                          (std::vector<int>{178, 192, 220}))
                    << f.first;
                ++withNone;
                // One clear pixel is enough: without the break an icon would be counted once for
                // each of its clear pixels, and the count could not be compared with the number of
                // files.
                break;
            }
        }
    }
    size_t inTable = 0;
    for (const std::string& icon : icons) {
        std::string text = ReadText(icon);
        // The loader takes None in any case, so the text is made lower case before the search. The
        // cast to unsigned char matters because tolower is undefined for negative values, which
        // bytes above 127 are where char is signed.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        inTable += text.find("c none") != std::string::npos;  // the loader's None, any case
    }
    EXPECT_GT(withNone, 100u);
    // Strictly less: some icons list None without a pixel that uses it. If alpha were given by the
    // colour table alone, the two counts would be equal and this would fail.
    EXPECT_LT(withNone, inTable);
    EXPECT_EQ(hints[0], "") << hints[0];

    // Real pictures through XPM and back: PNG -> XPM -> PNG keeps pixels.
    std::vector<std::string> pngs;
    for (const auto& f : FolderContents(Path("png-j1"))) pngs.push_back(Path("png-j1/" + f.first));
    std::vector<std::string> args = {"convert", "-j", "4", "--to", "xpm", "-o", Path("rt-xpm")};
    args.insert(args.end(), pngs.begin(), pngs.end());
    // Later steps read what this batch wrote, so the test stops here if any of its files failed.
    ASSERT_EQ(Run(args).status, 0);
    std::vector<std::string> xpms;
    for (const auto& f : FolderContents(Path("rt-xpm"))) xpms.push_back(Path("rt-xpm/" + f.first));
    // No --to is given: XPM inputs become PNG by default, which brings the pictures back to the
    // format they started in.
    args = {"convert", "-j", "4", "-o", Path("rt-png")};
    args.insert(args.end(), xpms.begin(), xpms.end());
    ASSERT_EQ(Run(args).status, 0);
    for (const std::string& png : pngs) {
        // Only the extension changes on the two steps, so each picture returns under the name it
        // had and can be found by it.
        std::string name = fs::path(png).filename().string();
        Pixels a = Decode(png), b = Decode(Path("rt-png/" + name));
        EXPECT_EQ(a.width, b.width) << name;
        EXPECT_TRUE(a.rgba == b.rgba) << name << " changed on the way through XPM";
    }
}

// ---------------------------------------------------------------- failures

TEST_F(XpmtoolTest, FailuresSayWhatAndLeaveNoOutput) {
    // A folder stands where the output file should go. The write has to fail whatever rights the
    // user has, which a write-protected folder would not ensure for root.
    fs::create_directories(dir_ / "taken/palette-icon.png");
    // The PNG signature, a chunk length and the letters IHDR, then nothing: enough to be taken for
    // a PNG and too little to decode. The length 16 is given because the text holds zero bytes, at
    // which a plain literal would end.
    WriteText(Path("bad.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const std::string missing = Path("missing.xpm");
    struct Case {
        std::vector<std::string> args;
        std::string file;     // named in the message
        const char* message;  // what it says
    } cases[] = {
        {{"info", missing}, "missing.xpm", "cannot open the file"},
        {{"convert", missing, Path("out.png")}, "missing.xpm", "cannot open the file"},
        {{"info", Path("bad.png")}, "bad.png", "cannot decode the image"},
        {{"info", Fixture("not-xpm.txt")}, "not-xpm.txt", "not an XPM file"},
        {{"convert", Fixture("not-xpm.txt"), Path("out.png")}, "not-xpm.txt", "not an XPM file"},
        {{"convert", Fixture("truncated.xpm"), Path("out.png")},
         "truncated.xpm",
         "ends inside the colour table"},
        {{"convert", Fixture("truncated.xpm"), Path("out.xpm")},
         "truncated.xpm",
         "ends inside the colour table"},
        {{"convert", Path("bad.png"), Path("out.xpm")}, "bad.png", "cannot decode the image"},
        // A write failure names the output.
        {{"convert", Sample("palette-icon.xpm"), Path("no-such-folder/out.png")},
         "no-such-folder/out.png: ",
         "cannot write the output file"},
        {{"convert", Sample("palette-icon.xpm"), Path("no-such-folder/out.xpm")},
         "no-such-folder/out.xpm: ",
         "cannot create the output file"},
        {{"convert", "-o", Path("taken"), Sample("palette-icon.xpm")},
         // A path the tool makes is in its folder's style (on Windows "\\").
         fs::path("taken/palette-icon.png").make_preferred().string() + ": ",
         "cannot write the output file"},
    };
    // Taken after the inputs are made, so the comparison in the loop shows only what the runs add.
    // It finds stray temporary files and new folders as well as outputs.
    const std::set<std::string> before = Listing();
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.file;
        // Input errors must name the input and write errors the output, so that a message in a
        // long batch points to the file to look at.
        EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(Listing(), before) << c.file << ": output left behind";
    }
    // The failed run must not have replaced or removed the folder that was in its way.
    EXPECT_TRUE(fs::is_directory(dir_ / "taken/palette-icon.png"));
}

TEST_F(XpmtoolTest, FailedConversionKeepsAnOlderOutput) {
    for (const char* name : {"old.png", "old.xpm"}) {
        WriteText(Path(name), "older contents");
        // --force rules out a refusal because the output exists, so the failure can come only from
        // reading the cut file. The older file must outlast that, which means it may not be
        // emptied before the input has been read.
        ToolRun run = Run({"convert", "--force", Fixture("truncated.xpm"), Path(name)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(ReadText(Path(name)), "older contents");
    }
    // The failed runs leave nothing beside the two older files, under any name.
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
                           // x * 64 + y numbers the pixels 0 to 4095, and the product wraps at 32
                           // bits as unsigned arithmetic does. Pixel 1 gives 0x9E3779B1, so its
                           // red, green and blue are 0x79, 0x37 and 0x9E. The picture looks random
                           // but is the same on each run.
                           uint32_t v = static_cast<uint32_t>(x * 64 + y) * 2654435761u;
                           px[0] = static_cast<uint8_t>(v >> 8);
                           px[1] = static_cast<uint8_t>(v >> 16);
                           px[2] = static_cast<uint8_t>(v >> 24);
                       },
                       24};
    WriteMade(noise, Path("noise.png"), false);
    // Made without a limit, since this file is itself larger than the 2048 bytes allowed below.
    ASSERT_EQ(Run({"convert", Path("noise.png"), Path("noise.xpm")}).status, 0);
    for (const char* name : {"big.xpm", "big.bmp", "big.png"}) {
        WriteText(Path(name), "older contents");
        // The limit lies well under the size of each output, so the write breaks off after it has
        // begun. --force again makes sure that the run gets as far as writing.
        ToolRun run = Run({"convert", "--force", Path("noise.xpm"), Path(name)}, 2048);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_NE(run.err.find("cannot write the output file"), std::string::npos) << run.err;
        // The older bytes can survive a write that fails halfway only if the new ones go somewhere
        // else first and take the name when they are complete.
        EXPECT_EQ(ReadText(Path(name)), "older contents") << name;
    }
    // Three broken writes, and still only the files the test made: the partial data has been
    // removed too.
    EXPECT_EQ(Listing(),
              (std::set<std::string>{"noise.png", "noise.xpm", "big.xpm", "big.bmp", "big.png"}));
}
#endif

TEST_F(XpmtoolTest, BatchReportsEachFailureAndCountsThem) {
    // A second file with the same name in another folder. Put flat into one output folder, the two
    // would claim the same palette-icon.png.
    fs::create_directories(dir_ / "copy");
    fs::copy_file(Sample("palette-icon.xpm"), dir_ / "copy" / "palette-icon.xpm");
    ToolRun run = Run({"convert", "-j", "3", "-o", Path("out"), Sample("palette-icon.xpm"),
                       Path("missing.xpm"), Fixture("not-xpm.txt"), Path("copy/palette-icon.xpm")});
    EXPECT_EQ(run.status, 1);
    // Both failures are reported, so the first of them does not end the batch.
    EXPECT_NE(run.err.find("missing.xpm: cannot open the file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not-xpm.txt: not an XPM file"), std::string::npos) << run.err;
    // The two palette-icon.xpm come from different folders: they keep them.
    EXPECT_EQ(run.err.find("would also come from"), std::string::npos) << run.err;
    std::vector<std::string> pngs;
    // Listing returns folders as well, and where they lie depends on the common parent of the
    // inputs, so the outputs are picked out by extension.
    for (const std::string& name : Listing(Path("out"))) {
        if (fs::path(name).extension() == ".png") pngs.push_back(name);
    }
    ASSERT_EQ(pngs.size(), 2u);
    // Both converted inputs are copies of one file, so one size of each kind is enough: bytes read
    // are 2 * in and bytes written 2 * out. The text file that was refused has bytes too, but they
    // are not counted.
    const auto in = fs::file_size(Sample("palette-icon.xpm"));
    const auto out = fs::file_size(Path("out/" + pngs[0]));
    EXPECT_NE(run.out.find("4 files: 2 converted, 2 failed; " + std::to_string(2 * in) +
                           " bytes read, " + std::to_string(2 * out) + " bytes written"),
              std::string::npos)
        << run.out;
}

// ---------------------------------------------------------------- transparency

bool SameColour(const uint8_t* p, const uint8_t* rgb) {
    // Alpha is left out on purpose: the callers check it separately.
    return p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
}

// The first fvwm icon whose colour table has None, or "".
std::string FvwmIconWithNone() {
    // Looks at the text only, so an icon may be returned whose None is used by no pixel.
    // TransparencyRoundTrips would notice that through sawClear. Callers have to test for ""
    // before they use the path.
    for (const std::string& icon : FvwmIcons()) {
        if (ReadText(icon).find(" c None") != std::string::npos) return icon;
    }
    return std::string();
}

TEST_F(XpmtoolTest, TransparencyRoundTrips) {
    // The loader's colour for None, the same #b2c0dc that the JPEG hint names.
    const uint8_t none[3] = {178, 192, 220};
    const uint8_t grey[3] = {127, 127, 127};
    // `colour` is what the option gets and `rgb` the same colour as bytes. The mixed case of
    // #7F7f7f is part of the test. The last case asks for None in a picture that has none, which
    // must change nothing.
    struct Case {
        std::string input;
        const char* colour;
        const uint8_t* rgb;
        bool anyTransparent;
    } cases[] = {
        {Fixture("none-colour.xpm"), "none", none, true},
        {Fixture("none-colour.xpm"), "#7F7f7f", grey, true},
        {FvwmIconWithNone(), "none", none, true},
        {Sample("palette-icon.xpm"), "none", none, false},  // opaque: unchanged
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.input.empty()) << "no fvwm icon with None";
        SCOPED_TRACE(c.input + " " + c.colour);
        // XPM -> PNG with alpha: exactly the pixels of that colour are clear.
        ASSERT_EQ(Run({"convert", c.input, Path("opaque.png")}).status, 0);
        // The option decides alone which pixels are clear. With #7F7f7f the three pixels of
        // none-colour.xpm get alpha 255, 255 and 0, so its None pixel becomes opaque here,
        // although without the option it would be clear.
        ToolRun run = Run({"convert", "--transparent", c.colour, c.input, Path("first.png")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("--transparent none keeps"), std::string::npos) << run.err;
        // Only the colours of opaque.png are used. Its None pixels have alpha 0, whatever its name
        // says, because that is how a PNG is written without the option.
        Pixels opaque = Decode(Path("opaque.png")), first = Decode(Path("first.png"));
        ASSERT_EQ(opaque.rgba.size(), first.rgba.size());
        // An alpha channel is stored only when some pixel needs it; the plain icon stays at three
        // channels.
        EXPECT_EQ(first.channels, c.anyTransparent ? 4 : 3);
        bool sawClear = false;
        for (size_t i = 0; i < opaque.rgba.size(); i += 4) {
            bool clear = SameColour(&opaque.rgba[i], c.rgb);
            sawClear |= clear;
            ASSERT_EQ(first.rgba[i + 3], clear ? 0 : 255) << "pixel " << i / 4;
            // Clear pixels keep their colour. The way back relies on the picture not losing it,
            // since the colours are compared again at the end.
            ASSERT_TRUE(SameColour(&first.rgba[i], &opaque.rgba[i])) << "pixel " << i / 4;
        }
        // Without this a case could pass with no clear pixel at all, and the loop would have
        // proved only that opaque pixels stay opaque.
        EXPECT_EQ(sawClear, c.anyTransparent);
        // PNG -> XPM: an ordinary palette XPM, and no word of the byte-code layout.
        run = Run({"convert", "--transparent=" + std::string(c.colour), Path("first.png"),
                   Path("back.xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        // With a colour for the clear pixels a palette can hold them, so neither the wide layout
        // nor a hint about it should appear.
        EXPECT_EQ(run.err.find("byte-code"), std::string::npos) << run.err;
        ToolRun info = Run({"info", Path("back.xpm")});
        EXPECT_NE(info.out.find(", 8 bits per pixel"), std::string::npos) << info.out;
        // XPM -> PNG again: equal to the first PNG.
        ASSERT_EQ(
            Run({"convert", "--transparent", c.colour, Path("back.xpm"), Path("again.png")}).status,
            0);
        Pixels again = Decode(Path("again.png"));
        // Compares alpha as well as colour, so the clear pixels must be the same ones after the
        // second trip.
        EXPECT_TRUE(again.rgba == first.rgba);
        EXPECT_EQ(again.channels, first.channels);
    }
    // 32-bit BMP keeps the alpha too.
    ASSERT_EQ(
        Run({"convert", "--transparent", "none", Fixture("none-colour.xpm"), Path("t.bmp")}).status,
        0);
    Pixels bmp = Decode(Path("t.bmp"));
    EXPECT_EQ(bmp.channels, 4);
    // Pixel 0 is the None pixel of the fixture and pixel 1 an opaque grey, so the file must hold
    // real alpha values and not just a fourth byte set to one value.
    EXPECT_EQ(At(bmp, 0, 0)[3], 0);
    EXPECT_EQ(At(bmp, 1, 0)[3], 255);
}

TEST_F(XpmtoolTest, HintLinesSayWhichOptionOrWhy) {
    // 300 colours; only 0 or 255 alpha; partial alpha.
    MadeImage many = {"many",
                      20,
                      15,
                      3,
                      [](int x, int y, uint8_t* px) {
                          // 20 steps of red times 15 of green give each of the 300 pixels its own
                          // colour. The largest values are 228 and 224, so nothing wraps and no
                          // two are equal.
                          px[0] = static_cast<uint8_t>(x * 12);
                          px[1] = static_cast<uint8_t>(y * 16);
                          px[2] = 7;
                      },
                      24};
    MadeImage holes = {"holes",
                       8,
                       8,
                       4,
                       [](int x, int y, uint8_t* px) {
                           // Alpha is 0 on every third diagonal and 255 elsewhere. With 8 colours
                           // and no partial alpha, the picture fits a palette XPM with None, so by
                           // default it gives no hint.
                           px[0] = static_cast<uint8_t>(x * 30);
                           px[1] = px[2] = 9;
                           px[3] = (x + y) % 3 == 0 ? 0 : 255;
                       },
                       32};
    WriteMade(many, Path("many.png"), false);
    WriteMade(holes, Path("holes.png"), false);
    WriteMade(MadeImages()[4], Path("alpha.png"), false);
    // A standard XPM of 300 colours, its first pixel None; and one whose
    // colour table has None, which no pixel uses.
    std::string wide = "/* XPM */\nstatic char *wide[] = {\n\"20 15 300 2\",\n";
    // 26 letters make 676 keys of two characters, enough for 300. Number 0 is "aa", 27 is "bb" and
    // 299 is "ln", as 299 / 26 = 11 and 299 % 26 = 13.
    const std::string keys = "abcdefghijklmnopqrstuvwxyz";
    auto key = [&](int i) { return std::string{keys[i / 26], keys[i % 26]}; };
    for (int i = 0; i < 300; ++i) {
        // Entry 0 is None and the other 299 get a colour from their number: 299 gives 43, 1, 99,
        // which is #2b0163. Dividing by 256 keeps the numbers from 256 on apart from the first
        // ones.
        wide += "\"" + key(i) + " c " +
                (i == 0 ? std::string("None") : Format3("#%02x%02x%02x", i % 256, i / 256, 99)) +
                "\",\n";
    }
    for (int y = 0; y < 15; ++y) {
        wide += "\"";
        // Pixel (x, y) uses entry y * 20 + x, so each of the 300 entries is used exactly once and
        // None is the first pixel. The hint can then speak of 299 colours.
        for (int x = 0; x < 20; ++x) wide += key(y * 20 + x);
        wide += "\",\n";
    }
    WriteText(Path("wide.xpm"), wide + "};\n");
    WriteText(Path("unused.xpm"),
              "/* XPM */\nstatic char *u[] = {\n\"2 1 3 1\",\n\". c None\",\n\"a c red\",\n"
              "\"b c blue\",\n\"ab\"\n};\n");
    struct Case {
        std::vector<std::string> args;
        // An entry may be just a part of its line. The number of entries counts as much as their
        // text, because it is compared with the number of lines on stderr.
        std::vector<std::string> says;  // one line each; none for no hint at all
    } cases[] = {
        // None pixels are transparent in PNG and BMP, and stay None in XPM.
        {{"convert", Fixture("none-colour.xpm"), Path("o.png")}, {}},
        {{"convert", Fixture("none-colour.xpm"), Path("o.bmp")}, {}},
        {{"convert", Sample("palette-icon.xpm"), Path("o.png")}, {}},
        {{"convert", Sample("palette-icon.xpm"), Path("o.xpm")}, {}},
        {{"convert", Path("many.png"), Path("o.xpm")},
         {Path("o.xpm") + ": its 300 colours became 256 in the palette (through libimagequant); "
                          "--colors N sets how many, --colors all keeps them all"}},
        {{"convert", "--colors", "16", Path("many.png"), Path("o.xpm")},
         {"its 300 colours became 16 in the palette"}},
        {{"convert", "--byte-code", Path("many.png"), Path("o.xpm")},
         {"written in the byte-code layout, which only this module reads (more than 256 colours)"}},
        {{"convert", Path("holes.png"), Path("o.xpm")}, {}},
        {{"convert", "--byte-code", Path("holes.png"), Path("o.xpm")},
         {"(transparent pixels; --transparent COLOUR writes them as a colour of a palette XPM)"}},
        {{"convert", "--byte-code", Path("alpha.png"), Path("o.xpm")},
         {"(partly transparent pixels)"}},
        {{"convert", "--transparent", "#000000", Path("holes.png"), Path("o.xpm")}, {}},
        {{"convert", "--transparent", "none", Path("alpha.png"), Path("o.xpm")}, {}},
        {{"convert", Path("alpha.png"), Path("o.xpm")}, {}},
        {{"convert", Fixture("none-colour.xpm"), Path("o.xpm")}, {}},
        {{"convert", "--transparent", "none", Path("many.png"), Path("o.xpm")},
         {"its 300 colours became 256"}},
        // A wide palette file: its None pixels transparent, 299 colours and
        // None reduced to a palette of 256 lines.
        {{"convert", Path("wide.xpm"), Path("o.png")}, {}},
        {{"convert", Path("wide.xpm"), Path("o.xpm")}, {"its 299 colours became "}},
        {{"convert", Path("unused.xpm"), Path("o.png")}, {}},
        {{"convert", Path("unused.xpm"), Path("o.xpm")}, {}},
        // JPEG keeps no transparency at all.
        {{"convert", Fixture("none-colour.xpm"), Path("o.jpg")},
         {"its None pixels come out as the opaque colour #b2c0dc: JPEG has no transparency (PNG, "
          "BMP and TGA keep it)"}},
    };
    for (const Case& c : cases) {
        // Clears the outputs of the case before. An o.xpm left over would make the next XPM to XPM
        // case fail with a refusal instead of showing its hints.
        for (const char* name : {"o.png", "o.bmp", "o.xpm", "o.jpg"}) fs::remove(dir_ / name);
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 0) << c.args[1] << ": " << run.err;
        for (const std::string& says : c.says) {
            EXPECT_NE(run.err.find("xpmtool: "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        }
        // One line break for each hint expected and none besides. For the cases with an empty list
        // the loop above does nothing, and this is the check that no hint was printed.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
                  static_cast<long>(c.says.size()))
            << c.args.back() << ": " << run.err;
    }
}

TEST_F(XpmtoolTest, HintsOfABatchCountItsFilesAndNameTheFirst) {
    // The first in the order given, whichever thread finishes first.
    const std::string icon = FvwmIconWithNone();
    ASSERT_FALSE(icon.empty()) << "no fvwm icon with None";
    // The names are chosen so that alphabetical order differs from the order of the arguments:
    // "a-none" sorts first but is given last.
    fs::create_directories(dir_ / "in");
    fs::copy_file(Fixture("none-colour.xpm"), dir_ / "in/a-none.xpm");
    fs::copy_file(icon, dir_ / "in/b-icon.xpm");
    fs::copy_file(Sample("palette-icon.xpm"), dir_ / "in/c-plain.xpm");
    fs::copy_file(Sample("truecolor-24.xpm"), dir_ / "in/d-true.xpm");
    // In this order the first input with None pixels is b-icon.xpm. A tool that sorted its inputs,
    // or took the thread that finished first, could name a-none.xpm instead.
    const std::vector<std::string> inputs = {Path("in/c-plain.xpm"), Path("in/b-icon.xpm"),
                                             Path("in/d-true.xpm"), Path("in/a-none.xpm")};
    // For JPEG two inputs share one hint, so a single line names the first and gives the count.
    // For XPM only the true-colour sample has too many colours, and a hint about one file has no
    // count.
    struct Case {
        const char* to;
        std::vector<std::string> says;  // one line each
    } cases[] = {
        {"jpg",
         {Path("in/b-icon.xpm") + ": its None pixels come out as the opaque colour #b2c0dc: JPEG "
                                  "has no transparency (PNG, BMP and TGA keep it) (2 files of "
                                  "this run have None pixels; this is the first)"}},
        {"xpm",
         // Outputs the tool names in their folder's style.
         {fs::path(Path("out-xpm/d-true.xpm")).make_preferred().string() +
          ": its 1024 colours became 256 in the palette (through libimagequant)"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {
            "convert", "-j", "4", "--to", c.to, "-o", Path(std::string("out-") + c.to)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        ToolRun run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& says : c.says) {
            // Searching with "xpmtool: " in front makes sure that the line starts with the
            // expected file, not with another one that is followed by the same text.
            EXPECT_NE(run.err.find("xpmtool: " + says), std::string::npos) << run.err;
        }
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
                  static_cast<long>(c.says.size()))
            << run.err;
    }
}

// ---------------------------------------------------------------- more inputs

// A GIF of up to 128 colours, with 8-bit LZW codes and a clear code often
// enough that the code width never grows: valid, if not small.
void WriteGif(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    // The palette always has 128 entries and those not used stay black. `index` takes one palette
    // number for each pixel.
    std::vector<uint8_t> table(128 * 3, 0), index;
    int colours = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        int found = -1;
        // Ends as soon as `found` is set. A new colour is added at the end, so the numbers follow
        // the order in which colours first appear.
        for (int k = 0; k < colours && found < 0; ++k)
            if (std::memcmp(&table[k * 3], &rgb[i], 3) == 0) found = k;
        if (found < 0) {
            // The table has room for 128 colours, and this stops before the copy would run past
            // it. The helper then returns without writing a file, and the test records the
            // failure.
            ASSERT_LT(colours, 128);
            std::memcpy(&table[colours * 3], &rgb[i], 3);
            found = colours++;
        }
        index.push_back(static_cast<uint8_t>(found));
    }
    // Width and height fill only the low byte of their two, so both must stay below 256. The low
    // three bits of 0xF6 are 6, which announces a palette of 2 << 6 = 128 entries, the size of
    // `table`.
    std::vector<uint8_t> g = {
        'G', 'I',  'F', '8', '9', 'a', static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h),
        0,   0xF6, 0,   0};
    g.insert(g.end(), table.begin(), table.end());
    // The image block starts at (0, 0) and covers the whole picture. The last byte is not part of
    // the descriptor but the code size that opens the pixel data: 7 bits of index, so codes start
    // 8 bits wide, with 128 for clear and 129 for the end.
    const uint8_t descriptor[] = {
        0x2C, 0, 0, 0, 0, static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 0, 7};
    g.insert(g.end(), descriptor, descriptor + sizeof descriptor);
    std::vector<uint8_t> codes = {128};
    for (size_t i = 0; i < index.size(); ++i) {
        // A decoder adds an entry for each code after the first, starting at 130, and would go to
        // 9 bits when it reaches 256. After 100 codes it is at 228 at most, so each code stays one
        // byte and can be stored without packing bits.
        if (i > 0 && i % 100 == 0) codes.push_back(128);
        codes.push_back(index[i]);
    }
    codes.push_back(129);
    // Pixel data goes in blocks of at most 255 bytes, each with its length in front. A picture of
    // 12 x 9 gives 108 indices, two clear codes and an end code, 111 bytes in one block.
    for (size_t i = 0; i < codes.size(); i += 255) {
        size_t n = std::min<size_t>(255, codes.size() - i);
        g.push_back(static_cast<uint8_t>(n));
        g.insert(g.end(), codes.begin() + static_cast<long>(i),
                 codes.begin() + static_cast<long>(i + n));
    }
    // A block of length 0 ends the pixel data, and 0x3B after it ends the file.
    g.push_back(0);
    g.push_back(0x3B);
    WriteBytes(path, g);
}

TEST_F(XpmtoolTest, EveryDecodedFormatConvertsToXpm) {
    const int w = 12, h = 9;
    std::vector<uint8_t> rgb(w * h * 3);
    // Steps of 5, 3 and 2 make a pattern that repeats after 30 pixels, so there are 30 colours:
    // few enough for the GIF palette and for an XPM that needs no reduction.
    for (int i = 0; i < w * h; ++i) {
        rgb[i * 3] = static_cast<uint8_t>((i % 5) * 60);
        rgb[i * 3 + 1] = static_cast<uint8_t>((i % 3) * 100);
        rgb[i * 3 + 2] = static_cast<uint8_t>((i % 2) * 200);
    }
    ASSERT_NE(stbi_write_tga(Path("i.tga").c_str(), w, h, 3, rgb.data()), 0);
    // Uncompressed TGA (image type 2) begins as a cursor does: 00 00 02 00.
    stbi_write_tga_with_rle = 0;
    ASSERT_NE(stbi_write_tga(Path("i-plain.tga").c_str(), w, h, 3, rgb.data()), 0);
    // This is a global of stb in the test process, so it is set back at once. Otherwise TGA files
    // written later in the same process would silently be of the other kind.
    stbi_write_tga_with_rle = 1;
    // Makes sure that the file really begins with the four bytes in question. If stb wrote another
    // header, the case would pass without testing the mix-up it is there for.
    ASSERT_EQ(ReadText(Path("i-plain.tga")).compare(0, 4, std::string("\0\0\2\0", 4)), 0);
    ASSERT_TRUE(WriteTestJpeg(Path("i.jpg"), w, h, rgb.data()));
    WriteGif(Path("i.gif"), w, h, rgb);
    // The header repeats w and h as text and has to change with them.
    std::string ppm = "P6\n12 9\n255\n" + std::string(rgb.begin(), rgb.end());
    WriteText(Path("i.ppm"), ppm);
    std::string pgm = "P5\n12 9\n255\n";
    // The red channel alone serves as grey, so this file holds other values than the rest and is
    // left out of the fixed colour checks below.
    for (int i = 0; i < w * h; ++i) pgm += static_cast<char>(rgb[i * 3]);
    WriteText(Path("i.pgm"), pgm);
    for (const char* name : {"i.tga", "i-plain.tga", "i.gif", "i.ppm", "i.pgm", "i.jpg"}) {
        SCOPED_TRACE(name);
        // Without the removal, a run that reported success but wrote nothing would be judged by
        // the files of the format before it.
        fs::remove(dir_ / "o.xpm");
        fs::remove(dir_ / "o.png");
        ToolRun run = Run({"convert", Path(name), Path("o.xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(Run({"convert", Path("o.xpm"), Path("o.png")}).status, 0);
        Pixels source = Decode(Path(name)), back = Decode(Path("o.png"));
        ASSERT_EQ(back.width, w);
        ASSERT_EQ(back.height, h);
        // JPEG is lossy: the XPM holds what the decoder gave, and stb's
        // decoder (this reader) rounds its transforms apart from
        // libjpeg-turbo's (the tool's) by a step or two.
        ASSERT_EQ(source.rgba.size(), back.rgba.size());
        int worst = 0;
        for (size_t i = 0; i < source.rgba.size(); ++i) {
            // Takes the largest difference in any channel, alpha included, and not a mean, so one
            // wrong pixel is enough to fail.
            worst = std::max(worst, std::abs(source.rgba[i] - back.rgba[i]));
        }
        EXPECT_LE(worst, std::string(name) == "i.jpg" ? 3 : 0);
        if (std::string(name) != "i.jpg" && std::string(name) != "i.pgm") {
            // Ties the result to the known pattern: pixel 1 has red 1 * 60 and pixel 2 has green 2
            // * 100. The check above compares with stb's reading only, and would pass if both
            // readers made the same mistake.
            EXPECT_EQ(At(back, 1, 0)[0], 60);
            EXPECT_EQ(At(back, 2, 0)[1], 200);
        }
    }
}

// Uncompressed grey and colour-mapped TGA files, written here byte by byte.
TEST_F(XpmtoolTest, TgaOfEveryKindConverts) {
    const int w = 5, h = 3;
    // An 18-byte header: kind 3 is grey without compression, then width and height with the low
    // byte first, 8 bits per pixel, and 0x20 for rows from the top. Without that flag the rows
    // would be read from the bottom.
    std::vector<uint8_t> grey = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, w, 0, h, 0, 8, 0x20};
    // 15 pixels with values 0, 17, 34 up to 238, all different, so a row or column out of place is
    // noticed.
    for (int i = 0; i < w * h; ++i) grey.push_back(static_cast<uint8_t>(i * 17));
    // Three map entries (blue, green, red), 8-bit indices, rows top first.
    std::vector<uint8_t> mapped = {0, 1, 1, 0,    0,   3, 0, 24, 0,   0, 0, 0, w,  0,
                                   h, 0, 8, 0x20, 255, 0, 0, 0,  255, 0, 0, 0, 255};
    for (int i = 0; i < w * h; ++i) mapped.push_back(static_cast<uint8_t>(i % 3));
    WriteBytes(Path("grey.tga"), grey);
    WriteBytes(Path("mapped.tga"), mapped);
    // The palette of the file in the order red, green, blue. Its first entry is stored as 255, 0,
    // 0 with blue first, and so must come out as 0, 0, 255.
    const uint8_t rgb[3][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    for (const char* name : {"grey", "mapped"}) {
        SCOPED_TRACE(name);
        ToolRun run =
            Run({"convert", Path(std::string(name) + ".tga"), Path(std::string(name) + ".xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(
            Run({"convert", Path(std::string(name) + ".xpm"), Path(std::string(name) + ".png")})
                .status,
            0);
        Pixels p = Decode(Path(std::string(name) + ".png"));
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        for (int i = 0; i < w * h; ++i) {
            // i counts along the rows from the top left, the order in which the pixels were
            // written: i = 7 is column 2 of row 1.
            const uint8_t* v = At(p, i % w, i / w);
            if (std::string(name) == "grey") {
                // Grey must come out as three equal channels.
                EXPECT_EQ(std::vector<int>(v, v + 3), std::vector<int>(3, i * 17)) << i;
            } else {
                EXPECT_EQ(std::vector<int>(v, v + 3), std::vector<int>(rgb[i % 3], rgb[i % 3] + 3))
                    << i;
            }
        }
    }
}

// Mean distance per channel between two pictures of one size.
double MeanDifference(const Pixels& a, const Pixels& b) {
    double sum = 0;
    // Alpha is part of the mean. When it is equal on both sides, a difference of 4 in each colour
    // gives 12 / 4 = 3. Both pictures must have the same size, as b is read at the positions of a.
    for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(a.rgba[i] - b.rgba[i]);
    // Two pictures without pixels would give 0 / 0, and a small result would look like a match.
    // The huge value fails any tolerance.
    return a.rgba.empty() ? 1e9 : sum / static_cast<double>(a.rgba.size());
}

TEST_F(XpmtoolTest, TgaAndJpegOutputsDecodeToTheirPixels) {
    // Names ending in ".out" tell nothing about the format, so there --to has to decide it. A
    // tolerance of 0 asks for equal bytes and suits the formats without loss.
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::string output;
        int channels;      // as stored in the output
        double tolerance;  // mean difference per channel from the PNG's pixels
    } cases[] = {
        {Sample("truecolor-24.xpm"), {}, "t.tga", 3, 0},
        {Sample("palette-icon.xpm"), {"--to", "tga"}, "p.out", 3, 0},
        {Fixture("bytecode32.xpm"), {}, "alpha.tga", 4, 0},
        {Fixture("none-colour.xpm"), {"--transparent", "none"}, "none.tga", 4, 0},
        {Sample("truecolor-24.xpm"), {}, "t.jpg", 3, 3},
        {Sample("truecolor-24.xpm"), {}, "t.JPEG", 3, 3},
        {Sample("gradient-2char.xpm"), {"--to", "jpg", "--quality", "100"}, "g.out", 3, 3},
        {Sample("gradient-2char.xpm"), {"--quality=20"}, "g20.jpg", 3, 12},
        // JPEG has no alpha: the colours stay.
        {Fixture("bytecode32.xpm"), {}, "alpha.jpg", 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const std::string& a : {c.input, Path(c.output)}) args.push_back(a);
        ToolRun run = Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        fs::remove(dir_ / "ref.png");
        std::vector<std::string> ref = {"convert"};
        // Only --transparent goes on to the reference, because it changes the pixels. --to would
        // give ref.png another format, and --quality is refused for PNG output.
        if (c.options.size() == 2 && c.options[0] == "--transparent")
            ref.insert(ref.end(), c.options.begin(), c.options.end());
        for (const std::string& a : {c.input, Path("ref.png")}) ref.push_back(a);
        ASSERT_EQ(Run(ref).status, 0);
        Pixels expected = Decode(Path("ref.png")), got = Decode(Path(c.output));
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        EXPECT_EQ(got.channels, c.channels);
        if (c.channels == 3) {
            // Where the output has no alpha, stb reports 255 for each pixel. The reference may
            // still have clear pixels, so its alpha is set to 255 to compare colours only.
            for (size_t i = 3; i < expected.rgba.size(); i += 4) expected.rgba[i] = 255;
        }
        if (c.tolerance == 0) {
            EXPECT_TRUE(got.rgba == expected.rgba);
        } else {
            EXPECT_LE(MeanDifference(got, expected), c.tolerance);
        }
    }
    // The quality is the encoder's: less of it, fewer bytes.
    EXPECT_LT(fs::file_size(Path("g20.jpg")), fs::file_size(Path("g.out")));
    // Numbers are decimal: 020 is twenty, not octal sixteen.
    ASSERT_EQ(
        Run({"convert", "--quality", "020", Sample("gradient-2char.xpm"), Path("g020.jpg")}).status,
        0);
    // The same bytes as at quality 20. Read as octal, 020 would be 16 and give another file.
    EXPECT_EQ(ReadText(Path("g020.jpg")), ReadText(Path("g20.jpg")));
    // A batch names its outputs .tga and .jpg.
    for (const char* to : {"tga", "jpg"}) {
        ToolRun run = Run({"convert", "--to", to, "-o", Path(std::string("b-") + to),
                           Sample("palette-icon.xpm"), Sample("truecolor-24.xpm")});
        ASSERT_EQ(run.status, 0) << run.err;
        // The extension follows the spelling given to --to, and each batch has a folder to itself,
        // so the set is exactly its two outputs.
        EXPECT_EQ(Listing(Path(std::string("b-") + to)),
                  (std::set<std::string>{std::string("palette-icon.") + to,
                                         std::string("truecolor-24.") + to}));
    }
}

// ---------------------------------------------------------------- messages

TEST_F(XpmtoolTest, EachMessageNamesItsFile) {
    fs::create_directories(dir_ / "folder");
    // TIFF data under an XPM name: the message has to come from the first bytes, not from the
    // extension. The icon named .png below does the same for the other direction.
    WriteBytes(Path("tiff.xpm"), {'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    WriteBytes(Path("ico.png"),
               {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0x68, 4, 0, 0, 22, 0, 0, 0});
    WriteBytes(Path("blob"), {0x01, 0x02, 0x03, 0xfe, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50});
    // Sixteen bytes are enough to recognise the format: RIFF, a size, WEBP and the first chunk's
    // name. The length is given because of the zero bytes inside.
    WriteText(Path("webp"), std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    WriteText(Path("plain.ppm"), "P3\n1 1\n255\n1 2 3\n");
    ASSERT_EQ(Run({"convert", Sample("palette-icon.xpm"), Path("same.xpm")}).status, 0);
    // Two pictures that differ only in extension, so in a batch to XPM both would be written to
    // twin.xpm.
    WriteMade(MadeImages()[1], Path("twin.png"), false);
    WriteMade(MadeImages()[1], Path("twin.bmp"), true);
    WriteText(Path("empty.xpm"), "");
    WriteMade(MadeImages()[3], Path("whole.png"), false);
    const std::string whole = ReadText(Path("whole.png"));
    // Half of the bytes ends inside the pixel data, which takes up nearly all of this file.
    WriteText(Path("cut.png"), whole.substr(0, whole.size() / 2));
    // The end chunk of a PNG is 12 bytes: 4 for a length of zero, 4 for its name and 4 for the
    // checksum. Without it all pixels are there, but the file is not complete.
    WriteText(Path("cut-end.png"), whole.substr(0, whole.size() - 12));
    const std::string missing = Path("missing.xpm");
    // The older XPM versions, which libXpm reads; gzip data cut or damaged.
    WriteText(Path("v2.xpm"), "! XPM2\n2 1 2 1\na c red\nb c blue\nab\n");
    WriteText(Path("v1.xpm"),
              "#define v1_format 1\n#define v1_width 2\n#define v1_height 1\n#define v1_ncolors "
              "2\n#define v1_chars_per_pixel 1\nstatic char *v1_colors[] = {\n\"a\", \"red\",\n"
              "\"b\", \"blue\"\n};\nstatic char *v1_pixels[] = {\n\"ab\"\n};\n");
    // A full gzip header of 10 bytes and no data after it, so the input ends where the compressed
    // data should begin.
    WriteText(Path("cut.xpm.gz"), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
    // The same header with three bytes that cannot be compressed data: the low bits of 0xff ask
    // for block type 3, which deflate does not have. This is damage, not a cut, and the message
    // must tell the two apart.
    WriteText(Path("bad.xpm.gz"), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff", 13));
    // Where a load stops: a short row, a key the table lacks, a cut file.
    const std::string head =
        "/* XPM */\nstatic char *x[] = {\n\"3 3 2 1\",\n\"a c None\",\n"
        "\"b c red\",\n\"aba\",\n";
    WriteText(Path("short.xpm"), head + "\"ab\",\n\"bbb\"\n};\n");
    WriteText(Path("key.xpm"), head + "\"abx\",\n\"bbb\"\n};\n");
    WriteText(Path("cut-row.xpm"), head + "\"ab");
    struct Case {
        // Many entries give only the beginning of the message; the check asks for the text to
        // appear and does not look at what follows.
        std::vector<std::string> args;
        std::string says;  // "FILE: message" as it stands after "xpmtool: "
    } cases[] = {
        {{"convert", Path("v2.xpm"), Path("o.png")},
         Path("v2.xpm") + ": unsupported image format: it looks like an XPM2 file (it begins "
                          "with \"! XPM2\"); the module reads XPM version 3, which begins with "
                          "\"/* XPM */\""},
        {{"info", Path("v2.xpm")},
         Path("v2.xpm") + ": unsupported image format: it looks like an XPM2"},
        {{"convert", Path("v1.xpm"), Path("o.png")},
         Path("v1.xpm") + ": unsupported image format: it looks like an XPM1 file (#define lines "
                          "and C arrays); the module reads XPM version 3"},
        {{"info", Path("v1.xpm")},
         Path("v1.xpm") + ": unsupported image format: it looks like an XPM1"},
        {{"convert", Path("cut.xpm.gz"), Path("o.png")},
         Path("cut.xpm.gz") + ": the gzip file is cut short"},
        {{"info", Path("bad.xpm.gz")}, Path("bad.xpm.gz") + ": the gzip data is damaged: "},
        {{"convert", "-v", Path("short.xpm"), Path("o.png")},
         Path("short.xpm") + ": row 2 of 3 is short or uses a pixel key the colour table lacks: "
                             "the loader stopped at line 7, column 4 (code -7)"},
        {{"info", "-v", Path("key.xpm")},
         Path("key.xpm") + ": row 2 of 3 is short or uses a pixel key the colour table lacks: "
                           "the loader stopped at line 7, column 4 (code -7)"},
        {{"convert", "-v", Path("cut-row.xpm"), Path("o.xpm")},
         Path("cut-row.xpm") + ": the file ends inside row 2 of 3, at line 7 (code -7)"},
        {{"info", "-v", Fixture("truncated.xpm")},
         Fixture("truncated.xpm") + ": the file ends inside the colour table, at line 5 (code -7)"},
        {{"info", Path("folder")}, Path("folder") + ": is a directory"},
        {{"convert", Path("folder"), Path("o.png")},
         Path("folder") + ": is a directory; -r converts the images in it"},
        {{"convert", "-o", Path("out"), Path("folder")},
         Path("folder") + ": is a directory; -r converts the images in it"},
        {{"info", Path("empty.xpm")}, Path("empty.xpm") + ": the file is empty"},
        {{"convert", Path("empty.xpm"), Path("o.png")}, Path("empty.xpm") + ": the file is empty"},
        {{"convert", Path("cut.png"), Path("o.xpm")},
         Path("cut.png") + ": cannot decode the image: the PNG file is cut short, inside its "
                           "pixel data"},
        {{"convert", Path("cut-end.png"), Path("o.xpm")},
         Path("cut-end.png") + ": cannot decode the image: the PNG file is cut short: its end "
                               "chunk (IEND) is missing"},
        {{"convert", Sample("palette-icon.xpm"), Path("same.xpm")},
         Path("same.xpm") + ": exists and is an XPM file like " + Sample("palette-icon.xpm") +
             ": converting would overwrite it; --force overwrites it, and -o DIR converts many "
             "files into a folder"},
        {{"info", missing}, missing + ": cannot open the file: No such file or directory"},
        {{"convert", missing, Path("o.png")},
         missing + ": cannot open the file: No such file or directory"},
        {{"convert", Path("tiff.xpm"), Path("o.png")},
         Path("tiff.xpm") + ": unsupported image format: it looks like a TIFF image"},
        {{"convert", Path("ico.png"), Path("o.xpm")},
         Path("ico.png") + ": unsupported image format: it looks like a Windows icon (ICO)"},
        {{"convert", Path("webp"), Path("o.xpm")},
         Path("webp") + ": unsupported image format: it looks like a WebP image"},
        {{"convert", Path("plain.ppm"), Path("o.xpm")},
         Path("plain.ppm") + ": unsupported image format: it looks like a PPM image in text form"},
        {{"convert", Path("blob"), Path("o.xpm")},
         Path("blob") + ": unsupported image format: it looks like binary data"},
        {{"convert", Sample("palette-icon.xpm"), Path("folder/none/o.png")},
         Path("folder/none/o.png") + ": cannot write the output file: No such file or directory"},
        {{"convert", Path("same.xpm"), Path("same.xpm")},
         Path("same.xpm") + ": the output " + Path("same.xpm") +
             " is this file itself; --force converts a file onto itself"},
        {{"convert", "-o", Path("out"), Path("twin.png"), Path("twin.bmp")},
         Path("twin.bmp") + ": its output " + (fs::path(Path("out")) / "twin.xpm").string() +
             " would also come from " + Path("twin.png") +
             "; convert one of them in a run of its own, with another -o DIR"},
#if !defined(_WIN32)
        {{"convert", Path("dangling.xpm"), Path("o.png")},
         Path("dangling.xpm") + ": cannot open the file: it is a symbolic link to gone.xpm, which "
                                "does not exist"},
        {{"info", Path("dangling.xpm")},
         Path("dangling.xpm") + ": cannot open the file: it is a symbolic link to gone.xpm"},
#endif
    };
#if !defined(_WIN32)
    // The table above holds only names, so the link may be made after it, as long as that is
    // before the first run. Its target is relative and does not exist, and the message repeats it
    // as the link stores it.
    fs::create_symlink("gone.xpm", dir_ / "dangling.xpm");
#endif
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_NE(run.err.find("xpmtool: " + c.says), std::string::npos) << run.err;
    }
    // --force converts a file onto itself; the file is still the same image.
    std::string before = ReadText(Path("same.xpm"));
    ToolRun run = Run({"convert", "--force", Path("same.xpm"), Path("same.xpm")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The tool wrote this file itself, so reading and writing it again under the same name has to
    // give the same bytes, array name included.
    EXPECT_EQ(ReadText(Path("same.xpm")), before);
}

TEST_F(XpmtoolTest, UsageMessagesSayWhatToGive) {
    // Three good inputs, so that in each case below it is the command line that is refused and not
    // a file.
    const std::string a = Path("a.xpm"), b = Path("b.xpm"), c = Path("c.xpm");
    for (const std::string& f : {a, b, c}) fs::copy_file(Sample("palette-icon.xpm"), f);
    fs::create_directories(dir_ / "tree");
    // Each message names what was typed, such as the unknown -x out of "-fx", where -f is a valid
    // letter of the group. An option that another command knows is told apart from one that none
    // knows.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"convert", a}, "give IN and OUT, or -o DIR and the inputs"},
        {{"convert", a, b, Path("newdir")},
         "the last name, " + Path("newdir") + ", is no folder; -o " + Path("newdir") +
             " creates it and converts the inputs into it"},
        // Three names from a wildcard: the last is a file.
        {{"convert", a, b, c},
         "the last name, " + c +
             ", is a file: give one IN and one OUT, or the inputs and an "
             "existing folder, or -o DIR and the inputs"},
        {{"convert", "-r", Path("tree"), Path("o.png")},
         "-r needs -o DIR, or an existing folder last, for the files of " + Path("tree")},
        {{"convert", "--quality", "80", a, Path("o.png")},
         "--quality goes with JPEG output (--to jpg)"},
        {{"convert", "--quality", "0", a, Path("o.jpg")}, "--quality needs a number from 1 to 100"},
        {{"convert", "--quality=101", "--to", "jpg", "-o", Path("out"), a},
         "--quality needs a number from 1 to 100"},
        {{"convert", "--to", "gif", "-o", Path("out"), a},
         "--to takes png, bmp, tga, jpg or xpm, not gif"},
        {{"convert", "--transparent", "none", a, Path("o.jpg")},
         "--transparent goes with PNG, BMP, TGA or XPM output: JPEG has no transparency"},
        {{"convert", "--transparent=#ffffff", "--to", "jpg", "-o", Path("out"), a},
         "--transparent goes with PNG, BMP, TGA or XPM output: JPEG has no transparency"},
        {{"convert", "--all", "-o", Path("out"), a},
         "--all goes with -r: it takes every image of the folders"},
        // What the parser refuses, in the tool's words.
        {{"convert", "-j", "0x10", "-o", Path("out"), a},
         "-j needs a number of threads from 1 to 256"},
        {{"convert", "--jobs=257", "-o", Path("out"), a},
         "-j needs a number of threads from 1 to 256"},
        {{"convert", "--max-pixels", "12x", a, Path("o.png")},
         "--max-pixels needs a number of pixels (0 for no limit), not 12x"},
        {{"convert", "--transparent", "#12345", a, Path("o.png")},
         "--transparent takes #rrggbb or none, not #12345"},
        {{"convert", "-o", Path("out"), a, "-j"}, "--jobs needs a value"},
        {{"convert", "--to", "png", a, Path("o.xpm"), "--to=xpm"}, "--to is given more than once"},
        {{"convert", "--bogus=3", a, Path("o.png")}, "unknown option --bogus=3"},
        {{"convert", "-fx", a, Path("o.png")}, "unknown option -x"},
        {{"info", "--frobnicate", a}, "unknown option --frobnicate"},
        {{"info", "-j4", a}, "unknown option -j4 (an option of convert, not of info)"},
        {{"info", "--to", "png", a}, "unknown option --to (an option of convert, not of info)"},
    };
    // No case may create anything, although several name a new folder or output. The arguments
    // must therefore be checked in full before the first file is touched.
    const std::set<std::string> before = Listing();
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 2) << c.says;
        // The line break directly after the text means that each expected message is complete,
        // unlike in the test above, where a beginning is enough. The second line must name the
        // help of the command that was used.
        EXPECT_NE(run.err.find("xpmtool: " + c.says + "\nTry 'xpmtool " + c.args[0] + " --help'."),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(Listing(), before);
}

TEST_F(XpmtoolTest, AFileOfTheSameFormatIsOverwrittenOnlyWithForce) {
    // What `xpmtool convert *.xpm` gives in a folder of two XPM files.
    const std::string a = Path("a.xpm"), b = Path("b.xpm");
    fs::copy_file(Sample("palette-icon.xpm"), a);
    fs::copy_file(Sample("gradient-2char.xpm"), b);
    const std::string aText = ReadText(a), bText = ReadText(b);
    // With two names and no -o the second is the output, so what looks like a list of inputs would
    // replace b.xpm with a picture of a.xpm.
    ToolRun run = Run({"convert", a, b});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("xpmtool: " + b + ": exists and is an XPM file like " + a),
              std::string::npos)
        << run.err;
    // Both files are compared as bytes, since after a refusal neither may have been rewritten, not
    // even with the same picture.
    EXPECT_EQ(ReadText(a), aText);
    EXPECT_EQ(ReadText(b), bText);

    // Without extensions, the contents say: XPM onto XPM, PNG onto PNG.
    fs::copy_file(b, dir_ / "b-copy");
    WriteMade(MadeImages()[1], Path("p.png"), false);
    fs::copy_file(Path("p.png"), dir_ / "p-copy");
    // `format` carries its article, as the message does: "an XPM", "a PNG". What the existing file
    // holds decides, so the copies without an extension are protected too.
    struct Refused {
        std::vector<std::string> args;
        std::string target;
        std::string format;
    } refused[] = {
        {{"convert", "--to", "xpm", a, Path("b-copy")}, Path("b-copy"), "an XPM"},
        {{"convert", "--to", "png", Path("p.png"), Path("p-copy")}, Path("p-copy"), "a PNG"},
        {{"convert", Path("p-copy"), Path("p.png")}, Path("p.png"), "a PNG"},
        // OUT's format, not the one it would get, is what counts.
        {{"convert", "--to", "xpm", Path("p.png"), Path("p-copy")}, Path("p-copy"), "a PNG"},
    };
    for (const Refused& r : refused) {
        // Read anew for each case, as two of the cases share p-copy as their target.
        std::string before = ReadText(r.target);
        run = Run(r.args);
        EXPECT_EQ(run.status, 1) << r.target;
        EXPECT_NE(run.err.find(r.target + ": exists and is " + r.format + " file like"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ReadText(r.target), before);
    }

    // A new name, another format, or --force: converted.
    WriteText(Path("old.png"), "older contents");
    // The reverse of the table above. old.png holds plain text, so it is not a picture of the
    // input's format, and p-copy holds a PNG while the input is an XPM file.
    struct Allowed {
        std::vector<std::string> args;
        std::string written;
    } allowed[] = {
        {{"convert", a, Path("new.xpm")}, Path("new.xpm")},
        {{"convert", a, Path("old.png")}, Path("old.png")},
        {{"convert", "--to", "png", a, Path("p-copy")}, Path("p-copy")},
        {{"convert", "--force", a, b}, b},
    };
    for (const Allowed& w : allowed) {
        const std::string before = ReadText(w.written);
        run = Run(w.args);
        EXPECT_EQ(run.status, 0) << w.written << ": " << run.err;
        // Success alone could hide a run that wrote nothing, so the bytes must differ from those
        // before it.
        EXPECT_NE(ReadText(w.written), before) << w.written;
    }
    // Each holds a.xpm's picture now.
    ASSERT_EQ(Run({"convert", a, Path("a.png")}).status, 0);
    const Pixels picture = Decode(Path("a.png"));
    // stb goes by the contents, so p-copy can be decoded without an extension. It has to hold a
    // PNG because of --to.
    for (const std::string& png : {Path("old.png"), Path("p-copy")}) {
        EXPECT_TRUE(Decode(png).rgba == picture.rgba) << png;
    }
    for (const std::string& xpm : {Path("new.xpm"), b}) {
        // The second file must not be judged by the picture made from the first.
        fs::remove(dir_ / "check.png");
        ASSERT_EQ(Run({"convert", xpm, Path("check.png")}).status, 0) << xpm;
        EXPECT_TRUE(Decode(Path("check.png")).rgba == picture.rgba) << xpm;
    }
}

#if !defined(_WIN32)
TEST_F(XpmtoolTest, MessagesGiveTheSystemsReason) {
    // A folder that cannot be made: the reason of the failed creation (as
    // root, /sys refuses it), not that of a check after it.
    const std::string parent = "/sys/xpmtool-test-" + std::to_string(getpid());
    std::string reason;
    // The test tries the same thing itself to learn what this system answers. If the folder can be
    // made, it is removed again, `reason` stays empty and the check below is left out.
    if (mkdir(parent.c_str(), 0777) == 0) {
        rmdir(parent.c_str());
    } else {
        // errno has to be read straight after the failed call, before another call can change it.
        reason = std::strerror(errno);
    }
    // ENOENT would mean that /sys itself is not there, which is not the refusal this test needs.
    if (!reason.empty() && reason != std::strerror(ENOENT)) {
        ToolRun run = Run({"convert", "-o", parent + "/sub", Sample("palette-icon.xpm")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("xpmtool: " + parent + "/sub: cannot create the folder: " + reason),
                  std::string::npos)
            << run.err;
    }
    fs::create_directories(dir_ / "ro");
    // Reading and entering are allowed, writing is not. Root is not held back by these bits, so
    // the next line tries mkdir and skips the check when it works.
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    if (mkdir(Path("ro/x").c_str(), 0777) != 0) {
        reason = std::strerror(errno);
        ToolRun run = Run({"convert", "-o", Path("ro/x/y"), Sample("palette-icon.xpm")});
        EXPECT_NE(run.err.find(Path("ro/x") + ": cannot create the folder: " + reason),
                  std::string::npos)
            << run.err;
    } else {
        rmdir(Path("ro/x").c_str());
    }
    // Write access is given back before TearDown removes the scratch folder.
    fs::permissions(dir_ / "ro", fs::perms::owner_all);

    // Standard output that cannot take the bytes: a write to it fails past
    // the size limit, which stderr's short lines stay under.
    ToolRun run = Run({"convert", "--to", "bmp", Sample("gradient-2char.xpm"), "-"}, 1024);
    // The picture takes 24 * 3 = 72 bytes a row and 1728 in all, more than the 1024 allowed, so
    // writing to standard output has to fail. The message names standard output in the place of a
    // file.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.err.find("xpmtool: standard output: cannot write the output file: File too large"),
        std::string::npos)
        << run.err;
}
#endif

// ---------------------------------------------------------------- conventions

TEST_F(XpmtoolTest, VersionAndBothOptionForms) {
    // --version must work after a command as well as alone, and needs no file in either case.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"convert", "--version"}, {"info", "--version"}}) {
        ToolRun run = Run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.compare(0, 8, "xpmtool "), 0) << run.out;
        EXPECT_NE(run.out.find("GPL-3.0-or-later, since it links libimagequant"), std::string::npos)
            << run.out;
    }
    const std::string in = Sample("palette-icon.xpm");
    // Five spellings of one request: short and long names, values after a space, after "=" or
    // joined to the letter. The last leaves out -o and gives an existing folder as the last name.
    std::vector<std::vector<std::string>> forms = {
        {"-o", Path("a"), "--to", "xpm", "-j", "2"},
        {"--output", Path("a"), "--to=xpm", "--jobs", "2"},
        {"--output=" + Path("a"), "--to", "xpm", "--jobs=2"},
        {"-j2", "--to", "xpm", "-o", Path("a")},
        {"--to", "xpm", Path("a")},  // an existing folder as the last name
    };
    for (const auto& form : forms) {
        fs::remove_all(dir_ / "a");
        // The folder is made again empty for each form. The last form needs it to exist, and an
        // XPM file left by the form before it would be refused as an overwrite.
        fs::create_directories(dir_ / "a");
        // The input comes before the options, so this also checks that options are accepted after
        // file names.
        std::vector<std::string> args = {"convert", in};
        args.insert(args.end(), form.begin(), form.end());
        ToolRun run = Run(args);
        EXPECT_EQ(run.status, 0) << form[0] << " " << form[1] << ": " << run.err;
        EXPECT_EQ(Listing(Path("a")), (std::set<std::string>{"palette-icon.xpm"})) << form[1];
    }
    // A single conversion into an existing folder.
    fs::create_directories(dir_ / "b");
    EXPECT_EQ(Run({"convert", in, Path("b")}).status, 0);
    // Without --to an XPM file becomes a PNG, named after the input and placed in the folder.
    EXPECT_EQ(Listing(Path("b")), (std::set<std::string>{"palette-icon.png"}));
}

TEST_F(XpmtoolTest, DashIsStandardInputAndOutput) {
    ToolRun run =
        RunWithStdin({"convert", "-", Path("from-stdin.png")}, Sample("palette-icon.xpm"));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(Run({"convert", Sample("palette-icon.xpm"), Path("direct.png")}).status, 0);
    // Compared as pictures: the way the input arrives must make no difference to the pixels.
    EXPECT_TRUE(Decode(Path("from-stdin.png")).rgba == Decode(Path("direct.png")).rgba);

    // A PNG this time. Standard input has no extension to go by, so the format must be found from
    // the bytes.
    run = RunWithStdin({"convert", "-", "--to", "xpm", Path("from-png.xpm")}, Path("direct.png"));
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunWithStdin({"info", "-"}, Path("from-png.xpm"));
    // Standard input is listed under the name it was given, "-".
    EXPECT_NE(run.out.find("-: 16 x 16, 8 bits per pixel"), std::string::npos) << run.out;

    run = Run({"convert", Sample("palette-icon.xpm"), "-", "--to", "png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // rawOut and not `out`, in which Windows line ends have been changed; in a PNG that would
    // damage the data.
    WriteText(Path("stdout.png"), run.rawOut);
    EXPECT_TRUE(Decode(Path("stdout.png")).rgba == Decode(Path("direct.png")).rgba);
    run = Run({"convert", Sample("palette-icon.xpm"), "-", "--to=xpm"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.rawOut.compare(0, 10, "/* XPM */\n"), 0);
    // There is no output name to make the array's name from, so the fixed name "image" is used.
    EXPECT_NE(run.rawOut.find("static char *image[] = {"), std::string::npos);

    // Standard output needs --to; standard input is for one file only.
    EXPECT_EQ(Run({"convert", Sample("palette-icon.xpm"), "-"}).status, 2);
    EXPECT_EQ(Run({"convert", "-o", Path("d"), "-"}).status, 2);
    // Also shows that the two usage errors created nothing: there is no folder "d" and no file
    // called "-".
    EXPECT_EQ(Listing(), (std::set<std::string>{"from-stdin.png", "direct.png", "from-png.xpm",
                                                "stdout.png"}));
}

TEST_F(XpmtoolTest, RepeatedInputsConvertOnceAndTreesKeepTheirFolders) {
    const std::string in = Sample("palette-icon.xpm");
    // One file in three places, the last with a "./" in its path. The summary has to say 1 file,
    // so paths must be compared by the file they lead to and not by their text.
    ToolRun run = Run({"convert", "-o", Path("once"), in, in,
                       std::string(XPM_SOURCE_DIR) + "/samples/./palette-icon.xpm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 file: 1 converted, 0 failed"), std::string::npos) << run.out;

    for (const char* f : {"tree/16x16/apps", "tree/32x32/apps", "tree/32x32/apps/more"})
        fs::create_directories(dir_ / f);
    // icon.xpm appears three times at different depths, so putting the outputs flat into one
    // folder would make them collide.
    for (const char* f : {"tree/16x16/apps/icon.xpm", "tree/32x32/apps/icon.xpm",
                          "tree/32x32/apps/more/icon.xpm", "tree/32x32/apps/other.xpm"})
        fs::copy_file(in, dir_ / f);
    run = Run({"convert", "-j", "3", "-o", Path("out"), Path("tree/16x16/apps/icon.xpm"),
               Path("tree/32x32/apps/icon.xpm"), Path("tree/32x32/apps/more/icon.xpm"),
               Path("tree/32x32/apps/other.xpm")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The paths start below "tree", the folder that all inputs share; "tree" itself does not
    // appear. Folders are made only as far as outputs need them.
    EXPECT_EQ(Listing(Path("out")),
              (std::set<std::string>{"16x16", "16x16/apps", "16x16/apps/icon.png", "32x32",
                                     "32x32/apps", "32x32/apps/icon.png", "32x32/apps/more",
                                     "32x32/apps/more/icon.png", "32x32/apps/other.png"}));
}

TEST_F(XpmtoolTest, RecursiveBatchKeepsTheTreeAndCountsWhatItSkips) {
    // icons/: two XPM and a PNG at three depths, a text file, a text file
    // named .xpm, an empty file, and a TIFF; on Linux also a link to a
    // folder (which would loop) and a dangling link (unreadable).
    for (const char* f : {"icons/16x16/apps", "icons/32x32", "icons/docs"})
        fs::create_directories(dir_ / f);
    fs::copy_file(Sample("palette-icon.xpm"), dir_ / "icons/top.xpm");
    fs::copy_file(Sample("gradient-2char.xpm"), dir_ / "icons/16x16/apps/g.xpm");
    WriteMade(MadeImages()[1], Path("icons/32x32/p.png"), false);
    WriteText(Path("icons/docs/README"), "Icons for the desktop.\n");
    WriteText(Path("icons/docs/notes.xpm"), "not an image, whatever its name\n");
    WriteText(Path("icons/docs/empty.png"), "");
    WriteBytes(Path("icons/32x32/scan.tif"),
               {'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The four are README, notes.xpm with plain text in it, the empty empty.png and scan.tif. A
    // name like an image's does not make a file an image.
    size_t notImages = 4, unreadable = 0, links = 0;
#if !defined(_WIN32)
    // Points from apps back to 16x16. Following it would find g.xpm again and again under ever
    // longer paths.
    fs::create_symlink("..", dir_ / "icons/16x16/apps/up");
    fs::create_symlink("gone.xpm", dir_ / "icons/docs/dangling.xpm");
    unreadable = 1;
    links = 1;
#endif
    // What -r takes depends on the way: to XPM the other images, to the
    // other formats the XPM files, with --all every image.
    auto skipped = [&](size_t otherFormat, const char* what) {
        // Adds up all groups and then lists those that are not zero. On Linux two XPM files passed
        // over give 2 + 4 + 1 + 1 = "8 skipped (2 XPM files ..., 4 not images this tool reads, 1
        // unreadable, 1 link to a folder)"; on Windows it is 6, without the last two.
        return std::to_string(otherFormat + notImages + unreadable + links) + " skipped (" +
               (otherFormat > 0 ? std::to_string(otherFormat) + " " + what + ", " : "") +
               std::to_string(notImages) + " not images this tool reads" +
               (unreadable ? ", 1 unreadable" : "") + (links ? ", 1 link to a folder" : "") + ")";
    };
    // `outputs` lists the folders too. Folders without a converted file, such as docs, must not
    // show up in the output tree.
    struct Way {
        std::vector<std::string> options;
        std::string summary;
        std::set<std::string> outputs;
    } ways[] = {
        {{"--to", "xpm"},
         "1 file: 1 converted, 0 failed; " + skipped(2, "XPM files (--all takes them too)"),
         {"32x32", "32x32/p.xpm"}},
        {{"--to", "png"},
         "2 files: 2 converted, 0 failed; " +
             skipped(1, "image that is not XPM (--all takes it too)"),
         {"top.png", "16x16", "16x16/apps", "16x16/apps/g.png"}},
        {{"--to", "xpm", "--all"},
         "3 files: 3 converted, 0 failed; " + skipped(0, ""),
         {"top.xpm", "16x16", "16x16/apps", "16x16/apps/g.xpm", "32x32", "32x32/p.xpm"}},
    };
    // Declared outside the loop because stderr of the last way is looked at after it. The output
    // folder of the last way is used below as well, so the order of the ways matters.
    ToolRun run;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.summary);
        fs::remove_all(dir_ / "out");
        std::vector<std::string> args = {"convert", "-r",        "-j",         "3",
                                         "-o",      Path("out"), Path("icons")};
        args.insert(args.end(), way.options.begin(), way.options.end());
        run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The "; " at the end makes sure that the list of skipped files is complete and that the
        // summary goes on after it.
        EXPECT_NE(run.out.find(way.summary + "; "), std::string::npos) << run.out;
        EXPECT_EQ(Listing(Path("out")), way.outputs);
    }
#if !defined(_WIN32)
    EXPECT_NE(run.err.find("xpmtool: " + Path("icons/docs/dangling.xpm") +
                           ": skipped: cannot open the file: it is a symbolic link to gone.xpm, "
                           "which does not exist"),
              std::string::npos)
        << run.err;
#endif
    // Both files come from the last way, the one with --all. Reading them back shows that they are
    // valid XPM files and not merely present.
    ToolRun info = Run({"info", Path("out/16x16/apps/g.xpm"), Path("out/32x32/p.xpm")});
    EXPECT_EQ(info.status, 0) << info.err;

    // Into a folder inside the tree, twice: the outputs are not inputs.
    for (int round = 0; round < 2; ++round) {
        run =
            Run({"convert", "-r", "--all", "--to", "png", "-o", Path("icons/png"), Path("icons")});
        EXPECT_EQ(run.status, 0) << run.err;
        // The second round finds three more images in icons/png, written by the first. The count
        // must stay at 3, so the output folder has to be left out of the walk.
        EXPECT_NE(run.out.find("3 files: 3 converted, 0 failed; " + skipped(0, "")),
                  std::string::npos)
            << round << ": " << run.out;
    }
    EXPECT_TRUE(fs::exists(dir_ / "icons/png/16x16/apps/g.png"));
    // If outputs were taken as inputs, their copies would land in a "png" folder inside the output
    // folder.
    EXPECT_FALSE(fs::exists(dir_ / "icons/png/png"));

    // Folders and files side by side: the tree from their common parent;
    // an existing folder last takes the outputs too.
    fs::create_directories(dir_ / "mixed");
    run = Run({"convert", "-r", Path("icons/16x16"), Path("icons/top.xpm"), Path("mixed")});
    EXPECT_EQ(run.status, 0) << run.err;
    // 16x16 and top.xpm share the parent "icons", so the outputs are named from there: the folder
    // keeps its name and the single file lies beside it.
    std::set<std::string> mixed = {"top.png", "16x16", "16x16/apps", "16x16/apps/g.png"};
    EXPECT_EQ(Listing(Path("mixed")), mixed);
    EXPECT_NE(run.out.find("2 files: 2 converted, 0 failed; "), std::string::npos) << run.out;
}

#if !defined(_WIN32)
TEST_F(XpmtoolTest, OverwriteKeepsPermissionBitsAndWritesThroughLinks) {
    for (const char* name : {"kept.png", "kept.xpm"}) {
        WriteText(Path(name), "older contents");
        // Read and write for the owner only, which new files do not usually get. If the tool
        // replaced the file with a fresh one and did not copy the bits, the check below would
        // notice.
        fs::permissions(Path(name), fs::perms::owner_read | fs::perms::owner_write);
        // (An XPM over an XPM needs --force.)
        ASSERT_EQ(Run({"convert", "--force", Sample("palette-icon.xpm"), Path(name)}).status, 0);
        EXPECT_EQ(fs::status(Path(name)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
        EXPECT_NE(ReadText(Path(name)), "older contents");
    }
    fs::create_directories(dir_ / "real");
    WriteText(Path("real/target.png"), "older contents");
    fs::create_symlink("real/target.png", dir_ / "link.png");
    // The link's target does not exist yet. Writing through the link has to create real/new.xpm
    // and leave the link as it is.
    fs::create_symlink("real/new.xpm", dir_ / "dangling.xpm");
    ASSERT_EQ(Run({"convert", Sample("palette-icon.xpm"), Path("link.png")}).status, 0);
    ASSERT_EQ(Run({"convert", Sample("palette-icon.xpm"), Path("dangling.xpm")}).status, 0);
    // Replacing the link by a file of the same name would also give a readable picture, so the
    // links themselves are checked first.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.xpm"));
    EXPECT_EQ(Decode(Path("real/target.png")).width, 16);
    EXPECT_EQ(ReadText(Path("real/new.xpm")).compare(0, 9, "/* XPM */"), 0);
    // No temporary file may stay in the folder the links lead to, either.
    EXPECT_EQ(Listing(Path("real")), (std::set<std::string>{"target.png", "new.xpm"}));
}

// SIGINT, SIGTERM and SIGHUP in the middle of a batch of large files (the
// Windows build runs the same script from CTest, under Wine).
TEST_F(XpmtoolTest, InterruptedBatchKeepsFinishedOutputsOnly) {
    // The script is given the tool's path and does the interrupting; this test looks at the
    // script's status and at the lines it prints.
    ToolRun run = RunProgram(
        "/bin/bash", {std::string(XPM_SOURCE_DIR) + "/tests/tools/interrupt_test.sh", kTool},
        (dir_ / "io").string());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // By the shell's convention a program ended by a signal has the status 128 plus the signal's
    // number: 2 for INT, 15 for TERM and 1 for HUP.
    for (const char* sig : {"INT: status 130", "TERM: status 143", "HUP: status 129"}) {
        EXPECT_NE(run.out.find(sig), std::string::npos) << run.out;
    }
}
#endif

TEST_F(XpmtoolTest, NamesOutsideAsciiWork) {
    // Under Wine the arguments travel as UTF-16 and the files are opened by
    // their wide names; on Linux the bytes are the name.
    const std::string name =
        "\xc3\xaf"
        "c\xc3\xb4"
        "ne-\xe6\x97\xa5\xe6\x9c\xac";  // ïcône-日本
    // u8path reads the name as UTF-8. A path made directly from the string would on Windows be
    // read in the system's code page and lead to another file.
    const fs::path xpm = dir_ / fs::u8path(name + ".xpm");
    fs::copy_file(Sample("palette-icon.xpm"), xpm);
    // Arguments for the tool are UTF-8, so the folder is added with u8string() and not through
    // Path, whose string() uses the code page on Windows.
    const std::string xpmText = dir_.u8string() + "/" + name + ".xpm";
    ToolRun run = Run({"info", xpmText});
    EXPECT_EQ(run.status, 0) << run.err;
    // The name has to come back on stdout in the same bytes as it was given.
    EXPECT_NE(run.out.find(xpmText + ": 16 x 16, 8 bits per pixel"), std::string::npos) << run.out;
    run = Run({"convert", xpmText, dir_.u8string() + "/" + name + ".png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir_ / fs::u8path(name + ".png")));
    run = Run({"convert", "-o", dir_.u8string() + "/out-" + name, "--to", "xpm", xpmText});
    EXPECT_EQ(run.status, 0) << run.err;
    // The array name is a C identifier: one '_' for each character beyond
    // ASCII, a run of them one, and "xpm" before a leading '_'.
    std::ifstream written(dir_ / fs::u8path("out-" + name) / fs::u8path(name + ".xpm"));
    // Opened by its path and not by a string, for the same reason as above.
    std::stringstream text;
    text << written.rdbuf();
    // The leading "ï" becomes "_" and gets "xpm" in front, "c" stays, "ô" becomes "_", "ne" stays,
    // and "-日本" is one run that becomes a single "_". Together that is xpm_c_ne_.
    EXPECT_NE(text.str().find("static char *xpm_c_ne_[] = {"), std::string::npos) << text.str();
}

#if defined(_WIN32)
TEST_F(XpmtoolTest, WildcardsAreExpandedByTheRuntime) {
    fs::create_directories(dir_ / "w");
    for (const char* f : {"w/one.xpm", "w/two.xpm"})
        fs::copy_file(Sample("palette-icon.xpm"), dir_ / f);
    // No shell stands between the test and the tool, so the pattern reaches the child as it is and
    // has to be expanded there.
    ToolRun run = Run({"info", Path("w") + "/*.xpm"});
    EXPECT_EQ(run.status, 0) << run.err;
    auto lines = InfoLines(run.out);
    EXPECT_EQ(lines.size(), 2u) << run.out;
    run = Run({"convert", "-o", Path("wout"), Path("w") + "/t*.xpm"});
    EXPECT_EQ(run.status, 0) << run.err;
    // "t*" fits two.xpm and not one.xpm, so the pattern is really matched and the folder is not
    // just taken whole.
    EXPECT_EQ(Listing(Path("wout")), (std::set<std::string>{"two.png"}));
}
#endif

}  // namespace
