/*
 * Checks what InfoXpm reports about an XPM image from its signature and its values line, without
 * needing the colour or pixel lines. Most tests build a text, hand it over as an open in-memory
 * handle through MemFiles, and compare the result code and the information record with expected
 * numbers. The record is filled with a known byte beforehand, so a refused file can be shown to
 * have changed nothing. ProbeXpmHeader and ScanValuesLine are also called directly, and ReadXpm
 * runs beside the probe where the two must agree on an error code. The last test reads installed
 * icons from disk and checks the probe against a separate small parser.
 */
#include "xpm_read/probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "read_test_util.h"
#include "runtime/io.h"
#include "xpm_read/loader.h"

namespace {

// Not zero, so a field the probe sets to 0 still shows as changed. A byte written with this same
// value would go unnoticed.
constexpr uint8_t kUntouched = 0xA5;

// Starts with a line feed so that a signature can be put straight in front of it. It stops after
// the values line, so a probe that succeeds on it has asked for no colours or pixels.
const std::string kBody = "\nstatic char *x[] = {\n\"16 16 2 1\",\n";

struct ProbeResult {
    int32_t result;
    FileInfoRecord info;
};

// Probes `text` through an in-memory file handed over already open.
ProbeResult Probe(MemFiles& files, const std::string& text) {
    // The name is the same on each call, so the table tests that share one MemFiles rely on the
    // new text taking the place of the old.
    files.Put("probe.xpm", text);
    const int32_t handle = KrnMemFsOpenHandle(files.fs, "probe.xpm");
    ProbeResult out;
    // Must come before InfoXpm runs. It covers the whole record, including bytes no field of
    // interest owns, which is what lets callers compare the record byte by byte.
    std::memset(&out.info, kUntouched, sizeof out.info);
    InfoRequest request;
    KrnBuildInfoRequest(&request, handle, &out.info, &files.settings);
    out.result = InfoXpm(&request);
    KrnMemFsCloseHandle(files.fs, handle);
    return out;
}

bool Untouched(const FileInfoRecord& info) {
    // Going by bytes rather than by fields also catches a write to a field this test file never
    // names.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        if (bytes[i] != kUntouched) return false;
    return true;
}

// The values go between the quotes as they are, so a quote inside them would end the line early.
// The length of the argument is therefore the length of the quoted line, which the 80 and 81
// character cases depend on.
std::string ValuesFile(const std::string& values) {
    return "/* XPM */\nstatic char *x[] = {\n\"" + values + "\",\n";
}

TEST(Probe, AcceptedSignatures) {
    MemFiles files;
    // Blanks and tabs may stand before the comment and around the word, and letter case does not
    // matter. The rejected cases below show where the tolerance ends, for example a line feed
    // ahead of the comment.
    for (const char* signature :
         {"/* XPM */", "/*XPM*/", "  /*  xpm  */", "/*\tXpM\t*/", "\t/*xPm*/"}) {
        SCOPED_TRACE(signature);
        const ProbeResult probe = Probe(files, signature + kBody);
        EXPECT_EQ(probe.result, FLT_SUCCESS);
        EXPECT_EQ(probe.info.width, 16);
    }
}

// Every way the probe fails, with the record left exactly as it was.
TEST(Probe, RejectedFilesLeaveTheRecordUntouched) {
    // Nine characters of values and 72 spaces make 81, one more than the longest line accepted in
    // ValuesLines. The numbers themselves are good, so only the length can cause the refusal.
    const std::string over80 = "16 16 2 1" + std::string(72, ' ');
    ASSERT_EQ(over80.size(), 81u);
    const struct {
        const char* name;
        std::string text;
        // Rows that give just a name and a text keep this default; a third initializer replaces
        // it.
        int32_t code = FLT_ERR_FILE_FORMAT;  // values the loader refuses: its code
    } cases[] = {
        {"space inside the opening", "/ * XPM */" + kBody},
        {"space inside the word", "/* X PM */" + kBody},
        {"another word", "/* XPM2 */" + kBody},
        {"line end first", "\n/* XPM */" + kBody},
        {"byte-order mark", "\xEF\xBB\xBF/* XPM */" + kBody},
        {"no closing slash", "/* XPM *" + kBody},
        {"empty file", ""},
        {"ends among blanks", "/*  "},
        {"signature only", "/* XPM */\nstatic char *x[] = {\n"},
        {"quote only in a comment", "/* XPM */\n/* \"16 16 2 1\" */\n"},
        {"values line not closed", "/* XPM */\n\"16 16 2 1"},
        {"values line of 81 characters", ValuesFile(over80)},
        {"num_colors missing", ValuesFile("16 16"), FLT_ERR_BITS_PER_PIXEL},
        {"chars_per_pixel zero", ValuesFile("16 16 2 0"), FLT_ERR_BITS_PER_PIXEL},
        {"num_colors zero", ValuesFile("16 16 0 1"), FLT_ERR_BITS_PER_PIXEL},
        {"no numbers", ValuesFile("width height"), FLT_ERR_BITS_PER_PIXEL},
    };
    MemFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeResult probe = Probe(files, c.text);
        EXPECT_EQ(probe.result, c.code);
        EXPECT_TRUE(Untouched(probe.info));
    }
}

TEST(Probe, HandleZeroMakesNoFileOperation) {
    MemFiles files;
    FileInfoRecord info;
    std::memset(&info, kUntouched, sizeof info);
    InfoRequest request;
    KrnBuildInfoRequest(&request, 0, &info, &files.settings);
    // Taken after all the setup, so the difference between the two snapshots belongs to the
    // InfoXpm call alone.
    const KrnMemFsCounters before = KrnMemFsGetCounters(files.fs);
    EXPECT_EQ(InfoXpm(&request), FLT_ERR_FILE_FORMAT);
    const KrnMemFsCounters after = KrnMemFsGetCounters(files.fs);
    EXPECT_EQ(after.reads, before.reads);
    EXPECT_EQ(after.seeks, before.seeks);
    EXPECT_TRUE(Untouched(info));
}

TEST(Probe, ThreeLineExampleFillsTheRecord) {
    MemFiles files;
    const ProbeResult probe = Probe(files, "/* XPM */" + kBody);
    ASSERT_EQ(probe.result, FLT_SUCCESS);

    // Exactly these seven words change; every other byte is the kernel's.
    FileInfoRecord expected;
    // The same fill as in Probe, so the memcmp below checks both the words that are set and the
    // bytes that must stay as they were.
    std::memset(&expected, kUntouched, sizeof expected);
    expected.format = 109;
    expected.width = 16;
    expected.height = 16;
    expected.bitsPerPixel = 8;
    // One byte per pixel gives rows of 16 bytes, already a multiple of four, and 16 rows of 16
    // make 256.
    expected.imageSize = 256;
    expected.word64 = 1;
    expected.word68 = 0;
    EXPECT_EQ(std::memcmp(&probe.info, &expected, sizeof expected), 0);
}

// With 300 colours the count is above 256, so the record announces 24 bits per pixel instead of 8.
TEST(Probe, WidePaletteFileFillsTheRecordFor24Bits) {
    MemFiles files;
    const ProbeResult probe =
        Probe(files, "/* XPM */\nstatic char *w[] = {\n\"5 3 300 2\",\n\"aa c #102030\",\n");
    ASSERT_EQ(probe.result, FLT_SUCCESS);
    FileInfoRecord expected;
    std::memset(&expected, kUntouched, sizeof expected);
    expected.format = 109;
    expected.width = 5;
    expected.height = 3;
    expected.bitsPerPixel = 24;
    expected.imageSize = 48;  // rows of 15 bytes padded to 16
    expected.word64 = 1;
    expected.word68 = 0;
    EXPECT_EQ(std::memcmp(&probe.info, &expected, sizeof expected), 0);
}

TEST(Probe, ValuesLines) {
    // Trailing spaces count towards the length: 9 + 71 = 80, the longest line accepted.
    const std::string exactly80 = "16 16 2 1" + std::string(71, ' ');
    ASSERT_EQ(exactly80.size(), 80u);
    const struct {
        std::string values;
        int32_t width, height, bitsPerPixel;
        // Unsigned because the largest case needs it: 32767 pixels of 4 bytes are 131068 bytes a
        // row, and 32767 such rows make 4294705156, above the signed 32-bit range but below 2^32.
        // In general a row is width times bytes per pixel, rounded up to a multiple of four: width
        // 7 at 8 bits takes 8 bytes, and 9 rows make 72.
        uint32_t imageSize;
    } cases[] = {
        {"3 2 2 1", 3, 2, 8, 8},  // rows padded from 3 to 4 bytes
        {exactly80, 16, 16, 8, 256},
        {"1 1 256 1", 1, 1, 8, 4},
        // The byte-code layout's three counts; every other count above 256
        // is a wide palette file, delivered as 24-bit rows.
        {"1 1 65535 2", 1, 1, 16, 4},
        {"1 1 16777215 2", 1, 1, 24, 4},
        {"1 1 4294967295 2", 1, 1, 32, 4},
        {"1 1 257 1", 1, 1, 24, 4},
        {"1 1 65534 2", 1, 1, 24, 4},
        {"1 1 65536 2", 1, 1, 24, 4},
        {"5 3 300 1", 5, 3, 24, 48},
        // The corners of the limits; the largest image size still fits.
        {"1 1 16777216 7", 1, 1, 24, 4},
        {"1 1 2 7", 1, 1, 8, 4},
        {"1 1 65535 8", 1, 1, 16, 4},  // byte-code keys are two characters whatever it says
        {"32767 32767 2 1", 32767, 32767, 8, 32768u * 32767u},
        {"32767 32767 16777216 7", 32767, 32767, 24, 98304u * 32767u},
        {"32767 32767 4294967295 2", 32767, 32767, 32, 4294705156u},
        // A count is its value: a sign or leading zeros change nothing.
        {"1 1 +65535 2", 1, 1, 16, 4},
        {"1 1 00000000004294967295 2", 1, 1, 32, 4},
        {"1 1 +2 1", 1, 1, 8, 4},
        // A byte 255 is text, not the end of the input.
        {"7 9 2 1 \xff", 7, 9, 8, 72},
        {"\t4\t5\t2\t1\t", 4, 5, 8, 20},
    };
    MemFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        const ProbeResult probe = Probe(files, ValuesFile(c.values));
        // Stops the test on a refusal, because the record would then hold only the fill bytes and
        // the comparisons below would say nothing useful.
        ASSERT_EQ(probe.result, FLT_SUCCESS);
        EXPECT_EQ(probe.info.width, c.width);
        EXPECT_EQ(probe.info.height, c.height);
        EXPECT_EQ(probe.info.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(probe.info.imageSize, c.imageSize);
    }
}

// What the values line alone refuses, the probe refuses with the load's own
// code, and leaves the record untouched: no image size is ever computed for
// such a file.
TEST(Probe, RefusesWhatTheLoadRefusesFromTheValuesLine) {
    // Many rows sit just past a limit that ValuesLines accepts: side 32768 against 32767, 16777217
    // colours against 16777216, 8 characters per pixel against 7. Others aim at products that
    // overflow: 65536 * 65536 is 2^32, which is 0 in 32 bits, and 46341 * 46341 is 2147488281,
    // just above the signed maximum.
    const struct {
        const char* values;
        int32_t code;
    } cases[] = {
        {"2 -1 1 1", FLT_ERR_INVALID_PARAMETER},
        {"-1 2 2 1", FLT_ERR_INVALID_PARAMETER},
        {"0 1 1 1", FLT_ERR_INVALID_PARAMETER},
        {"65536 65536 2 1", FLT_ERR_INVALID_PARAMETER},
        {"46341 46341 2 1", FLT_ERR_INVALID_PARAMETER},
        {"32768 1 2 1", FLT_ERR_INVALID_PARAMETER},
        {"1 32768 2 1", FLT_ERR_INVALID_PARAMETER},
        {"2147483647 1 4294967295 2", FLT_ERR_INVALID_PARAMETER},
        {"1 2147483647 2 1", FLT_ERR_INVALID_PARAMETER},
        {"1 1 2 8", FLT_ERR_BITS_PER_PIXEL},
        {"1 1 300 8", FLT_ERR_BITS_PER_PIXEL},
        {"16 16 2 -1", FLT_ERR_BITS_PER_PIXEL},
        {"1 1 16777217 2", FLT_ERR_BITS_PER_PIXEL},
        {"1 1 2147483647 2", FLT_ERR_BITS_PER_PIXEL},
        {"1 1 4294967294 9", FLT_ERR_BITS_PER_PIXEL},
        // Not counts: the scan gives 4294967295 for "-1" and for anything
        // above it, and wraps other negatives onto counts.
        {"1 1 -1 2", FLT_ERR_BITS_PER_PIXEL},
        {"1 1 4294967296 2", FLT_ERR_BITS_PER_PIXEL},
        {"1 1 99999999999 2", FLT_ERR_BITS_PER_PIXEL},
        {"1 1 4295032831 2", FLT_ERR_BITS_PER_PIXEL},            // 4294967295 + 65536
        {"1 1 18446744073709617151 2", FLT_ERR_BITS_PER_PIXEL},  // 65535 modulo 2^64
        {"1 1 -4294901761 2", FLT_ERR_BITS_PER_PIXEL},           // 65535 modulo 2^32
        {"1 1 -4278190081 2", FLT_ERR_BITS_PER_PIXEL},           // 16777215
        {"1 1 -4294967295 1", FLT_ERR_BITS_PER_PIXEL},           // 1: a palette file
        {"1 1 -4294967297 2", FLT_ERR_BITS_PER_PIXEL},
        {"1 1 -0 1", FLT_ERR_BITS_PER_PIXEL},  // 0, as before
        // The colour count is looked at before the sides, as the load does.
        {"0 0 0 1", FLT_ERR_BITS_PER_PIXEL},
        {"0 0 -1 2", FLT_ERR_BITS_PER_PIXEL},
        {"65536 1 2 0", FLT_ERR_BITS_PER_PIXEL},
    };
    MemFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        // A file that would load if its values line allowed it.
        const std::string text = ValuesFile(c.values) + "\". c #000\",\n\".\"\n};\n";
        const ProbeResult probe = Probe(files, text);
        EXPECT_EQ(probe.result, c.code);
        EXPECT_TRUE(Untouched(probe.info));

        files.Put("values.xpm", text);
        BitmapRecord* bitmap = KrnBitmapCreate(1, 1, 8, 1);
        LoadRequest load;
        KrnBuildLoadRequest(&load, "values.xpm", bitmap, &files.settings);
        // An EXPECT, since a failing ASSERT would leave the test before the bitmap is destroyed.
        EXPECT_EQ(ReadXpm(&load), c.code);
        KrnBitmapDestroy(bitmap);
    }
}

// The first comment holds a complete quoted line, so reading it by mistake would give 99 by 99.
// The second holds a lone quote; if that opened a string, the quote before 16 would close it and
// the values would be lost.
TEST(Probe, CommentsBeforeTheValuesLineAreSkipped) {
    MemFiles files;
    const ProbeResult probe = Probe(files,
                                    "/* XPM */\n/* \"99 99 9 9\" in a comment */\n"
                                    "static char *x[] = {\n/* \"*/\"16 8 2 1\",\n");
    ASSERT_EQ(probe.result, FLT_SUCCESS);
    EXPECT_EQ(probe.info.width, 16);
    EXPECT_EQ(probe.info.height, 8);
}

TEST(Probe, LeavesTheFileAfterTheValuesLine) {
    MemFiles files;
    files.Put("probe.xpm", "/* XPM */" + kBody);
    const int32_t handle = KrnMemFsOpenHandle(files.fs, "probe.xpm");
    XpmHeader header;
    ASSERT_EQ(ProbeXpmHeader(handle, &header), 1);
    char next = 0;
    // Reads from where the probe left the handle. The comma follows the closing quote directly, so
    // getting it shows that the probe neither read ahead nor stopped short.
    EXPECT_EQ(IoRead(handle, &next, 1), 1);
    EXPECT_EQ(next, ',');
    KrnMemFsCloseHandle(files.fs, handle);
}

TEST(Probe, ScanKeepsWhatItDoesNotConvert) {
    // Four different starting values, so a variable that was kept can be told from one that was
    // overwritten or swapped.
    int32_t width = 5, height = 6, charsPerPixel = 7;
    uint32_t numColors = 8;
    // The scan stops at the x after converting one number and still returns true. The return value
    // does not mean that four numbers were found, so a caller has to set the variables first.
    EXPECT_TRUE(ScanValuesLine("12 x", &width, &height, &numColors, &charsPerPixel));
    EXPECT_EQ(width, 12);
    EXPECT_EQ(height, 6);
    EXPECT_EQ(numColors, 8u);
    EXPECT_EQ(charsPerPixel, 7);
    EXPECT_TRUE(ScanValuesLine("1 2 4294967295 -3", &width, &height, &numColors, &charsPerPixel));
    EXPECT_EQ(numColors, 4294967295u);
    // A negative key length passes through the scan unchanged; refusing it is left to a later
    // step, as the "16 16 2 -1" case shows.
    EXPECT_EQ(charsPerPixel, -3);
    // Only the count's own text decides: not a width that overflows, nor a
    // count that is never reached.
    EXPECT_TRUE(ScanValuesLine("99999999999 1 2 1", &width, &height, &numColors, &charsPerPixel));
    EXPECT_TRUE(ScanValuesLine("1 x -1 1", &width, &height, &numColors, &charsPerPixel));
    // Here the count is reached and is written with a minus sign. Its converted value would equal
    // that of the valid count 4294967295, so the false result is what tells them apart.
    EXPECT_FALSE(ScanValuesLine("1 2\t-1 1", &width, &height, &numColors, &charsPerPixel));
}

TEST(Probe, AfterALoadThatEndedInsideQuotesStartsFresh) {
    MemFiles files;
    // The last string has no closing quote, so the load runs out of file while inside it. If that
    // state outlived the call, the next file's signature would be taken as quoted text.
    files.Put("cut.xpm", "/* XPM */\n\"2 2 2 1\",\n\". c #000");
    BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
    LoadRequest load;
    KrnBuildLoadRequest(&load, "cut.xpm", bitmap, &files.settings);
    EXPECT_EQ(ReadXpm(&load), FLT_ERR_FILE_READ);
    KrnBitmapDestroy(bitmap);

    const ProbeResult probe = Probe(files, "/* XPM */" + kBody);
    EXPECT_EQ(probe.result, FLT_SUCCESS);
    EXPECT_EQ(probe.info.width, 16);
}

// Width and height as the values line states them, found without the
// module's reader: the first quoted text outside comments.
bool StatedDimensions(const std::string& text, int* width, int* height) {
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) return false;
            i = end + 2;
        } else if (text[i] == '"') {
            const size_t end = text.find('"', i + 1);
            if (end == std::string::npos) return false;
            // Only the quoted part is scanned, so numbers after the closing quote cannot stand in
            // for a missing height.
            return std::sscanf(text.substr(i + 1, end - i - 1).c_str(), "%d %d", width, height) ==
                   2;
        } else {
            ++i;
        }
    }
    return false;
}

TEST(Probe, EveryFvwmIconProbesWithItsStatedDimensions) {
    const std::vector<std::string> paths = FvwmIconPaths();
    // A missing package fails the test instead of letting the loop pass with nothing to check.
    ASSERT_GT(paths.size(), 300u) << "fvwm-icons is not installed";
    ThreadSettings defaults;
    KrnInitSettings(&defaults);
    // These icons are real files, so the thread gets default settings here rather than the
    // in-memory hooks of MemFiles.
    SyncThreadSettings(&defaults);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Binary mode keeps the bytes as they are on disk, with no conversion of line ends.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        int width = 0, height = 0;
        // Done before the file is opened for the probe, so leaving the test here leaves no handle
        // open.
        ASSERT_TRUE(StatedDimensions(text.str(), &width, &height));

        const int32_t handle = krnDefaultOpen(path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
        ASSERT_NE(handle, -1);
        FileInfoRecord info;
        InfoRequest request;
        KrnBuildInfoRequest(&request, handle, &info, &defaults);
        EXPECT_EQ(InfoXpm(&request), FLT_SUCCESS);
        krnDefaultClose(handle, 0);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
        EXPECT_EQ(info.format, FILE_FORMAT_XPM);
    }
}

}  // namespace
