// Wide palette files: more than 256 colour lines (any count but the
// byte-code layout's three), keys of chars_per_pixel characters, rows handed
// over as blue, green, red. Every probe and load goes through the robustness
// harness, which checks the result code, the kernel blocks, open files and
// the row protocol on each call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "color/wide_key_index.h"
#include "tests/support/harness.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 92 printable key characters: no double quote, no backslash.
const std::string kKeyChars = [] {
    std::string chars;
    for (int c = '!'; c <= '~'; ++c)
        if (c != '"' && c != '\\') chars += static_cast<char>(c);
    return chars;
}();

// The key of colour line j: its digits in base 92, lowest first. Keys
// repeat once the lines outnumber them.
std::string KeyFor(uint32_t j, int32_t cpp) {
    std::string key;
    for (int32_t k = 0; k < cpp; ++k, j /= 92) key += kKeyChars[j % 92];
    return key;
}

uint32_t ColorFor(uint32_t j) { return (j * 2654435761u) >> 8; }  // 0xRRGGBB

void AppendBgr(Bytes* out, uint32_t rgb) {
    out->push_back(static_cast<uint8_t>(rgb));
    out->push_back(static_cast<uint8_t>(rgb >> 8));
    out->push_back(static_cast<uint8_t>(rgb >> 16));
}

const std::string kHead = "/* XPM */\nstatic char *w[] = {\n";

// Colour lines 0 to lines-1 keyed KeyFor(j) with ColorFor(j), then one row
// made of the keys of the given lines.
std::string WideFile(const std::string& values, int32_t cpp, uint32_t lines,
                     const std::vector<uint32_t>& row) {
    std::string text = kHead + "\"" + values + "\",\n";
    text.reserve(text.size() + lines * (cpp + 14));
    for (uint32_t j = 0; j < lines; ++j) {
        char color[8];
        std::snprintf(color, sizeof color, "%06x", ColorFor(j));
        text += "\"" + KeyFor(j, cpp) + " c #" + color + "\",\n";
    }
    text += "\"";
    for (uint32_t j : row) text += KeyFor(j, cpp);
    return text + "\"\n};\n";
}

struct Host {
    XpmHost host;
    ProbeResult probe;
    Host() {
        HostInit(&host, true);
        HostWarmUp(&host);
    }
    ~Host() { HostDestroy(&host); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    LoadResult Load(const std::string& text, LoadFault fault = NoLoadFault()) {
        HostPut(&host, "wide.xpm", text);
        Problems p;
        probe = HostProbe(&host, "wide.xpm", &p);
        LoadResult load = HostLoad(&host, "wide.xpm", &probe, fault, &p);
        EXPECT_TRUE(p.Empty()) << p.text;
        return load;
    }
};

TEST(WideFile, LayoutFollowsTheColourCount) {
    enum Kind { kByteCode, kWide, kWideTooLong, kRefused };
    const struct {
        uint32_t numColors;
        Kind kind;
        int32_t bitsPerPixel;
    } cases[] = {
        {257, kWide, 24},
        {300, kWide, 24},
        {65534, kWide, 24},
        {65535, kByteCode, 16},
        {65536, kWide, 24},
        {16777215, kByteCode, 24},
        {16777216, kWideTooLong, 24},  // more lines than a test writes
        {16777217, kRefused, 24},
        {4294967295u, kByteCode, 32},
    };
    Host host;
    for (const auto& c : cases) {
        for (int32_t cpp = 1; cpp <= 8; ++cpp) {
            const std::string values =
                "2 1 " + std::to_string(c.numColors) + " " + std::to_string(cpp);
            SCOPED_TRACE(values);
            Bytes expected;
            int32_t result = FLT_SUCCESS;
            LoadResult load;
            if (c.kind == kByteCode) {
                // chars_per_pixel plays no part, 8 included.
                for (int b = 0; b < c.bitsPerPixel / 4; ++b)
                    expected.push_back(static_cast<uint8_t>(b * 37 + 5));
                load = host.Load(ByteCodeFile(values, {expected}));
            } else if (c.kind == kWide) {
                // Two keys whose newest lines are the last two.
                const uint32_t last = c.numColors - 1;
                AppendBgr(&expected, ColorFor(last));
                AppendBgr(&expected, ColorFor(last - 1));
                load = host.Load(WideFile(values, cpp, c.numColors, {last, last - 1}));
                if (cpp > 7) result = FLT_ERR_BITS_PER_PIXEL;
            } else {
                // Three lines: the row is taken for the fourth, then the
                // input ends inside the colour table.
                load = host.Load(WideFile(values, cpp, 3, {2, 1}));
                result = c.kind == kRefused || cpp > 7 ? FLT_ERR_BITS_PER_PIXEL : FLT_ERR_FILE_READ;
            }
            // What the values line alone refuses, the probe refuses alike.
            const bool refusedByValues = result == FLT_ERR_BITS_PER_PIXEL;
            ASSERT_EQ(host.probe.result, refusedByValues ? result : FLT_SUCCESS);
            if (!refusedByValues) {
                EXPECT_EQ(host.probe.bitsPerPixel, c.bitsPerPixel);
            }
            EXPECT_EQ(load.result, result);
            if (result == FLT_SUCCESS) {
                EXPECT_EQ(load.pixels, expected);
                EXPECT_EQ(load.paletteCalls, 0);
            }
            if (result == FLT_ERR_BITS_PER_PIXEL) {
                EXPECT_EQ(load.allocations, 0u);
                EXPECT_EQ(load.indexAllocations, 0u);
            }
            if (c.kind == kWideTooLong && result == FLT_ERR_FILE_READ) {
                // Sized by the three lines read, not by the 16777216 declared.
                EXPECT_EQ(load.allocations, 1u);
                EXPECT_EQ(load.indexAllocations, 1u);
            }
        }
    }
}

// The colour lines read exactly as in palette files, and so do the rows.
const std::string kHandWritten = [] {
    std::string text = kHead +
                       "/* columns rows colors chars-per-pixel */\n"
                       "\"9 3 300 2\",\n"
                       "\"aa c #FF0000\",\n"
                       "\"ab c None\",\n"
                       "\"ac m white c dark slate grey\",\n"
                       "\"ad s background\",\n"
                       "\"ae\tc\t#00FF00\t\",\n"
                       "\"af s mask c nOnE\",\n"
                       "/* a comment with a \" in it */\n"
                       "\"ag m #000080\",\n"
                       "\"ah g4 #000000 m #FFFFFF\",\n"
                       "\"ai c #fff\",\n"
                       "\"aj c #FF0000 m white\",\n"
                       "\"aa c #0000FF\",\n";  // the newest line of a key wins
    // Filler up to 300 lines; their second characters are never "a" to "j".
    for (uint32_t j = 0; j < 289; ++j) text += "\"" + KeyFor(j, 2) + " c #123456\",\n";
    return text +
           "/* pixels */\n"
           "\"aaabacaeafagahaiaj extra characters\",\n"
           "\"ajaiahagafaeacabaa\"\n"  // no comma
           "\"abababababababab!!\"\n"
           "};\n";
}();

TEST(WideFile, ColourLinesAndRowsReadAsInPaletteFiles) {
    const uint32_t aa = 0x0000FF, ab = 0xB2C0DC, ac = 0x2F4F4F, ae = 0x00FF00, af = 0xB2C0DC,
                   ag = 0x000080, ah = 0xFFFFFF, ai = 0xF0F0F0, aj = 0xFF0000;
    Bytes expected;
    for (uint32_t rgb : {aa, ab, ac, ae, af, ag, ah, ai, aj}) AppendBgr(&expected, rgb);
    for (uint32_t rgb : {aj, ai, ah, ag, af, ae, ac, ab, aa}) AppendBgr(&expected, rgb);
    for (int x = 0; x < 8; ++x) AppendBgr(&expected, ab);
    AppendBgr(&expected, 0x123456);  // "!!", the first filler line

    Host host;
    const LoadResult load = host.Load(kHandWritten);
    EXPECT_EQ(host.probe.width, 9);
    EXPECT_EQ(host.probe.height, 3);
    EXPECT_EQ(host.probe.bitsPerPixel, 24);
    ASSERT_EQ(load.result, FLT_SUCCESS);
    EXPECT_EQ(load.rowsDelivered, 3);
    EXPECT_EQ(load.pixels, expected);
    EXPECT_EQ(load.paletteCalls, 0);
    EXPECT_EQ(load.allocations, 1u);  // the row buffer; keys and colours live in the index
}

TEST(WideFile, Failures) {
    const std::string base = WideFile("2 2 300 2", 2, 300, {});
    const std::string table = base.substr(0, base.rfind('"') - 1);         // without the empty row
    const std::string manyKeys = WideFile("2 1 600 3", 3, 600, {599, 0});  // grows the index once
    const struct {
        const char* name;
        std::string text;
        LoadFault fault;
        int32_t result;
    } cases[] = {
        {"key not in the table", table + "\"!!~~\",\n\"!!!!\"\n", NoLoadFault(), FLT_ERR_FILE_READ},
        {"key of a line without colour",
         kHandWritten.substr(0, kHandWritten.find("/* pixels */")) + "\"ad\"\n", NoLoadFault(),
         FLT_ERR_FILE_READ},
        {"ends inside the colour table", base.substr(0, base.size() / 2), NoLoadFault(),
         FLT_ERR_FILE_READ},
        {"ends before the rows", table, NoLoadFault(), FLT_ERR_FILE_READ},
        {"ends inside a pixel", table + "\"!!!", NoLoadFault(), FLT_ERR_FILE_READ},
        {"row shorter than the width", table + "\"!!\",\n\"!!!!\"\n", NoLoadFault(),
         FLT_ERR_FILE_READ},
        {"keys of 8 characters", WideFile("1 1 300 8", 8, 300, {0}), NoLoadFault(),
         FLT_ERR_BITS_PER_PIXEL},
        {"16777217 colours", kHead + "\"1 1 16777217 2\",\n\"!! c red\",\n", NoLoadFault(),
         FLT_ERR_BITS_PER_PIXEL},
        {"2147483647 colours", kHead + "\"1 1 2147483647 2\",\n", NoLoadFault(),
         FLT_ERR_BITS_PER_PIXEL},
        {"4294967294 colours", kHead + "\"1 1 4294967294 2\",\n", NoLoadFault(),
         FLT_ERR_BITS_PER_PIXEL},
        {"no row buffer", manyKeys, LoadFault{kLoadFailAlloc, 1, 0}, FLT_ERR_NO_MEMORY},
        {"no first index table", manyKeys, LoadFault{kLoadFailIndexAlloc, 1, 0}, FLT_ERR_NO_MEMORY},
        {"index cannot grow", manyKeys, LoadFault{kLoadFailIndexAlloc, 2, 0}, FLT_ERR_NO_MEMORY},
        {"every block there", manyKeys, LoadFault{kLoadFailIndexAlloc, 3, 0}, FLT_SUCCESS},
    };
    Host host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadResult load = host.Load(c.text, c.fault);
        EXPECT_EQ(load.result, c.result);
        if (c.result != FLT_SUCCESS) {
            EXPECT_EQ(load.rowsDelivered, 0);
        }
    }
}

TEST(WideFile, MemoryDoesNotGrowWithHeight) {
    Host host;
    for (int32_t height : {1, 3000}) {
        SCOPED_TRACE(height);
        std::string text = WideFile("4 " + std::to_string(height) + " 600 3", 3, 600, {});
        text.resize(text.rfind('"') - 1);  // without the empty row
        for (int32_t r = 0; r < height; ++r)
            text +=
                "\"" + KeyFor(599, 3) + KeyFor(r % 600, 3) + KeyFor(0, 3) + KeyFor(1, 3) + "\",\n";
        const LoadResult load = host.Load(text);
        ASSERT_EQ(load.result, FLT_SUCCESS);
        EXPECT_EQ(load.rowsDelivered, height);
        // The row buffer, and the index's first table and one growth,
        // whatever the height (the harness checks the blocks held at every row).
        EXPECT_EQ(load.allocations, 1u);
        EXPECT_EQ(load.indexAllocations, 2u);
    }
}

// Every key of the index in one run of slots, as keys made against a known
// hash would put them: 20000 keys of 4 characters, lines 20000 on giving the
// first 500 keys new colours, then rows of every key in line order.
struct OneRun : ::testing::Test {
    static constexpr uint32_t kKeys = 20000, kRedone = 500, kWidth = 200;
    void SetUp() override { WideKeyIndexPutAllInOneRun(true); }
    void TearDown() override { WideKeyIndexPutAllInOneRun(false); }

    static std::string Table() {
        std::string text = kHead + "\"" + std::to_string(kWidth) + " " +
                           std::to_string(kKeys / kWidth) + " " + std::to_string(kKeys + kRedone) +
                           " 4\",\n";
        for (uint32_t j = 0; j < kKeys + kRedone; ++j) {
            char color[8];
            std::snprintf(color, sizeof color, "%06x", ColorFor(j));
            text += "\"" + KeyFor(j % kKeys, 4) + " c #" + color + "\",\n";
        }
        return text;
    }
    static std::string Rows(uint32_t unknownAt) {
        std::string text;
        for (uint32_t y = 0; y < kKeys / kWidth; ++y) {
            text += "\"";
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t j = y * kWidth + x;
                text += j == unknownAt ? std::string("~~~~") : KeyFor(j, 4);
            }
            text += "\",\n";
        }
        return text + "};\n";
    }
};

TEST_F(OneRun, TwentyThousandKeysLoadTheNewestLineOfEach) {
    Bytes expected;
    for (uint32_t j = 0; j < kKeys; ++j)
        AppendBgr(&expected, ColorFor(j < kRedone ? j + kKeys : j));
    Host host;
    const uint32_t sortedBefore = WideKeyIndexSortedForms();
    const LoadResult load = host.Load(Table() + Rows(kKeys));
    EXPECT_EQ(WideKeyIndexSortedForms(), sortedBefore + 1);
    ASSERT_EQ(load.result, FLT_SUCCESS);
    EXPECT_EQ(load.rowsDelivered, static_cast<int32_t>(kKeys / kWidth));
    EXPECT_EQ(load.pixels, expected);
}

TEST_F(OneRun, AKeyNotInTheTableEndsTheLoad) {
    Host host;
    // In the first row, the last one, and as the very last pixel.
    for (uint32_t at : {7u, kKeys - kWidth, kKeys - 1}) {
        SCOPED_TRACE(at);
        const LoadResult load = host.Load(Table() + Rows(at));
        EXPECT_EQ(load.result, FLT_ERR_FILE_READ);
        EXPECT_EQ(load.rowsDelivered, static_cast<int32_t>(at / kWidth));
    }
}

TEST_F(OneRun, EachIndexAllocationFailingGivesNoMemory) {
    Host host;
    const std::string text = Table() + Rows(kKeys);
    const LoadResult whole = host.Load(text);
    ASSERT_EQ(whole.result, FLT_SUCCESS);
    // The first table, the sorted form's first room and its growths; the
    // harness checks after each load that every block of the index is back.
    ASSERT_GE(whole.indexAllocations, 3u);
    for (uint32_t n = 1; n <= whole.indexAllocations + 1; ++n) {
        SCOPED_TRACE(n);
        const LoadResult load = host.Load(text, LoadFault{kLoadFailIndexAlloc, n, 0});
        EXPECT_EQ(load.result, n <= whole.indexAllocations ? FLT_ERR_NO_MEMORY : FLT_SUCCESS);
        EXPECT_EQ(load.rowsDelivered, n <= whole.indexAllocations ? 0 : whole.rowsDelivered);
    }
}

}  // namespace
