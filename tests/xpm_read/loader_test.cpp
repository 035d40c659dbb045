/*
 * Runs ReadXpm over XPM texts and real icons and checks what comes out: the result code, the
 * palette, the rows handed over, the bytes read, and the blocks and handles given back. Most tests
 * go through Load, which puts a text into an in-memory file system, loads it into a bitmap with a
 * row log attached and returns the observations as one Loaded. ExpectBothPaths calls Load twice
 * per case, with the key index and without it, and compares the two. Failures are armed through
 * global hooks, so they are set just before a load and cleared just after it. The icon tests skip
 * Load, probe each file with InfoXpm for its size and then read the pixels and palette back from
 * the bitmap.
 */
#include "xpm_read/loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "color/color_spec.h"
#include "color/key_index.h"
#include "color/pixel_key_table.h"
#include "read_test_util.h"
#include "tests/support/colour_lines.h"
#include "tests/support/gen.h"
#include "tests/support/test_support.h"
#include "xpm_read/probe.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one load did, copied out so that it outlives the bitmap. paletteCalls and allocations are
// differences over the single ReadXpm call, while paletteCallsBefore and liveBefore are the
// absolute counts at its start, to be set against the absolute counts that each logged row
// carries.
struct Loaded {
    int32_t result;
    Bytes palette;  // blue, green, red, 0 per entry, as the kernel kept it
    uint32_t paletteCalls;
    uint32_t paletteCallsBefore;
    uint32_t paletteField;
    RowLog log;
    uint32_t allocations;
    int32_t liveBefore;  // kernel blocks live before the load began
};

// Loads `text` as "in.xpm" into a bitmap of the given shape, with rows
// logged, and checks that everything obtained was given back.
Loaded Load(MemFiles& files, const std::string& text, uint32_t width, int32_t height,
            uint32_t bitsPerPixel, uint32_t failAllocationAt = 0) {
    // Repeated loads on one MemFiles put their text under this same name, so a test can run many
    // texts in turn and each load sees its own.
    files.Put("in.xpm", text);
    BitmapRecord* bitmap = KrnBitmapCreate(width, height, bitsPerPixel, 1);
    // A junk start value shows whether the load wrote the field: byte-code loads are expected to
    // leave 0 here, and a field that began as 0 could not prove that.
    bitmap->palette = 0xDEADBEEFu;
    Loaded out;
    // The exact length of a row's pixels without any padding: 3 pixels at 8 bits are 3 bytes, 2
    // pixels at 24 bits are 6. The tests compare whole rows with lists of just these lengths.
    out.log.rowBytes = width * bitsPerPixel / 8;
    LoadRequest request;
    // The request gets the address of out.log, so `out` has to stay where it is until ReadXpm has
    // returned.
    BuildLoggedRequest(&request, "in.xpm", bitmap, &out.log, &files.settings);

    // The counts are taken after the bitmap and the request are made, so that nothing these
    // obtained is charged to the load. For the same reason the check for blocks left behind comes
    // before the bitmap is destroyed.
    const int32_t liveBefore = KrnLiveAllocations();
    out.liveBefore = liveBefore;
    const uint32_t allocationsBefore = KrnAllocationCount();
    const uint32_t paletteCallsBefore = KrnGetCounters().setPalette;
    out.paletteCallsBefore = paletteCallsBefore;
    // Set as the last step before ReadXpm, so that 1 means the loader's own first allocation, and
    // set back to 0 right after it, so that no later allocation in the test can fail. 0 fails
    // none.
    KrnFailAllocationAt(failAllocationAt);
    out.result = ReadXpm(&request);
    KrnFailAllocationAt(0);
    out.allocations = KrnAllocationCount() - allocationsBefore;
    out.paletteCalls = KrnGetCounters().setPalette - paletteCallsBefore;
    // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and so
    // cannot stand in a function that returns a Loaded. These two checks run for every load, the
    // failing ones included.
    EXPECT_EQ(KrnLiveAllocations(), liveBefore) << "kernel blocks left behind";
    EXPECT_EQ(KrnMemFsOpenHandles(files.fs), 0) << "file left open";

    uint32_t count = 0;
    const uint8_t* palette = KrnBitmapPalette(bitmap, &count);
    // Filled only if this load set a palette, 4 bytes to an entry; otherwise it stays empty. Both
    // this copy and the palette field must be read before KrnBitmapDestroy.
    if (palette && out.paletteCalls) out.palette.assign(palette, palette + 4 * count);
    out.paletteField = bitmap->palette;
    KrnBitmapDestroy(bitmap);
    return out;
}

const std::string kExample =
    Lines({"/* XPM */", "static char *x[] = {", "\"2 2 2 1\",", "\". c #000000\",",
           "\"# c #FFFFFF\",", "\".#\",", "\"#.\"", "};"});

// Follows one small file through the whole load: palette, rows, row flags, order of calls and file
// traffic. The file counters run on from earlier use, so each check takes the difference between
// two snapshots.
TEST(Loader, WorkedExample) {
    MemFiles files;
    const KrnMemFsCounters before = KrnMemFsGetCounters(files.fs);
    const Loaded loaded = Load(files, kExample, 2, 2, 8);
    const KrnMemFsCounters after = KrnMemFsGetCounters(files.fs);
    ASSERT_EQ(loaded.result, FLT_SUCCESS);

    EXPECT_EQ(loaded.paletteCalls, 1u);
    EXPECT_EQ(loaded.palette, (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
    ASSERT_EQ(loaded.log.rows.size(), 2u);
    const LoggedRow& row0 = loaded.log.rows[0];
    const LoggedRow& row1 = loaded.log.rows[1];
    EXPECT_EQ(row0.bytes, (Bytes{0, 1}));
    EXPECT_EQ(row0.flags, 7);
    EXPECT_EQ(row0.rowNumber, 0);
    EXPECT_EQ(row1.bytes, (Bytes{1, 0}));
    EXPECT_EQ(row1.flags, 11);
    EXPECT_EQ(row1.rowNumber, 1);
    for (const LoggedRow& row : loaded.log.rows) {
        EXPECT_EQ(row.paletteCalls, loaded.paletteCallsBefore + 1);  // palette before rows
        EXPECT_EQ(row.rowCount, 1);
        EXPECT_EQ(row.hostParam1, 0x5EED0001u);
    }

    // One open, two seeks, one close, and a one-byte read for every byte
    // up to the last row's closing quote, nothing after it.
    EXPECT_EQ(after.opens - before.opens, 1u);
    EXPECT_EQ(after.seeks - before.seeks, 2u);
    EXPECT_EQ(after.closes - before.closes, 1u);
    // rfind gives the offset of the last quote, so one more counts the quote itself. The line end
    // and the "};" behind it lie past this count. Equal numbers of reads and bytes show that the
    // loader asks for one byte at a time.
    const uint64_t bytes = kExample.rfind('"') + 1;
    EXPECT_EQ(after.bytesRead - before.bytesRead, bytes);
    EXPECT_EQ(after.reads - before.reads, bytes);
}

// The sole row is the first and the last at once. Its flags are the bits of both: in the two-row
// example the first row has 7 and the last has 11, and 7 | 11 = 15.
TEST(Loader, OneRowImageGetsFlags15) {
    MemFiles files;
    const Loaded loaded =
        Load(files, Lines({"/* XPM */", "\"3 1 1 1\",", "\"x c red\",", "\"xxx\""}), 3, 1, 8);
    ASSERT_EQ(loaded.result, FLT_SUCCESS);
    ASSERT_EQ(loaded.log.rows.size(), 1u);
    EXPECT_EQ(loaded.log.rows[0].flags, 15);
    EXPECT_EQ(loaded.log.rows[0].bytes, (Bytes{0, 0, 0}));
}

// The colour that a one-line table gives its key.
TEST(Loader, ColourLines) {
    // Each case puts its pairs behind the key "a" in a 1 by 1 image, so palette entry 0 is the
    // colour those pairs gave. With the pairs "c red" the line reads "a c red" and the entry must
    // be 0, 0, 255, 0. The single pixel "a" then shows that the line's key was stored as well.
    MemFiles files;
    for (const ColourLineCase& c : kColourLineCases) {
        SCOPED_TRACE(c.pairs);
        const std::string text =
            "/* XPM */\n\"1 1 1 1\",\n\"a " + std::string(c.pairs) + "\",\n\"a\"\n};\n";
        const Loaded loaded = Load(files, text, 1, 1, 8);
        ASSERT_EQ(loaded.result, FLT_SUCCESS);
        EXPECT_EQ(loaded.palette, (Bytes{c.blue, c.green, c.red, 0}));
        ASSERT_EQ(loaded.log.rows.size(), 1u);
        EXPECT_EQ(loaded.log.rows[0].bytes, Bytes{0});
    }
}

// Such a line still takes up its palette entry, which stays at zeros, but it stores no key. An
// image that leaves the key unused therefore loads, and one that uses it fails as for an unknown
// key.
TEST(Loader, LineWithOnlySPairsIsBlackAndHasNoKey) {
    MemFiles files;
    const std::string head = "/* XPM */\n\"2 1 2 1\",\n\"a c #FFFFFF\",\n\"b s background\",\n";
    const Loaded black = Load(files, head + "\"aa\"\n", 2, 1, 8);
    ASSERT_EQ(black.result, FLT_SUCCESS);
    EXPECT_EQ(black.palette, (Bytes{255, 255, 255, 0, 0, 0, 0, 0}));

    // The same colour lines with "ab" as the row: "a" is found, "b" is not, and the row is given
    // up as a whole, so not even its first pixel is delivered.
    const Loaded missing = Load(files, head + "\"ab\"\n", 2, 1, 8);
    EXPECT_EQ(missing.result, FLT_ERR_FILE_READ);
    EXPECT_TRUE(missing.log.rows.empty());
}

TEST(Loader, LaterOfTwoEqualKeysWins) {
    MemFiles files;
    const Loaded loaded = Load(files,
                               Lines({"/* XPM */", "\"2 1 3 1\",", "\". c #000000\",",
                                      "\"# c #ffffff\",", "\". c #ff0000\",", "\".#\""}),
                               2, 1, 8);
    ASSERT_EQ(loaded.result, FLT_SUCCESS);
    EXPECT_EQ(loaded.log.rows[0].bytes, (Bytes{2, 1}));
    EXPECT_EQ(loaded.palette.size(), 12u);
}

// However many pairs a colour line repeats, it stores one record: the table
// and the chain a pixel walks follow the lines, not the text.
TEST(Loader, ARepeatedPairStoresOneRecordPerLine) {
    MemFiles files;
    for (const int32_t pairs : {1000, 100000}) {
        SCOPED_TRACE(std::to_string(pairs) + " pairs");
        // The insert count is not set back between loads, so only the difference belongs to this
        // one. It must be 3 both for 1000 pairs and for 100000.
        const uint32_t before = PixelKeyTableInsertCount();
        const Loaded loaded = Load(files, GenerateRepeatedPairs(pairs, 40, 3), 40, 3, 8);
        EXPECT_EQ(PixelKeyTableInsertCount() - before, 3u);
        ASSERT_EQ(loaded.result, FLT_SUCCESS);
        ASSERT_EQ(loaded.log.rows.size(), 3u);
        EXPECT_EQ(loaded.log.rows[2].bytes, Bytes(40, 0));
        // Red, then the line's "c" pair: blue.
        EXPECT_EQ(Bytes(loaded.palette.begin(), loaded.palette.begin() + 8),
                  (Bytes{0, 0, 255, 0, 255, 0, 0, 0}));
    }
}

// A key is taken by its length, not by its content. The three keys are two blanks, blank and
// comma, and two double quotes. The row holds a blank and a comma (1), two quotes (2) and two
// blanks (0); the third blank before the closing quote is an extra character and is dropped.
TEST(Loader, KeysMayHoldBlanksQuotesAndCommas) {
    MemFiles files;
    const Loaded loaded =
        Load(files,
             Lines({"/* XPM */", "\"3 1 3 2\",", "\"   c #ff0000\",", "\" , c #00ff00\",",
                    "\"\"\" c #0000ff\",", "\" ,\"\"   \","}),
             3, 1, 8);
    ASSERT_EQ(loaded.result, FLT_SUCCESS);
    EXPECT_EQ(loaded.log.rows[0].bytes, (Bytes{1, 2, 0}));
}

// Seven characters is the longest key that loads; FailureCodes has a file with keys of eight,
// which is refused. The 14 characters of the row split after the seventh into "gfedcba" (1) and
// "abcdefg" (0).
TEST(Loader, SevenCharacterKeys) {
    MemFiles files;
    const Loaded loaded = Load(files,
                               Lines({"/* XPM */", "\"2 1 2 7\",", "\"abcdefg c #000000\",",
                                      "\"gfedcba c #ffffff\",", "\"gfedcbaabcdefg\""}),
                               2, 1, 8);
    ASSERT_EQ(loaded.result, FLT_SUCCESS);
    EXPECT_EQ(loaded.log.rows[0].bytes, (Bytes{1, 0}));
}

// Two of the comments would do harm if they were read as text: the lone quote in the "colors"
// comment would open a string and shift every line after it, and the "#" in quotes behind the
// second colour line would pass for the first row.
TEST(Loader, CommentsBetweenLinesAreSkipped) {
    MemFiles files;
    const Loaded loaded =
        Load(files,
             Lines({"/* XPM */", "static char *x[] = {", "/* values */", "\"2 2 2 1\",",
                    "/* colors \" */", "\". c #000000\",", "\"# c #FFFFFF\", /* \"#\" */",
                    "/* pixels */", "\".#\",", "/* a \"quoted\" remark */", "\"#.\"", "};"}),
             2, 2, 8);
    ASSERT_EQ(loaded.result, FLT_SUCCESS);
    ASSERT_EQ(loaded.log.rows.size(), 2u);
    EXPECT_EQ(loaded.log.rows[0].bytes, (Bytes{0, 1}));
    EXPECT_EQ(loaded.log.rows[1].bytes, (Bytes{1, 0}));
}

TEST(Loader, RowsWithoutCommasAndExtraCharacters) {
    // The last two rows lack their commas, as in real icon sets; extra
    // characters after a row's pixels are dropped; the file ends right
    // after the last quote.
    MemFiles files;
    const Loaded loaded = Load(files,
                               "/* XPM */\n\"2 4 2 1\",\n\". c #000000\",\n\"# c #FFFFFF\",\n"
                               "\".#\",\n\"#.#,#\" ,\n\"..\"\n\"##\"",
                               2, 4, 8);
    ASSERT_EQ(loaded.result, FLT_SUCCESS);
    ASSERT_EQ(loaded.log.rows.size(), 4u);
    // Row 1 is written "#.#,#". Its first two pixels give 1, 0, and the "#,#" up to the closing
    // quote is passed over, although "#" is a key and a comma could end a line.
    EXPECT_EQ(loaded.log.rows[1].bytes, (Bytes{1, 0}));
    EXPECT_EQ(loaded.log.rows[2].bytes, (Bytes{0, 0}));
    EXPECT_EQ(loaded.log.rows[3].bytes, (Bytes{1, 1}));
    EXPECT_EQ(loaded.log.rows[3].flags, 11);
}

// In a byte-code file the colour count picks the pixel size: 65535 goes with 2 bytes per pixel,
// 16777215 with 3 and 4294967295 with 4. Each byte is written as a two-character key of its own,
// so a case lists bytes, not pixels, and must get the same bytes back: 2 pixels at 24 bits take 6
// of them. A plus sign and leading zeros in the count change nothing, and a chars_per_pixel of 9
// passes here although a palette file with 8 is refused.
TEST(Loader, ByteCodeLayout) {
    const struct {
        const char* values;
        uint32_t width, bitsPerPixel;
        Bytes row;
    } cases[] = {
        {"1 1 65535 2", 1, 16, {1, 0}},
        {"2 1 65535 2", 2, 16, {0, 255, 128, 64}},
        {"2 1 16777215 2", 2, 24, {1, 2, 3, 255, 128, 0}},
        {"2 1 4294967295 2", 2, 32, {0, 1, 2, 3, 252, 253, 254, 255}},
        {"1 1 +004294967295 2", 1, 32, {4, 3, 2, 1}},
        // 2-character keys whatever chars_per_pixel says.
        {"1 1 65535 1", 1, 16, {7, 200}},
        {"1 1 16777215 9", 1, 24, {9, 8, 7}},
    };
    MemFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        const Loaded loaded =
            Load(files, ByteCodeFile(c.values, {c.row}), c.width, 1, c.bitsPerPixel);
        ASSERT_EQ(loaded.result, FLT_SUCCESS);
        ASSERT_EQ(loaded.log.rows.size(), 1u);
        EXPECT_EQ(loaded.log.rows[0].bytes, c.row);
        // These layouts carry their colours in the pixels: no palette is set, the palette field
        // goes from the junk value of Load to 0, and there are two allocations where a palette
        // file needs three.
        EXPECT_EQ(loaded.paletteCalls, 0u);
        EXPECT_EQ(loaded.paletteField, 0u);
        EXPECT_EQ(loaded.allocations, 2u);  // row buffer and colour records
    }
    // The codes as written by hand: ".#.." is the bytes 1, 0.
    const std::string handWritten = ByteCodeFileWithRows("1 1 65535 2", "\".#..\"\n};\n");
    const Loaded loaded = Load(files, handWritten, 1, 1, 16);
    ASSERT_EQ(loaded.result, FLT_SUCCESS);
    EXPECT_EQ(loaded.log.rows[0].bytes, (Bytes{1, 0}));
}

// A load that must come out the same through the direct key index and
// through the table (the index's allocation failing).
struct BothPathsCase {
    const char* name;
    std::string text;
    uint32_t width, bitsPerPixel;
    uint32_t failInsertAt;  // the n-th key copy fails for lack of memory; 0 none
    int32_t expected;
    // For a failing load these are the rows handed over before the failure: {{0, 0}} together with
    // FLT_ERR_FILE_READ means that row 0 came through and row 1 did not.
    std::vector<Bytes> rows;  // those delivered
};

// Both paths give the expected result and rows, and read the same bytes.
void ExpectBothPaths(const BothPathsCase& c) {
    // Runs the case once with the direct index and once with the index's allocation failing, which
    // leaves the table to answer every lookup. Result, rows and number of reads must not depend on
    // which of the two served the load.
    SCOPED_TRACE(c.name);
    MemFiles files;
    uint64_t reads[2] = {0, 0};
    for (const bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "through the index" : "through the table");
        PixelKeyIndexFailAllocation(!withIndex);
        // Armed anew for each of the two runs, so that the same key copy is missing both times.
        PixelKeyTableFailInsertAt(c.failInsertAt);
        const KrnMemFsCounters before = KrnMemFsGetCounters(files.fs);
        // The bitmap is two rows high even where the file has one row; how many rows are delivered
        // follows the file's values line.
        const Loaded loaded = Load(files, c.text, c.width, 2, c.bitsPerPixel);
        // The bool serves as the subscript: reads[1] belongs to the index and reads[0] to the
        // table. Equal counts also show that a failing load stops at the same byte on both paths.
        reads[withIndex] = KrnMemFsGetCounters(files.fs).reads - before.reads;
        // Both hooks are cleared before the first check, because an ASSERT that fails returns from
        // this function at once and would otherwise leave them armed for the tests that follow.
        PixelKeyTableFailInsertAt(0);
        PixelKeyIndexFailAllocation(false);
        EXPECT_EQ(loaded.result, c.expected);
        ASSERT_EQ(loaded.log.rows.size(), c.rows.size());
        for (size_t r = 0; r < c.rows.size(); ++r) {
            Bytes delivered = loaded.log.rows[r].bytes;
            delivered.resize(c.rows[r].size());
            EXPECT_EQ(delivered, c.rows[r]) << "row " << r;
        }
    }
    EXPECT_EQ(reads[0], reads[1]) << "both paths read the same bytes";
}

// Keys of one or two characters are found through a direct index made from
// the table, or through the table itself when no memory can be had for the
// index: both give the same rows, results and reads. A key whose copy the
// table could not store is missing from both.
TEST(Loader, KeyIndexAndTableAgree) {
    const std::string equalCodes = [] {
        // Line 5 takes line 3's code, so pixels of that code get 5 and the
        // code of 5 is missing.
        std::string text = ByteCodeFile("2 1 65535 2", {{3, 0, 4, 0}});
        // The opening quote and the " c" tie the search to the colour line, since the two key
        // characters alone may turn up elsewhere in the text. The replacement has the same length,
        // so nothing else in the file moves.
        const std::string line5 = "\"" + ByteCodeKey(5) + " c";
        text.replace(text.find(line5), line5.size(), "\"" + ByteCodeKey(3) + " c");
        return text;
    }();
    // Announces three colours but gives two, so that each case adds the third line itself. With
    // "." again as that line, ".#" gives 2, 1; if the third key copy fails, the older "." answers
    // and the row is 0, 1; if the first fails, the newer one does and it is 2, 1 again.
    const std::string head1 = "/* XPM */\n\"2 1 3 1\",\n\". c #000000\",\n\"# c #ffffff\",\n";
    // Built from a count and a character, because a std::string made from the literal "\0" stops
    // at the NUL and has length 0. Appending this string keeps the byte in the file text.
    const std::string kNul(1, '\0');
    // Row 0 uses "a" alone and row 1 needs "b". With the second key copy failing, the load still
    // delivers 0, 0 and fails only at the "b": a key that could not be stored is noticed at its
    // first use, not while the colour table is read.
    const std::string twoKeys = "\"2 2 2 1\",\n\"a c red\",\n\"b c blue\",\n\"aa\",\n\"ab\"\n";
    // One row to a case.
    // clang-format off
    const BothPathsCase cases[] = {
        {"one character, equal keys: the newest wins",
         head1 + "\". c #ff0000\",\n\".#\"\n",
         2, 8, 0, FLT_SUCCESS, {{2, 1}}},
        {"two characters, equal keys",
         "\"2 1 3 2\",\n\".. c black\",\n\".# c white\",\n\".. c red\",\n\"...#\"\n",
         2, 8, 0, FLT_SUCCESS, {{2, 1}}},
        {"byte code, equal keys", equalCodes, 2, 16, 0, FLT_SUCCESS, {{5, 0, 4, 0}}},
        {"byte code, a code whose line took another",
         equalCodes + "\"" + ByteCodeKey(5) + ByteCodeKey(0) + "\"",
         1, 16, 0, FLT_SUCCESS, {{5, 0}}},
        {"failed copy: the key is missing at its first use",
         twoKeys, 2, 8, 2, FLT_ERR_FILE_READ, {{0, 0}}},
        {"failed copy of the newer of equal keys: the older is found",
         head1 + "\". c #ff0000\",\n\".#\"\n",
         2, 8, 3, FLT_SUCCESS, {{0, 1}}},
        {"failed copy of the older of equal keys: the newer is found",
         head1 + "\". c #ff0000\",\n\".#\"\n",
         2, 8, 1, FLT_SUCCESS, {{2, 1}}},
        {"two characters, failed copy",
         "\"2 1 2 2\",\n\".. c black\",\n\".# c white\",\n\"...#\"\n",
         2, 8, 2, FLT_ERR_FILE_READ, {}},
        {"byte code, failed copy",
         ByteCodeFile("1 1 65535 2", {{1, 0}}),
         1, 16, 2, FLT_ERR_FILE_READ, {}},
        {"a line of two pairs stores its key once: without that copy the key is missing",
         "\"1 1 1 1\",\n\"a m white c red\",\n\"a\"\n",
         1, 8, 1, FLT_ERR_FILE_READ, {}},
        {"the byte 0 as a key",
         "\"1 1 1 1\",\n\"" + kNul + " c red\",\n\"" + kNul + "\"\n",
         1, 8, 0, FLT_SUCCESS, {{0}}},
        // A key ends at its NUL: a pixel beginning with 0 finds the empty key.
        {"the byte 0 first in a two-character key",
         "\"2 1 2 2\",\n\"" + kNul + "x c red\",\n\"ab c blue\",\n\"" + kNul + "yab\"\n",
         2, 8, 0, FLT_SUCCESS, {{0, 1}}},
        // The quote key leaves the reader outside the quotes: the rest of the
        // row and the next row read comments as comments.
        {"a double quote among the pixels",
         "\"3 2 3 1\",\n\"a c red\",\n\"b c blue\",\n\"\"\" c "
         "red\",\n\"a\"/*x*/b\",\n\"b/**/ab\"\n",
         3, 8, 0, FLT_SUCCESS, {{0, 2, 1}, {1, 0, 1}}},
        {"a double quote first in a two-character pixel",
         "\"2 1 2 2\",\n\"ab c red\",\n\"\"x c blue\",\n\"\"xab\"\n",
         2, 8, 0, FLT_SUCCESS, {{1, 0}}},
        {"a double quote second in a two-character pixel",
         "\"2 1 2 2\",\n\"ab c red\",\n\"y\" c blue\",\n\"y\"ab\"\n",
         2, 8, 0, FLT_SUCCESS, {{1, 0}}},
        {"the input ends inside a two-character key",
         "\"1 1 1 2\",\n\"ab c red\",\n\"a",
         1, 8, 0, FLT_ERR_FILE_READ, {}},
        {"the input ends inside a byte code",
         ByteCodeFile("1 1 65535 2", {}) + "\".#.",
         1, 16, 0, FLT_ERR_FILE_READ, {}},
    };
    // clang-format on
    for (const auto& c : cases) ExpectBothPaths(c);
}

// A double quote among a row's pixels takes the reader out of the quotes:
// from there comments drop, and the byte after one is taken as it stands. A
// colour line whose key holds a double quote leaves the reader on the other
// side of the quotes too, so two such lines put the rows back inside them.
TEST(Loader, DoubleQuotePixelsReadTheSameThroughIndexAndTable) {
    // Keys "ab" 0, "y\"" 1, "z\"" 2; rows start inside the quotes.
    const auto quoteSecond = [](const std::string& values, const std::string& rows) {
        return "\"" + values + " 3 2\",\n\"ab c red\",\n\"y\" c blue\",\n\"z\" c green\",\n" + rows;
    };
    // Keys "ab" 0, "\"y" 1, "\"z" 2; rows start inside the quotes.
    const auto quoteFirst = [](const std::string& rows) {
        return "\"2 1 3 2\",\n\"ab c red\",\n\"\"y c blue\",\n\"\"z c green\",\n" + rows;
    };
    // Keys "ab" 0, "y\"" 1; rows start outside the quotes.
    const auto outside = [](const std::string& rows) {
        return "\"2 1 2 2\",\n\"ab c red\",\n\"y\" c blue\",\n" + rows;
    };
    // Keys "a" 0, "b" 1, "\"" 2 (the line's quotes balance).
    const auto oneChar = [](const std::string& rows) {
        return "\"3 1 3 1\",\n\"a c red\",\n\"b c blue\",\n\"\"\" c green\",\n" + rows;
    };
    const std::string byteCode = [] {
        std::string text = ByteCodeFileWithRows("1 1 65535 2", "\"y\"/*c*/..\"\n");
        // Gives the codes 1 and 2 keys that end in a quote. The row uses the first of them, for
        // the bytes 1, 0; the second is changed as well so that the two odd lines cancel out and
        // the row starts inside the quotes.
        for (const auto& [code, key] : {std::pair<int, const char*>{1, "y\""}, {2, "z\""}}) {
            const std::string line = "\"" + ByteCodeKey(code) + " c";
            text.replace(text.find(line), line.size(), std::string("\"") + key + " c");
        }
        return text;
    }();
    // One row to a case.
    // clang-format off
    const BothPathsCase cases[] = {
        {"second of two, then a comment",
         quoteSecond("2 1", "\"y\"/*c*/ab\"\n"),
         2, 8, 0, FLT_SUCCESS, {{1, 0}}},
        {"second of two, then a comment holding a quote",
         quoteSecond("2 1", "\"y\"/*\"*/ab\"\n"),
         2, 8, 0, FLT_SUCCESS, {{1, 0}}},
        {"second of two, then a comment and a key with a quote",
         quoteSecond("2 1", "\"y\"/*c*/z\"\"\n"),
         2, 8, 0, FLT_SUCCESS, {{1, 2}}},
        {"second of two, then a blank",
         quoteSecond("2 1", "\"y\" ab\"\n"),
         2, 8, 0, FLT_ERR_FILE_READ, {}},
        {"second of two, then a line end",
         quoteSecond("2 1", "\"y\"\nab\"\n"),
         2, 8, 0, FLT_ERR_FILE_READ, {}},
        {"second of two, then the next string",
         quoteSecond("2 1", "\"y\",\n\"ab\"\n"),
         2, 8, 0, FLT_ERR_FILE_READ, {}},
        // The quote after "*/" is a key character that changes nothing.
        {"second of two, then a quote right after a comment",
         quoteSecond("2 1", "\"y\"/**/\"ab\"\n"),
         2, 8, 0, FLT_ERR_FILE_READ, {}},
        {"second of two, then a slash",
         quoteSecond("2 1", "\"y\"/ab\"\n"),
         2, 8, 0, FLT_ERR_FILE_READ, {}},
        {"second of two, the input ending in a comment",
         quoteSecond("2 1", "\"y\"/*c*"),
         2, 8, 0, FLT_ERR_FILE_READ, {}},
        {"second of two, the input ending after it",
         quoteSecond("2 1", "\"y\""),
         2, 8, 0, FLT_ERR_FILE_READ, {}},
        {"second of two in the last pixel, then a comment",
         quoteSecond("2 1", "\"aby\"/*c*/\"\n"),
         2, 8, 0, FLT_SUCCESS, {{0, 1}}},
        // The quote after the comment ends the row but leaves the reader
        // outside: the next row's opening quote takes it inside.
        {"the row after a comment-ended one starts inside the quotes",
         quoteSecond("2 2", "\"aby\"/*c*/\",\n\"a/*c*/bab\"\n"),
         2, 8, 0, FLT_ERR_FILE_READ, {{0, 1}}},
        // The closing quote takes the reader inside, the next opening one out.
        {"the row after a plain-ended one starts outside the quotes",
         quoteSecond("2 2", "\"aby\"\",\n\"a/*c*/bab\"\n"),
         2, 8, 0, FLT_SUCCESS, {{0, 1}, {0, 0}}},
        {"first of two, then a comment",
         quoteFirst("\"\"y/*c*/ab\"\n"),
         2, 8, 0, FLT_SUCCESS, {{1, 0}}},
        {"first of two, a comment before its second",
         quoteFirst("\"\"/*c*/yab\"\n"),
         2, 8, 0, FLT_SUCCESS, {{1, 0}}},
        {"rows outside the quotes: the quote takes them in",
         outside("\"y\"/*c*/ab\"\n"),
         2, 8, 0, FLT_ERR_FILE_READ, {}},
        {"rows outside the quotes: a comment drops",
         outside("\"/*c*/y\"ab\"\n"),
         2, 8, 0, FLT_SUCCESS, {{1, 0}}},
        {"one character, a comment then a quote",
         oneChar("\"a\"/*c*/\"\n"),
         3, 8, 0, FLT_SUCCESS, {{0, 2, 2}}},
        {"one character, then a blank", oneChar("\"a\" b\"\n"), 3, 8, 0, FLT_ERR_FILE_READ, {}},
        {"one character, two quotes", oneChar("\"a\"\"b\"\n"), 3, 8, 0, FLT_SUCCESS, {{0, 2, 2}}},
        {"one character, the quote no key",
         "\"3 1 2 1\",\n\"a c red\",\n\"b c blue\",\n\"a\"/*c*/b\"\n",
         3, 8, 0, FLT_ERR_FILE_READ, {}},
        {"byte code, second of two, then a comment", byteCode, 1, 16, 0, FLT_SUCCESS, {{1, 0}}},
    };
    // clang-format on
    for (const auto& c : cases) ExpectBothPaths(c);
}

// What the row callback returns to stop a load becomes the result of ReadXpm unchanged, be it
// zero, negative or positive. The test also checks that the loader reads nothing more after the
// stop and still gives back its blocks and its file.
TEST(Loader, PutRowStopsTheLoadAtOnce) {
    const std::string text = Lines(
        {"/* XPM */", "\"1 4 1 1\",", "\"x c red\",", "\"x\",", "\"x\",", "\"x\",", "\"x\"", "};"});
    for (int32_t stopValue : {0, -5, 2}) {
        SCOPED_TRACE(stopValue);
        MemFiles files;
        files.Put("in.xpm", text);
        BitmapRecord* bitmap = KrnBitmapCreate(1, 4, 8, 1);
        RowLog log;
        log.rowBytes = 1;
        // Rows count from 0, so stopping at row 1 leaves two logged rows out of the four in the
        // file.
        log.stopAtRow = 1;
        log.stopValue = stopValue;
        LoadRequest request;
        BuildLoggedRequest(&request, "in.xpm", bitmap, &log, &files.settings);
        const int32_t live = KrnLiveAllocations();
        const KrnMemFsCounters before = KrnMemFsGetCounters(files.fs);

        EXPECT_EQ(ReadXpm(&request), stopValue);
        EXPECT_EQ(log.rows.size(), 2u);
        // Nothing read past row 1's closing quote.
        const size_t row1End = text.find("\"x\",", text.find("\"x\",") + 1) + 3;
        // The search pattern does not match the colour line, where a blank follows the x, so the
        // second find lands on row 1. Three more bytes take in its opening quote, the x and the
        // closing quote.
        EXPECT_EQ(KrnMemFsGetCounters(files.fs).bytesRead - before.bytesRead, row1End);
        EXPECT_EQ(KrnLiveAllocations(), live);
        EXPECT_EQ(KrnMemFsOpenHandles(files.fs), 0);
        KrnBitmapDestroy(bitmap);
    }
}

TEST(Loader, FailureCodes) {
    // 7 characters and 74 blanks make 81, one more than a values line may have; EdgeSizesLoad
    // loads one of exactly 80.
    const std::string over80 = "1 1 1 1" + std::string(74, ' ');
    const std::string head = "/* XPM */\n\"2 1 2 1\",\n";
    const std::string colors = head + "\". c #000000\",\n\"# c #FFFFFF\",\n";
    // A colour count out of range must be refused as written, not taken modulo 2^32: -1 would turn
    // into 4294967295, -4294901761 into 65535 and -4294967294 into 2, all counts that load. A bad
    // count or key length gives FLT_ERR_BITS_PER_PIXEL, a bad width or height
    // FLT_ERR_INVALID_PARAMETER.
    const struct {
        const char* name;
        std::string text;  // empty: no file at all
        // 1 fails the row buffer, 2 the colour records and 3 the palette; 0 lets all of them
        // succeed.
        uint32_t failAllocationAt;
        int32_t expected;
        // Where this is false the load must be refused before it asks for any memory at all. Where
        // it is true the number of allocations is not checked.
        bool allocates;  // gets as far as the working memory
    } cases[] = {
        {"no such file", "", 0, FLT_ERR_FILE_OPEN, false},
        {"no double quote", "/* XPM */\nstatic char *x[] = {\n};\n", 0, FLT_ERR_INVALID_PARAMETER,
         false},
        {"quote only in a comment", "/* XPM */\n/* \"1 1 1 1\" */\n", 0, FLT_ERR_INVALID_PARAMETER,
         false},
        {"values line of 81 characters", "\"" + over80 + "\"\n\"x c red\"\n\"x\"\n", 0,
         FLT_ERR_INVALID_PARAMETER, false},
        {"ends inside the values line", "/* XPM */\n\"2 1 2 1", 0, FLT_ERR_INVALID_PARAMETER,
         false},
        {"num_colors missing", "\"16 16\"", 0, FLT_ERR_BITS_PER_PIXEL, false},
        {"num_colors zero", "\"16 16 0 1\"", 0, FLT_ERR_BITS_PER_PIXEL, false},
        {"chars_per_pixel zero", "\"16 16 2 0\"", 0, FLT_ERR_BITS_PER_PIXEL, false},
        {"chars_per_pixel negative", "\"16 16 2 -1\"", 0, FLT_ERR_BITS_PER_PIXEL, false},
        // Counts the scan would turn into the byte-code or palette layouts.
        {"num_colors -1", ByteCodeFile("1 1 -1 2", {{1, 2, 3, 4}}), 0, FLT_ERR_BITS_PER_PIXEL,
         false},
        {"num_colors 2^32", ByteCodeFile("1 1 4294967296 2", {{1, 2, 3, 4}}), 0,
         FLT_ERR_BITS_PER_PIXEL, false},
        {"num_colors 99999999999", ByteCodeFile("1 1 99999999999 2", {{1, 2, 3, 4}}), 0,
         FLT_ERR_BITS_PER_PIXEL, false},
        {"num_colors wrapping to 65535", ByteCodeFile("1 1 -4294901761 2", {{1, 2}}), 0,
         FLT_ERR_BITS_PER_PIXEL, false},
        {"num_colors wrapping to 2", "\"1 1 -4294967294 1\",\n\"x c red\",\n\"y c blue\",\n\"x\"\n",
         0, FLT_ERR_BITS_PER_PIXEL, false},
        {"keys of 8 characters", "\"1 1 1 8\",\n\"abcdefgh c red\",\n\"abcdefgh\"\n", 0,
         FLT_ERR_BITS_PER_PIXEL, false},
        {"width 0", "\"0 1 1 1\",\n\"x c red\",\n\"\"\n", 0, FLT_ERR_INVALID_PARAMETER, false},
        {"height 0", "\"1 0 1 1\",\n\"x c red\",\n", 0, FLT_ERR_INVALID_PARAMETER, false},
        {"width negative", "\"-1 1 1 1\",\n\"x c red\",\n", 0, FLT_ERR_INVALID_PARAMETER, false},
        {"height negative", "\"1 -4 1 1\",\n\"x c red\",\n", 0, FLT_ERR_INVALID_PARAMETER, false},
        {"width 32768", "\"32768 1 1 1\",\n\"x c red\",\n", 0, FLT_ERR_INVALID_PARAMETER, false},
        {"height 32768", "\"1 32768 1 1\",\n\"x c red\",\n", 0, FLT_ERR_INVALID_PARAMETER, false},
        {"no row buffer", colors + "\".#\"\n", 1, FLT_ERR_NO_MEMORY, true},
        {"no colour records", colors + "\".#\"\n", 2, FLT_ERR_NO_MEMORY, true},
        {"no palette", colors + "\".#\"\n", 3, FLT_ERR_NO_MEMORY, true},
        {"ends before a colour line", head, 0, FLT_ERR_FILE_READ, true},
        {"ends inside a key", head + "\". c #000000\",\n\"", 0, FLT_ERR_FILE_READ, true},
        {"ends after a key", head + "\".", 0, FLT_ERR_FILE_READ, true},
        {"ends inside the context key", head + "\". c", 0, FLT_ERR_FILE_READ, true},
        {"ends before the colour value", head + "\". c  ", 0, FLT_ERR_FILE_READ, true},
        {"ends after the colour table", colors, 0, FLT_ERR_FILE_READ, true},
        {"ends inside a pixel", "\"1 1 1 2\",\n\"ab c red\",\n\"a", 0, FLT_ERR_FILE_READ, true},
        {"ends inside a row", colors + "\".", 0, FLT_ERR_FILE_READ, true},
        {"key not in the table", colors + "\".x\"\n", 0, FLT_ERR_FILE_READ, true},
        {"ends before the second row", Lines({"\"2 2 1 1\",", "\"x c red\",", "\"xx\","}), 0,
         FLT_ERR_FILE_READ, true},
    };
    MemFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded;
        if (c.text.empty()) {
            // Built by hand because Load puts a file in place before it reads, and this case needs
            // a name that does not exist.
            BitmapRecord* bitmap = KrnBitmapCreate(1, 1, 8, 1);
            RowLog log;
            LoadRequest request;
            BuildLoggedRequest(&request, "missing.xpm", bitmap, &log, &files.settings);
            loaded.result = ReadXpm(&request);
            loaded.allocations = 0;
            KrnBitmapDestroy(bitmap);
        } else {
            // One bitmap shape serves every text, whatever size its values line gives. Load also
            // checks after each of these failures that no block and no open file is left.
            loaded = Load(files, c.text, 2, 1, 8, c.failAllocationAt);
        }
        EXPECT_EQ(loaded.result, c.expected);
        if (!c.allocates) {
            EXPECT_EQ(loaded.allocations, 0u);
        }
    }

    // An open refused by the host's hook.
    files.Put("in.xpm", kExample);
    // The file is in place and would load, so the error can come only from the refused open. The
    // refusal is lifted again after the call.
    KrnMemFsFailOpen(files.fs, true);
    BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
    LoadRequest request;
    KrnBuildLoadRequest(&request, "in.xpm", bitmap, &files.settings);
    EXPECT_EQ(ReadXpm(&request), FLT_ERR_FILE_OPEN);
    KrnMemFsFailOpen(files.fs, false);
    KrnBitmapDestroy(bitmap);
}

// The limits from the accepted side: the values line has 11 + 69 = 80 characters, and the width of
// 32767 is one below the 32768 that FailureCodes sees refused.
TEST(Loader, EdgeSizesLoad) {
    MemFiles files;
    const std::string exactly80 = "32767 1 1 1" + std::string(69, ' ');
    ASSERT_EQ(exactly80.size(), 80u);
    const Loaded wide =
        Load(files, "\"" + exactly80 + "\",\n\"x c red\",\n\"" + std::string(32767, 'x') + "\"\n",
             32767, 1, 8);
    ASSERT_EQ(wide.result, FLT_SUCCESS);
    EXPECT_EQ(wide.log.rows[0].bytes, Bytes(32767, 0));
}

// Rows are handed over one at a time from a single buffer, so 3000 rows must cost no more blocks
// than one row does.
TEST(Loader, MemoryDoesNotGrowWithHeight) {
    MemFiles files;
    for (int32_t height : {1, 3000}) {
        SCOPED_TRACE(height);
        std::string text =
            "\"4 " + std::to_string(height) + " 2 1\",\n\"a c red\",\n\"b c blue\",\n";
        for (int32_t r = 0; r < height; ++r) text += "\"abba\",\n";
        const Loaded loaded = Load(files, text, 4, height, 8);
        ASSERT_EQ(loaded.result, FLT_SUCCESS);
        ASSERT_EQ(loaded.log.rows.size(), static_cast<size_t>(height));
        // Row buffer, colour records and palette, whatever the height.
        EXPECT_EQ(loaded.allocations, 3u);
        // Each logged row noted the number of live blocks when it arrived. The same three on every
        // row rule out blocks that pile up during the load and are released at its end, which the
        // count after the load alone would not show.
        for (const LoggedRow& row : loaded.log.rows)
            ASSERT_EQ(row.liveAllocations - loaded.liveBefore, 3);
    }
}

// A small fixture of the usual shape: two-character keys, names, comments.
const std::string kFixture =
    Lines({"/* XPM */", "static char * tiny_xpm[] = {", "/* columns rows colors chars-per-pixel */",
           "\"3 2 3 2 \",", "\"   c None\",", "\".. c #C0C0C0 m white\",", "\"#x c navy\",",
           "/* pixels */", "\"  ..#x\",", "\"#x..  \"", "};"});

// Cuts the fixture at every length from the empty file to the whole text and expects the result to
// follow from the place of the cut alone. Load checks each time that the blocks and the file were
// given back.
TEST(Loader, EveryPrefixGivesACleanResult) {
    MemFiles files;
    // A prefix shorter than this lacks the closing quote of the values line and counts as a file
    // without valid values; from this length on, a cut is a read error instead.
    const size_t valuesClose = kFixture.find("\",") + 1;  // one past the closing quote
    // An offset, while the loop works with lengths: a prefix of length n ends at offset n - 1. At
    // length == lastPixel the last character is therefore still missing, and one byte more is
    // enough to load, even without the closing quote of the row.
    const size_t lastPixel = kFixture.rfind("  \"") + 1;  // the last pixel's last character
    // Loaded whole first, to show that the fixture itself is good: the keys of two blanks, ".."
    // and "#x" are entries 0, 1 and 2, so its rows are 0, 1, 2 and 2, 1, 0.
    const Loaded whole = Load(files, kFixture, 3, 2, 8);
    ASSERT_EQ(whole.result, FLT_SUCCESS);
    EXPECT_EQ(whole.log.rows[0].bytes, (Bytes{0, 1, 2}));
    EXPECT_EQ(whole.log.rows[1].bytes, (Bytes{2, 1, 0}));

    for (size_t length = 0; length <= kFixture.size(); ++length) {
        SCOPED_TRACE(length);
        const Loaded loaded = Load(files, kFixture.substr(0, length), 3, 2, 8);
        int32_t expected = FLT_SUCCESS;
        if (length < valuesClose)
            expected = FLT_ERR_INVALID_PARAMETER;
        else if (length <= lastPixel)
            expected = FLT_ERR_FILE_READ;
        EXPECT_EQ(loaded.result, expected);
        if (expected != FLT_SUCCESS) {
            // A cut may come after row 0 was delivered, but row 1 is complete only when the load
            // succeeds, so a failed load has handed over one row at most.
            ASSERT_LE(loaded.log.rows.size(), 1u);
        }
    }
}

// Fails every allocation of a load in turn, for a palette file and for a byte-code file, and
// expects the same error each time.
TEST(Loader, EveryAllocationFailureIsCleanNoMemory) {
    MemFiles files;
    const std::string byteCode =
        ByteCodeFile("2 2 16777215 2", {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    const struct {
        const char* name;
        // A reference, so the strings must outlive the table; kFixture and byteCode both do.
        const std::string& text;
        uint32_t width, bitsPerPixel, allocations;
    } cases[] = {{"palette file", kFixture, 3, 8, 3}, {"byte-code file", byteCode, 2, 24, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded whole = Load(files, c.text, c.width, 2, c.bitsPerPixel);
        ASSERT_EQ(whole.result, FLT_SUCCESS);
        // Pins the count the loop below runs to. With fewer allocations than expected it would
        // quietly try fewer failures.
        ASSERT_EQ(whole.allocations, c.allocations);
        for (uint32_t n = 1; n <= whole.allocations; ++n) {
            SCOPED_TRACE(n);
            const Loaded failed = Load(files, c.text, c.width, 2, c.bitsPerPixel, n);
            EXPECT_EQ(failed.result, FLT_ERR_NO_MEMORY);
            // No row may come out even when the last allocation is the one that fails, which holds
            // only if all the memory is obtained before the first row is delivered.
            EXPECT_TRUE(failed.log.rows.empty());
        }
    }
}

// Colour lines of fvwm-icons written as other programs write them: "none"
// in lower case for the background, colour names with blanks in them, and
// the numbered names that X11 defines beyond the fixed table: every icon
// of the set that uses one.
TEST(Loader, FvwmIconsWithLowerCaseNoneAndSpacedNames) {
    const struct {
        const char* file;
        // Also the number of the palette entry and the pixel value, since entries follow the
        // colour lines in order.
        uint32_t line;  // colour line, from 0
        uint8_t red, green, blue;
        int32_t pixels;  // pixels of that colour; -1: not counted
    } cases[] = {
        {"xterm-axp.xpm", 0, 178, 192, 220, 1148},  // "s mask\tc none"
        {"gnu-animal.xpm", 0, 178, 192, 220, 1315},
        {"question.xpm", 0, 178, 192, 220, 530},  // "s None\tc none"
        {"dialog_box.xpm", 2, 95, 146, 158, -1},  // "cadet blue"
        {"gnu-animal.xpm", 3, 244, 164, 96, -1},  // "sandy brown", blanks after the quote
        {"gnu-animal.xpm", 4, 139, 69, 19, -1},   // "saddle brown"
        {"xcalc.xpm", 1, 47, 79, 79, -1},         // "dark slate grey"
        {"xcalc.xpm", 5, 255, 255, 224, -1},      // "light yellow"
        {"xemacs.xpm", 3, 126, 136, 171, -1},     // "m black\tc slate blue"
        {"banner.fvwm_blue_cursive.xpm", 1, 0, 104, 139, -1},  // "deepskyblue4"
        {"datebook.xpm", 10, 139, 119, 101, -1},               // "peachpuff4"
        {"display.xpm", 6, 139, 0, 139, -1},                   // "magenta4"
        {"display.xpm", 11, 0, 134, 139, -1},                  // "turquoise4"
        {"display.xpm", 12, 0, 0, 139, -1},                    // "blue4"
        {"display.xpm", 14, 0, 255, 0, -1},                    // "green1"
        {"mini.audiovol2.xpm", 1, 0, 0, 238, -1},              // "Blue2"
        {"mini.destroy.xpm", 1, 238, 238, 0, -1},              // "Yellow2"
        {"mini.destroy.xpm", 2, 238, 0, 0, -1},                // "Red2"
        {"mini.directory.xpm", 2, 255, 236, 139, -1},          // "LightGoldenrod1"
        {"mini.dirlink.xpm", 3, 255, 236, 139, -1},            // "LightGoldenrod1"
        {"mini.f1.xpm", 2, 99, 184, 255, -1},                  // "steelblue1"
        {"mini.lower3.xpm", 1, 99, 184, 255, -1},              // "steelblue1"
        {"mini.mag.xpm", 4, 99, 184, 255, -1},                 // "steelblue1"
        {"mini.move3.xpm", 1, 99, 184, 255, -1},               // "steelblue1"
        {"mini.netscape.xpm", 3, 0, 0, 139, -1},               // "Blue4"
        {"mini.paint2.xpm", 2, 205, 133, 63, -1},              // "tan3"
        {"mini.paint2.xpm", 10, 99, 184, 255, -1},             // "steelblue1"
        {"mini.raise3.xpm", 1, 99, 184, 255, -1},              // "steelblue1"
        {"mini.resize4.xpm", 1, 99, 184, 255, -1},             // "steelblue1"
        {"mini.term2.xpm", 1, 99, 184, 255, -1},               // "steelblue1"
        {"mini.window2.xpm", 1, 99, 184, 255, -1},             // "steelblue1"
        {"mini.xpaint.xpm", 4, 139, 0, 0, -1},                 // "red4"
        {"rcalc.xpm", 6, 139, 119, 101, -1},                   // "peachpuff4"
        {"unknown1.xpm", 5, 0, 154, 205, -1},                  // "deepskyblue3"
    };
    ThreadSettings defaults;
    KrnInitSettings(&defaults);
    SyncThreadSettings(&defaults);
    for (const auto& c : cases) {
        const std::string path = HostPath(std::string("/usr/share/pixmaps/fvwm/") + c.file);
        SCOPED_TRACE(path + ", colour line " + std::to_string(c.line));
        // This handle serves the probe, which supplies the width and height for the bitmap. The
        // load is given the path and not the handle, so the handle is closed first.
        const int32_t handle = krnDefaultOpen(path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
        ASSERT_NE(handle, -1) << "fvwm-icons is not installed";
        FileInfoRecord info;
        InfoRequest infoRequest;
        KrnBuildInfoRequest(&infoRequest, handle, &info, &defaults);
        ASSERT_EQ(InfoXpm(&infoRequest), FLT_SUCCESS);
        krnDefaultClose(handle, 0);

        BitmapRecord* bitmap =
            KrnBitmapCreate(static_cast<uint32_t>(info.width), info.height, 8, 1);
        LoadRequest request;
        KrnBuildLoadRequest(&request, path.c_str(), bitmap, &defaults);
        ASSERT_EQ(ReadXpm(&request), FLT_SUCCESS);
        uint32_t count = 0;
        const uint8_t* palette = KrnBitmapPalette(bitmap, &count);
        ASSERT_LT(c.line, count);
        EXPECT_EQ(Bytes(palette + 4 * c.line, palette + 4 * c.line + 4),
                  (Bytes{c.blue, c.green, c.red, 0}));
        if (c.pixels >= 0) {
            int32_t pixels = 0;
            for (int32_t y = 0; y < info.height; ++y) {
                const uint8_t* row = KrnBitmapRow(bitmap, y);
                // The comparison adds 1 for each pixel that holds this line's number. A pixel of
                // another line with the same colour is not counted.
                for (int32_t x = 0; x < info.width; ++x) pixels += row[x] == c.line;
            }
            EXPECT_EQ(pixels, c.pixels);
        }
        KrnBitmapDestroy(bitmap);
    }
}

// Files of fvwm-icons that the loader refuses on purpose, with the reason.
const std::map<std::string, int32_t> kRefusedIcons = {};

// Takes the path a host would: probe the file, make a bitmap of the probed size and depth, then
// load into it. Every icon must either load with all its rows or be listed in kRefusedIcons with
// the exact code it fails with. That map is empty, so at present each file has to load.
TEST(Loader, EveryFvwmIconLoadsAtTheProbedDepth) {
    const std::vector<std::string> paths = FvwmIconPaths();
    // Without this check an icon set that is not installed would give an empty list, and the loop
    // would pass without having loaded a single file.
    ASSERT_GT(paths.size(), 300u) << "fvwm-icons is not installed";
    ThreadSettings defaults;
    KrnInitSettings(&defaults);
    SyncThreadSettings(&defaults);
    int loadedCount = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const int32_t handle = krnDefaultOpen(path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
        ASSERT_NE(handle, -1);
        FileInfoRecord info;
        InfoRequest info_request;
        KrnBuildInfoRequest(&info_request, handle, &info, &defaults);
        const int32_t probed = InfoXpm(&info_request);
        // Closed before the probe's result is checked, because a failing ASSERT leaves the test at
        // once and the handle would stay open.
        krnDefaultClose(handle, 0);
        ASSERT_EQ(probed, FLT_SUCCESS);

        BitmapRecord* bitmap = KrnBitmapCreate(static_cast<uint32_t>(info.width), info.height,
                                               static_cast<uint32_t>(info.bitsPerPixel), 1);
        LoadRequest request;
        KrnBuildLoadRequest(&request, path.c_str(), bitmap, &defaults);
        // Taken once the bitmap and the request exist, so that the comparison after ReadXpm covers
        // the load alone.
        const int32_t live = KrnLiveAllocations();
        const int32_t result = ReadXpm(&request);
        EXPECT_EQ(KrnLiveAllocations(), live);
        const std::string name = path.substr(path.rfind('/') + 1);
        const auto refused = kRefusedIcons.find(name);
        // A listed file has to fail with its own code. If it began to load, the check would fail
        // too, so the list cannot go stale unnoticed.
        if (refused != kRefusedIcons.end()) {
            EXPECT_EQ(result, refused->second);
        } else {
            EXPECT_EQ(result, FLT_SUCCESS);
            EXPECT_EQ(KrnBitmapRowsStored(bitmap), info.height);
            if (result == FLT_SUCCESS) ++loadedCount;
        }
        KrnBitmapDestroy(bitmap);
    }
    // Covers the handles of the probes and those ReadXpm opened by path, for all the files
    // together.
    EXPECT_EQ(KrnOpenHandles(), 0);
    std::printf("fvwm-icons: %d of %zu files loaded, %zu refused on purpose\n", loadedCount,
                paths.size(), kRefusedIcons.size());
}

}  // namespace
