// --size and --resize: the size each output gets, for every output format
// and XPM in and out, against the option; the usage errors of the two.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace fs = std::filesystem;

namespace {

// Runs the command-line tool as a separate program on small pictures built in memory and checks
// the pixel size of what it writes. The fixture gives a test its own scratch folder; a test writes
// XPM text there, runs a conversion through Run, and measures the result with SizeOf. Measuring an
// XPM runs the tool again, so those checks rest on its info command too, while the other formats
// go through Decode. Failures are told apart by exit status and the text on standard error.
const std::string kTool = XPMTOOL_PATH;

// A palette XPM of w x h pixels in a checker of two colours.
std::string CheckerXpm(int w, int h) {
    std::string text = "/* XPM */\nstatic char *c[] = {\n\"" + std::to_string(w) + " " +
                       std::to_string(h) + " 2 1\",\n\"a c #ff0000\",\n\"b c #0000ff\",\n";
    for (int y = 0; y < h; ++y) {
        text += "\"";
        // Cells are 4 x 4 pixels and the top left one is 'b': x=4, y=0 gives 1, so 'a', while x=4,
        // y=4 gives 2, so 'b' again.
        for (int x = 0; x < w; ++x) text += (x / 4 + y / 4) % 2 ? 'a' : 'b';
        // The last row gets no comma, since the closing brace follows it.
        text += y + 1 < h ? "\",\n" : "\"\n";
    }
    return text + "};\n";
}

class ResizeSizeTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeScratchFolder("xpmtool-resize"); }
    void TearDown() override { RemoveScratchFolder(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    ToolRun Run(const std::vector<std::string>& args) const {
        return RunProgram(kTool, args, (dir_ / "io").string());
    }
    // Width and height of an output: XPM through info, the others decoded.
    std::pair<int, int> SizeOf(const std::string& path) const {
        // The length test comes first because size() - 4 would wrap around for a shorter path and
        // make compare throw.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".xpm") == 0) {
            ToolRun info = Run({"info", path});
            int w = 0, h = 0;
            // Searching from the end keeps a ": " inside the path from being taken for the one
            // before the size. If nothing is found or parsed, the result stays 0 x 0, which no
            // test expects.
            const size_t colon = info.out.rfind(": ");
            if (colon != std::string::npos)
                std::sscanf(info.out.c_str() + colon + 2, "%d x %d", &w, &h);
            return {w, h};
        }
        Pixels p = Decode(path);
        return {p.width, p.height};
    }
    fs::path dir_;
};

TEST_F(ResizeSizeTest, SizesAndAspectRatios) {
    struct Row {
        int w, h;
        // A list, because "--size", "16" are two arguments while "--resize=24X12" is one.
        std::vector<std::string> option;
        int wantW, wantH;
    } rows[] = {
        {64, 32, {"--size", "16"}, 16, 8},   // the longer side becomes N
        {32, 64, {"--size", "16"}, 8, 16},   // upright too
        {100, 30, {"--size", "16"}, 16, 5},  // 4.8 rounds to 5
        {3, 200, {"--size", "10"}, 1, 10},   // never below one pixel
        {16, 16, {"--size", "48"}, 48, 48},  // enlarged to fit as well
        {40, 40, {"--size", "40"}, 40, 40},  // already that size
        {64, 32, {"--resize", "20x10"}, 20, 10},
        {64, 32, {"--resize", "10x30"}, 10, 30},  // WxH is what it says
        {64, 32, {"--resize", "20x"}, 20, 10},    // H from the ratio
        {64, 32, {"--resize", "x8"}, 16, 8},      // W from the ratio
        {64, 32, {"--resize=24X12"}, 24, 12},
    };
    int n = 0;
    for (const Row& row : rows) {
        // The increment happens here, so the first row reads in-0.xpm but writes out-1.*. Fresh
        // names per row mean an earlier row's output can't pass for this one's.
        const std::string in = Path("in-" + std::to_string(n++) + ".xpm");
        WriteText(in, CheckerXpm(row.w, row.h));
        // XPM in, every format out; then the PNG in, XPM out.
        for (const char* ext : {"png", "bmp", "tga", "jpg", "xpm"}) {
            SCOPED_TRACE(in + " " + row.option[0] + " to " + ext);
            const std::string out = Path("out-" + std::to_string(n) + "." + ext);
            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), row.option.begin(), row.option.end());
            args.push_back(in);
            args.push_back(out);
            ToolRun run = Run(args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(SizeOf(out), std::make_pair(row.wantW, row.wantH));
        }
        // Converted without the option, so the PNG keeps the source size and the resizing is left
        // to the next run.
        const std::string png = Path("plain-" + std::to_string(n) + ".png");
        ASSERT_EQ(Run({"convert", in, png}).status, 0);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), row.option.begin(), row.option.end());
        args.push_back(png);
        args.push_back(Path("from-png-" + std::to_string(n) + ".xpm"));
        ToolRun run = Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // args.back() is the output path, which was pushed last.
        EXPECT_EQ(SizeOf(args.back()), std::make_pair(row.wantW, row.wantH)) << png;
    }
}

TEST_F(ResizeSizeTest, ABatchResizesEveryFile) {
    WriteText(Path("a.xpm"), CheckerXpm(64, 32));
    WriteText(Path("b.xpm"), CheckerXpm(20, 40));
    // One box of 10 is fitted to two shapes: 64 x 32 gives 10 x 5 and 20 x 40 gives 5 x 10, so the
    // ratio has to be worked out per file.
    ToolRun run = Run({"convert", "--size", "10", "-o", Path("out"), Path("a.xpm"), Path("b.xpm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SizeOf((dir_ / "out" / "a.png").string()), std::make_pair(10, 5));
    EXPECT_EQ(SizeOf((dir_ / "out" / "b.png").string()), std::make_pair(5, 10));
}

TEST_F(ResizeSizeTest, AnXpmsNonePixelsStayNone) {
    // A red disc on None, 32 x 32.
    std::string text =
        "/* XPM */\nstatic char *n[] = {\n\"32 32 2 1\",\n\"a c #ff0000\",\n"
        "\"b c None\",\n";
    for (int y = 0; y < 32; ++y) {
        text += "\"";
        // Radius 10 around (16, 16): the corner (0, 0) gives 512, not below 100, and is None.
        for (int x = 0; x < 32; ++x)
            text += (x - 16) * (x - 16) + (y - 16) * (y - 16) < 100 ? 'a' : 'b';
        text += y < 31 ? "\",\n" : "\"};\n";
    }
    WriteText(Path("disc.xpm"), text);
    ASSERT_EQ(Run({"convert", "--size", "16", Path("disc.xpm"), Path("small.xpm")}).status, 0);
    EXPECT_EQ(SizeOf(Path("small.xpm")), std::make_pair(16, 16));
    const std::string small = ReadText(Path("small.xpm"));
    // This proves only that the colour table still has a None entry; the PNG below shows where it
    // is used.
    EXPECT_NE(small.find(" c None\""), std::string::npos) << small;
    // Into PNG the corner is transparent and the middle red.
    ASSERT_EQ(Run({"convert", "--size", "16", Path("disc.xpm"), Path("small.png")}).status, 0);
    Pixels p = Decode(Path("small.png"));
    // Must stop the test here, as the indexing below relies on rows of 16 pixels.
    ASSERT_EQ(p.width, 16);
    EXPECT_EQ(p.rgba[3], 0);
    // Pixel (8, 8) starts at byte 544 and stands for source pixels 16 to 17 both ways, well inside
    // the disc, so no edge blends into it.
    const uint8_t* mid = &p.rgba[(8 * 16 + 8) * 4];
    EXPECT_EQ(std::vector<uint8_t>(mid, mid + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(ResizeSizeTest, UsageErrorsSayWhatToGive) {
    // The values sit at the limits or break the form: 32768 is one too many, and 0x4 is width 0 by
    // height 4. In the last case both options are valid alone.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--size", "0"}, "--size needs a number of pixels from 1 to 32767, not 0"},
        {{"--size", "32768"}, "--size needs a number of pixels from 1 to 32767, not 32768"},
        {{"--size", "1e3"}, "--size needs a number of pixels from 1 to 32767, not 1e3"},
        {{"--resize", "16"}, "--resize takes WxH, Wx or xH, each from 1 to 32767, not 16"},
        {{"--resize", "x"}, "--resize takes WxH, Wx or xH, each from 1 to 32767, not x"},
        {{"--resize", "0x4"}, "--resize takes WxH, Wx or xH, each from 1 to 32767, not 0x4"},
        {{"--size", "8", "--resize", "8x8"},
         "--size and --resize go against each other: give one of them"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // This file is never created, so the options must be refused without needing the input.
        args.push_back(Path("a.xpm"));
        args.push_back(Path("a.png"));
        ToolRun run = Run(args);
        // Status 2 marks a usage error.
        EXPECT_EQ(run.status, 2) << c.says;
        // The newline pins the end of the message, so nothing may follow the quoted value.
        EXPECT_NE(run.err.find("xpmtool: " + c.says + "\n"), std::string::npos) << run.err;
    }
}

}  // namespace
