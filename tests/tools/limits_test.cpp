// xpmtool against inputs that would take more memory than there is: the
// pixel limit read from a decoded format's header, and allocations failing
// in the middle of a conversion, chosen by the tool's XPMTOOL_FAIL_ALLOC
// knob or (on Linux) by a cap on the child's address space.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "stb/stb_image_write.h"
#include "tests/tools/jpeg_writer.h"
#include "tests/tools/tool_runner.h"

#if defined(_WIN32)
#include <windows.h>  // SetEnvironmentVariableA
#endif

namespace fs = std::filesystem;

namespace {

const std::string kTool = XPMTOOL_PATH;

// ---------------------------------------------------------------- a PNG bomb

// Deflate's bit order: fields from the low bit up, Huffman codes from
// their top bit.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void Bit(uint32_t b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() = static_cast<uint8_t>(bytes.back() | (b << used++));
    }
    void Field(uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) Bit((value >> i) & 1);
    }
    void Code(uint32_t code, int bits) {
        for (int i = bits - 1; i >= 0; --i) Bit((code >> i) & 1);
    }
};

// One dynamic block of `count` zero bytes: a literal 0, then copies of
// 258 bytes at distance 1 at two bits each. The literal/length code is
// 285 -> 0, literal 0 -> 10, end of block -> 11; distances 0 and 1 take
// one bit each.
std::vector<uint8_t> ZlibOfZeros(uint64_t count) {
    BitWriter w;
    w.Field(1, 1);   // the last block
    w.Field(2, 2);   // dynamic codes
    w.Field(29, 5);  // 286 literal/length codes
    w.Field(1, 5);   // 2 distance codes
    w.Field(14, 4);  // 18 code-length code lengths
    // In their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
    // 18 -> 0, 1 -> 10, 2 -> 11.
    const uint32_t lengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (uint32_t l : lengths) w.Field(l, 3);
    auto length = [&](int l) { w.Code(l == 1 ? 2 : 3, 2); };
    auto zeros = [&](int n) {
        w.Code(0, 1);
        w.Field(static_cast<uint32_t>(n - 11), 7);
    };
    length(2);  // literal 0
    zeros(138);
    zeros(117);
    length(2);  // end of block
    zeros(28);
    length(1);  // 285, a copy of 258
    length(1);  // distance codes 0 and 1
    length(1);
    w.Code(2, 2);
    uint64_t left = count - 1;
    for (; left >= 258; left -= 258) w.Code(0, 2);  // 285, then distance 1
    for (; left > 0; --left) w.Code(2, 2);
    w.Code(3, 2);
    std::vector<uint8_t> z = {0x78, 0x01};
    z.insert(z.end(), w.bytes.begin(), w.bytes.end());
    const uint32_t adler = static_cast<uint32_t>((count % 65521) << 16) | 1u;
    for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<uint8_t>(adler >> shift));
    return z;
}

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Chunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png->push_back(static_cast<uint8_t>(v >> shift));
    };
    be32(static_cast<uint32_t>(data.size()));
    size_t start = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    be32(Crc32(png->data() + start, png->size() - start));
}

// A valid grey PNG of side x side black pixels; with `headerOnly`, its
// signature and IHDR alone.
std::vector<uint8_t> BlackPng(uint32_t side, bool headerOnly) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (int i = 0; i < 2; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(static_cast<uint8_t>(side >> shift));
    }
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, not interlaced
    Chunk(&png, "IHDR", ihdr);
    if (headerOnly) return png;
    // Each row: filter byte 0, then the row's zeros.
    Chunk(&png, "IDAT", ZlibOfZeros(static_cast<uint64_t>(side) * (side + 1)));
    Chunk(&png, "IEND", {});
    return png;
}

// ---------------------------------------------------------------- fixture

// Sets an environment variable for the children started while it lives.
class ScopedEnv {
   public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
#if defined(_WIN32)
        SetEnvironmentVariableA(name, value);
#else
        setenv(name, value, 1);
#endif
    }
    ~ScopedEnv() {
#if defined(_WIN32)
        SetEnvironmentVariableA(name_, nullptr);
#else
        unsetenv(name_);
#endif
    }

   private:
    const char* name_;
};

class LimitsTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeScratchFolder("xpmtool-limits"); }
    void TearDown() override { RemoveScratchFolder(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    ToolRun Run(const std::vector<std::string>& args) const {
        return RunProgram(kTool, args, (dir_ / "io").string());
    }

    // Every name below the folder, the child's io folder left out.
    std::set<std::string> Listing() const { return ListTree(dir_); }

    fs::path dir_;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------- pixel limit

TEST_F(LimitsTest, BombPngIsRefusedFromItsHeader) {
    std::vector<uint8_t> bomb = BlackPng(20000, false);
    // 400 million pixels in a few hundred KB.
    EXPECT_LT(bomb.size(), 500u * 1024);
    WriteBytes(Path("bomb.png"), bomb);
    // Its header alone gets the same answer: nothing past it was read.
    WriteBytes(Path("header.png"), BlackPng(20000, true));
    const std::set<std::string> before = Listing();
    for (const char* name : {"bomb.png", "header.png"}) {
        for (const char* out : {"out.xpm", "out.png"}) {
            SCOPED_TRACE(std::string(name) + " to " + out);
            ToolRun run = Run({"convert", Path(name), Path(out)});
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(Has(run.err, std::string(name) +
                                         ": the image is 20000 x 20000 pixels, "
                                         "more than the limit of 100000000 pixels; "
                                         "--max-pixels N raises the limit (0 for none)"))
                << run.err;
            EXPECT_EQ(Listing(), before);
        }
    }
    // Without a limit the header alone goes on to the decoder, which finds
    // no pixel data.
    ToolRun run = Run({"convert", "--max-pixels", "0", Path("header.png"), Path("out.xpm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "header.png: cannot decode the image")) << run.err;
    EXPECT_FALSE(Has(run.err, "more than the limit")) << run.err;
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The bomb decoded for real, with no limit, where memory runs out: the
// tool says so and goes on to the next file instead of aborting.
TEST_F(LimitsTest, BombWithoutALimitRunsOutOfMemoryWithoutAborting) {
    WriteBytes(Path("bomb.png"), BlackPng(20000, false));
    // Beside the bomb, so that both outputs land side by side in out/.
    fs::copy_file(Sample("palette-icon.xpm"), dir_ / "palette-icon.xpm");
    ToolRun run =
        RunProgram("/bin/sh",
                   {"-c", "ulimit -v 300000; exec \"$0\" \"$@\"", kTool, "convert", "--max-pixels",
                    "0", "-o", Path("out"), Path("bomb.png"), Path("palette-icon.xpm")},
                   (dir_ / "io").string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "bomb.png: not enough memory to ")) << run.err;
    EXPECT_TRUE(Has(run.out, "2 files: 1 converted, 1 failed")) << run.out;
    EXPECT_EQ(Listing(), (std::set<std::string>{"bomb.png", "palette-icon.xpm", "out",
                                                "out/palette-icon.png"}));
}

// Four files on four threads where memory holds one at a time (about 115 MB
// each, a 250 MB address-space cap): those that fail for memory beside the
// others run again alone, and every one converts.
TEST_F(LimitsTest, ABatchJobThatFailsForMemoryRunsAgainAlone) {
    std::vector<std::string> args = {"convert", "-j", "4", "--to", "bmp", "-o", Path("out")};
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "black" + std::to_string(i) + ".png";
        WriteBytes(Path(name), BlackPng(4000, false));
        args.push_back(Path(name));
    }
    args.insert(args.begin(), {"-c", "ulimit -v 250000; exec \"$0\" \"$@\"", kTool});
    ToolRun run = RunProgram("/bin/sh", args, (dir_ / "io").string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "4 files: 4 converted, 0 failed")) << run.out;
    EXPECT_EQ(run.err, "");
    for (int i = 1; i <= 4; ++i) {
        const std::string out = "out/black" + std::to_string(i) + ".bmp";
        EXPECT_EQ(fs::file_size(dir_ / out), 48000054u) << out;
    }
}
#endif

TEST_F(LimitsTest, MaxPixelsBoundsEveryDecodedFormat) {
    // 12 x 9: 108 pixels.
    const int w = 12, h = 9;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    ASSERT_NE(stbi_write_png(Path("i.png").c_str(), w, h, 3, rgb.data(), w * 3), 0);
    ASSERT_NE(stbi_write_bmp(Path("i.bmp").c_str(), w, h, 3, rgb.data()), 0);
    ASSERT_NE(stbi_write_tga(Path("i.tga").c_str(), w, h, 3, rgb.data()), 0);
    ASSERT_TRUE(WriteTestJpeg(Path("i.jpg"), w, h, rgb.data()));
    std::vector<uint8_t> ppm = {'P', '6', '\n', '1', '2', ' ', '9', '\n', '2', '5', '5', '\n'};
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    WriteBytes(Path("i.ppm"), ppm);
    // A GIF of one colour: 12 x 9, a global table of two entries, LZW codes
    // of 3 bits (clear, 108 zeros as literals, end) packed by hand.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9',  'a', 12, 0, 9, 0,  0x80, 0, 0, 10, 20,
                                30,  40,  50,  60,  0x2C, 0,   0,  0, 0, 12, 0,    9, 0, 0,  2};
    {
        BitWriter codes;
        // A clear code before the table would grow past 3-bit codes.
        for (int i = 0; i < 108; ++i) {
            if (i % 2 == 0) codes.Field(4, 3);
            codes.Field(0, 3);
        }
        codes.Field(5, 3);
        gif.push_back(static_cast<uint8_t>(codes.bytes.size()));
        gif.insert(gif.end(), codes.bytes.begin(), codes.bytes.end());
        gif.insert(gif.end(), {0, 0x3B});
    }
    WriteBytes(Path("i.gif"), gif);
    struct Case {
        const char* limit;
        bool converts;
    } cases[] = {{"107", false}, {"108", true}, {"0", true}, {"1", false}};
    // XPM too, from the values line before the load, and through gzip.
    ASSERT_EQ(Run({"convert", Path("i.png"), Path("i.xpm")}).status, 0);
    {
        const std::string text = ReadText(Path("i.xpm"));
        gzFile z = gzopen(Path("i.xpm.gz").c_str(), "wb");
        ASSERT_NE(z, nullptr);
        gzwrite(z, text.data(), static_cast<unsigned>(text.size()));
        gzclose(z);
    }
    for (const char* name :
         {"i.png", "i.bmp", "i.tga", "i.jpg", "i.ppm", "i.gif", "i.xpm", "i.xpm.gz"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " --max-pixels " + c.limit);
            std::error_code ec;
            fs::remove(Path("o.xpm"), ec);
            fs::remove(Path("o.png"), ec);
            const std::string out =
                Path(std::string(name).find(".xpm") != std::string::npos ? "o.png" : "o.xpm");
            ToolRun run = Run({"convert", Path(name), "--max-pixels", c.limit, out});
            EXPECT_EQ(run.status, c.converts ? 0 : 1) << run.err;
            EXPECT_EQ(fs::exists(out), c.converts);
            if (!c.converts) {
                EXPECT_TRUE(Has(run.err, std::string(name) +
                                             ": the image is 12 x 9 pixels, more "
                                             "than the limit of " +
                                             c.limit + " pixels"))
                    << run.err;
            }
        }
    }
    for (const char* bad : {"-1", "12x", "99999999999999999999"}) {
        ToolRun usage = Run({"convert", "--max-pixels", bad, Path("i.png"), Path("o.xpm")});
        EXPECT_EQ(usage.status, 2) << bad;
        EXPECT_TRUE(Has(usage.err, "--max-pixels")) << usage.err;
    }
}

// ---------------------------------------------------------------- memory

TEST_F(LimitsTest, AllocationFailingFailsOneFileAndTheBatchGoesOn) {
    const int w = 20, h = 10;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i % 3 * 90);
    fs::create_directories(dir_ / "in");
    for (const char* name : {"in/a.png", "in/b.png"}) {
        ASSERT_NE(stbi_write_png(Path(name).c_str(), w, h, 3, rgb.data(), w * 3), 0);
    }
    fs::copy_file(Sample("palette-icon.xpm"), dir_ / "in/c.xpm");
    fs::copy_file(Sample("gradient-2char.xpm"), dir_ / "in/d.xpm");
    struct Case {
        const char* point;   // XPMTOOL_FAIL_ALLOC
        const char* first;   // fails
        const char* second;  // converts
        const char* to;      // output format
        const char* named;   // the file the message names
        const char* message;
    } cases[] = {
        {"decode", "a.png", "b.png", "xpm", "in/a.png", "not enough memory to decode the image"},
        // Encoding is part of writing the output, which the message names.
        {"encode", "c.xpm", "d.xpm", "png", "out/c.png", "not enough memory to encode the image"},
        {"pixels", "a.png", "b.png", "png", "in/a.png", "not enough memory to convert the image"},
        {"bitmap", "a.png", "b.png", "xpm", "in/a.png", "not enough memory to make the bitmap"},
        {"bitmap", "c.xpm", "d.xpm", "png", "in/c.xpm", "not enough memory to make the bitmap"},
        {"module", "c.xpm", "d.xpm", "png", "in/c.xpm", "not enough memory to load the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.first + " to " + c.to);
        fs::remove_all(dir_ / "out");
        const std::set<std::string> before = Listing();
        ToolRun run;
        {
            ScopedEnv knob("XPMTOOL_FAIL_ALLOC", c.point);
            run = Run({"convert", "--to", c.to, "-o", Path("out"),
                       Path(std::string("in/") + c.first), Path(std::string("in/") + c.second)});
        }
        EXPECT_EQ(run.status, 1);
        // An output's path, which the tool makes, is in its folder's
        // style (on Windows "\\"); an input's is as given.
        const std::string named = std::string(c.named).compare(0, 4, "out/") == 0
                                      ? fs::path(Path(c.named)).make_preferred().string()
                                      : Path(c.named);
        EXPECT_TRUE(Has(run.err, named + ": " + c.message)) << run.err;
        EXPECT_TRUE(Has(run.out, "2 files: 1 converted, 1 failed")) << run.out;
        // The second file's output, and no temporary of the first's.
        std::string second = fs::path(c.second).stem().string() + "." + c.to;
        std::set<std::string> after = before;
        after.insert({"out", "out/" + second});
        EXPECT_EQ(Listing(), after);
    }
    // One file: the same message, and nothing written.
    ScopedEnv knob("XPMTOOL_FAIL_ALLOC", "pixels");
    const std::set<std::string> before = Listing();
    ToolRun run = Run({"convert", Path("in/a.png"), Path("a.xpm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "a.png: not enough memory to convert the image")) << run.err;
    EXPECT_EQ(Listing(), before);
}

}  // namespace
