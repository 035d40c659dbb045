// The decoders of the formats other than XPM and PNG, end to end through
// xpmtool: real icons in every format against the pixels Pillow reads from
// the same files, and crafted files that once crashed a decoder, read
// memory they did not own, or took time and memory without bound. Each is
// answered with a message or the right pixels, and never a signal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stb/stb_image.h"
#include "tests/tools/grey_jpeg.h"
#include "tests/tools/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = XPMTOOL_PATH;

std::string Fixture(const std::string& name) {
    return std::string(XPM_FIXTURES_DIR) + "/decoders/" + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// The tool's PNG output through stb's PNG reader, not the tool's.
Pixels ReadPng(const std::string& path) {
    Pixels p;
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4);
    if (data != nullptr) {
        p.rgba.assign(data, data + static_cast<size_t>(p.width) * p.height * 4);
        stbi_image_free(data);
    }
    return p;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Pixels equal where opaque; where Pillow reads a pixel as clear, only
// its alpha counts (the colour under a clear GIF index is the file's).
::testing::AssertionResult SamePixels(const std::vector<uint8_t>& want, const Pixels& got) {
    if (want.size() != got.rgba.size()) {
        return ::testing::AssertionFailure()
               << "sizes " << want.size() << " and " << got.rgba.size() << " bytes";
    }
    for (size_t i = 0; i < want.size(); i += 4) {
        const bool clear = want[i + 3] == 0;
        if (clear ? got.rgba[i + 3] != 0 : std::memcmp(&want[i], &got.rgba[i], 4) != 0) {
            return ::testing::AssertionFailure()
                   << "pixel " << i / 4 << ": want " << int(want[i]) << "," << int(want[i + 1])
                   << "," << int(want[i + 2]) << "," << int(want[i + 3]) << " got "
                   << int(got.rgba[i]) << "," << int(got.rgba[i + 1]) << "," << int(got.rgba[i + 2])
                   << "," << int(got.rgba[i + 3]);
        }
    }
    return ::testing::AssertionSuccess();
}

class DecodersTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeScratchFolder("decoders-test"); }
    void TearDown() override { RemoveScratchFolder(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    ToolRun Run(const std::vector<std::string>& args) const {
        return RunProgram(kTool, args, (dir_ / "io").string());
    }
    // Converts one file to PNG in the scratch folder; its output's path.
    ToolRun ToPng(const std::string& input, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"convert", "--to", "png", "-o", Path("out")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(input);
        return Run(args);
    }
    std::string Output(const std::string& input) const {
        return Path("out/" + fs::path(input).stem().string() + ".png");
    }
    // Each fixture converts to PNG with the pixels Pillow read from it
    // (its .rgba beside it).
    void ExpectPillowsPixels(const std::vector<const char*>& files) const {
        for (const char* name : files) {
            SCOPED_TRACE(name);
            fs::remove_all(Path("out"));
            ToolRun run = ToPng(Fixture(name));
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(
                SamePixels(ReadFile(Fixture(std::string(name) + ".rgba")), ReadPng(Output(name))));
        }
    }

    fs::path dir_;
};

// ---------------------------------------------------------------- real icons

TEST_F(DecodersTest, EveryFormatGivesPillowsPixels) {
    ExpectPillowsPixels({"icon.bmp", "icon.tga", "icon-rle.tga", "icon.ppm", "icon.pgm", "icon.gif",
                         "icon-clear.gif"});
}

// Indices past the palette (black, where stb gave stack bytes or entry 0),
// a TGA map that starts at index 5, and the right-to-left origin.
TEST_F(DecodersTest, PalettesAndTgaOriginsGivePillowsPixels) {
    ExpectPillowsPixels({"palette-past.bmp", "palette-one.bmp", "map-from-5.tga", "map-past.tga",
                         "right-to-left.tga", "right-to-left-top.tga"});
}

// ---------------------------------------------------------------- crafted files

struct Crafted {
    const char* file;
    const char* refusal;                  // part of the message; "" when it converts
    std::vector<uint8_t> rgba;            // with "": the pixels it gives
    std::vector<std::string> extra = {};  // more arguments
};

TEST_F(DecodersTest, CraftedFilesAreRefusedWithAMessageOrGiveTheRightPixels) {
    const std::vector<Crafted> cases = {
        {"zero-width.pgm", "side of zero pixels", {}},
        {"zero-width.bmp", "side of zero pixels", {}},
        {"short.bmp", "the BMP file is shorter than its header says", {}},
        {"short.tga", "the TGA file is shorter than its header says", {}},
        {"short-rle.tga", "the TGA file is shorter than its header says", {}},
        // Top-down rows: red, green, blue from the top.
        {"top-down.bmp", "", {255, 0,   0,   255, 255, 0,   0,   255, 255, 0,   0,   255,
                              255, 0,   0,   255, 0,   255, 0,   255, 0,   255, 0,   255,
                              0,   255, 0,   255, 0,   255, 0,   255, 0,   0,   255, 255,
                              0,   0,   255, 255, 0,   0,   255, 255, 0,   0,   255, 255}},
        // 16-bit samples scaled: 0, 257, 32896, 65535 of 65535.
        {"wide.pgm", "", {0, 0, 0, 255, 1, 1, 1, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        // Of 1000: 0, 500, 1000 and 1000, 2, 999.
        {"wide.ppm", "", {0, 128, 255, 255, 255, 1, 255, 255}},
        {"huffman-past-256.jpg", "Bogus Huffman table definition", {}},
        // 5 KB of scan headers over a million blocks: refused before decoding.
        {"scans-500.jpg", "its 500 scans pass over 500000000 blocks of 8 x 8 pixels in all", {}},
        // 13377 x 13377 from 35 bytes: the screen counts against the limit.
        {"big-screen.gif", "the image is 13377 x 13377 pixels, more than the limit", {}},
    };
    for (const Crafted& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(Path("out"));
        ToolRun run = ToPng(Fixture(c.file), c.extra);
        if (c.refusal[0] != 0) {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(Has(run.err, c.refusal)) << run.err;
            EXPECT_FALSE(fs::exists(Output(c.file)));
        } else {
            ASSERT_EQ(run.status, 0) << run.err;
            Pixels p = ReadPng(Output(c.file));
            EXPECT_TRUE(SamePixels(c.rgba, p));
        }
    }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// With default options the crafted files end within 1 GiB of address space
// to every output format, each with its message.
TEST_F(DecodersTest, CraftedFilesStayWithinAGibibyteToEveryFormat) {
    const struct {
        const char* file;
        const char* refusal;
    } cases[] = {
        {"big-screen.gif", "the image is 13377 x 13377 pixels, more than the limit"},
        {"scans-500.jpg", "its 500 scans pass over 500000000 blocks"},
    };
    for (const auto& c : cases) {
        for (const char* to : {"xpm", "png", "bmp", "tga", "jpg"}) {
            SCOPED_TRACE(std::string(c.file) + " to " + to);
            ToolRun run =
                RunProgram("/bin/sh",
                           {"-c", "ulimit -v 1048576; exec \"$0\" \"$@\"", kTool, "convert", "--to",
                            to, Fixture(c.file), Path(std::string("out.") + to)},
                           (dir_ / "io").string());
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(Has(run.err, c.refusal)) << run.err;
        }
    }
}
#endif

TEST_F(DecodersTest, AJpegOfTooManyScansIsRefused) {
    WriteBytes(Path("scans.jpg"), GreyProgressiveJpeg(512, 512, true));
    ToolRun run = ToPng(Path("scans.jpg"));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "the JPEG file has more than 500 scans")) << run.err;
}

// One crafted file among good ones on four threads: the others convert,
// the run ends with its summary and exit 1.
TEST_F(DecodersTest, ACraftedFileInABatchFailsAloneWithASummary) {
    std::vector<std::string> args = {"convert", "-j", "4", "--to", "png", "-o", Path("out")};
    const char* good[] = {"icon.bmp", "icon.tga", "icon.ppm",
                          "icon.jpg", "icon.gif", "icon-rle.tga"};
    fs::create_directories(Path("in"));
    for (const char* g : good) {
        // Names of their own: icon.bmp and icon.tga would both be icon.png.
        const fs::path file(g);
        const std::string name = file.stem().string() + "-" + file.extension().string().substr(1);
        fs::copy_file(Fixture(g), Path("in/" + name + file.extension().string()));
        args.push_back(Path("in/" + name + file.extension().string()));
    }
    fs::copy_file(Fixture("short.tga"), Path("in/short.tga"));
    args.insert(args.begin() + 7 + 3, Path("in/short.tga"));
    ToolRun run = Run(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Has(run.out, "7 files: 6 converted, 1 failed")) << run.out;
    EXPECT_TRUE(Has(run.err, "short.tga")) << run.err;
    for (const char* g : good) {
        const fs::path file(g);
        const std::string name = file.stem().string() + "-" + file.extension().string().substr(1);
        EXPECT_TRUE(fs::exists(Path("out/" + name + ".png"))) << g;
    }
}

}  // namespace
