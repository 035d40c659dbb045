// WriteXpm called directly: the file hooks record every piece it writes and
// the row callbacks record what they are handed, so both the exact text and
// the order of calls can be checked.
#include "xpm_write/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "runtime/settings.h"
#include "tests/support/test_support.h"

namespace {

// RecOpen gives out this value, and RecWrite and RecClose expect it back, which shows that the
// writer passes on the handle it was given.
constexpr int32_t kHandle = 7;

// Pointers are kept beside the values they pointed to at the time of the call. The values can
// change later, while the addresses are compared with those that endRows receives.
struct BeginArgs {
    BitmapRecord* bitmap = nullptr;
    uint32_t* rowState = nullptr;
    int32_t bitsPerPixel = 0;
    uint32_t* hostParam1 = nullptr;
    uint32_t hostParam1Value = 0;
    uint8_t** rowBuffer = nullptr;
    // Starts as something other than null, so the check that the writer passes in a null row
    // buffer cannot succeed merely because beginRows was never called.
    uint8_t* rowBufferValue = reinterpret_cast<uint8_t*>(1);
    int32_t one = 0;
    uint32_t hostParam2 = 0, hostParam3 = 0;
    uint32_t* rowAux = nullptr;
};

// getRow takes its state by value, so plain copies are enough here; one entry is kept for each
// call.
struct GetArgs {
    BitmapRecord* bitmap;
    uint32_t rowState;
    uint8_t* rowBuffer;
    int32_t row;
    int32_t one;
    uint32_t hostParam1, hostParam2, hostParam3, rowAux;
};

struct EndArgs {
    BitmapRecord* bitmap = nullptr;
    uint32_t* rowState = nullptr;
    uint32_t* hostParam1 = nullptr;
    // Read when endRows is entered, before LogEndRows overwrites the variable.
    uint32_t hostParam1Value = 0;
    uint8_t** rowBuffer = nullptr;
    uint32_t* rowAux = nullptr;
};

// Everything one save does to the outside world, in order.
struct SaveLog {
    // File side.
    bool failOpen = false;
    int32_t writeResult = -2;  // the writer must not care
    std::string openName;
    int32_t openFlags = -1, openMode = -1;
    // One string per write call, so a test can check how the text is split up as well as what it
    // says.
    std::vector<std::string> pieces;
    // File hooks and row callbacks append to this one list, which is what makes their relative
    // order testable.
    std::vector<std::string> events;
    // Together with paletteFetchesAtBegin this brackets the palette fetch: 0 at beginRows and 1 at
    // the first write means that it took place between the two.
    uint32_t paletteFetchesAtFirstWrite = 0;

    // Row side.
    int32_t beginResult = 1;
    bool beginChangesHostParam1 = false;
    uint32_t newHostParam1 = 0;
    int32_t failGetRowCall = -1;  // 0-based call number that returns 0
    std::vector<uint8_t> buffer;  // exactly one row, so ASan sees overreads
    BeginArgs begin;
    std::vector<GetArgs> gets;
    std::vector<EndArgs> ends;
    uint32_t paletteFetchesAtBegin = 0;
};

// The row callbacks have no user data argument, so they find the log of the running test through
// this pointer. SetUp sets it and TearDown clears it, and it must be set before WriteXpm is
// called.
SaveLog* g_log = nullptr;

// Turns the 32-bit user data back into the log's address. The file hooks get their log this way
// and do not use g_log.
SaveLog& Log(uint32_t userData) { return *reinterpret_cast<SaveLog*>(userData); }

// The call is logged before the outcome is chosen, so a refused open still appears in the events.
int32_t FLT_STDCALL RecOpen(const char* fileName, int32_t flags, int32_t mode, uint32_t userData) {
    SaveLog& log = Log(userData);
    log.events.push_back("open");
    log.openName = fileName;
    log.openFlags = flags;
    log.openMode = mode;
    return log.failOpen ? -1 : kHandle;
}
// Reading and seeking are recorded and then fail. A save is not expected to do either, and
// LogoFileExactly checks that neither event turns up.
int32_t FLT_STDCALL RecRead(int32_t, void*, uint32_t, uint32_t userData) {
    Log(userData).events.push_back("read");
    return -1;
}
int32_t FLT_STDCALL RecWrite(int32_t handle, const void* data, uint32_t count, uint32_t userData) {
    SaveLog& log = Log(userData);
    EXPECT_EQ(handle, kHandle);
    // The list is still empty only at the first write, so the counter is sampled once and before
    // the piece is added.
    if (log.pieces.empty()) log.paletteFetchesAtFirstWrite = KrnGetCounters().getPalette;
    log.events.push_back("write");
    // The piece is built from pointer and length, so the data needs no terminating zero.
    log.pieces.emplace_back(static_cast<const char*>(data), count);
    return log.writeResult;
}
int32_t FLT_STDCALL RecSeek(int32_t, int32_t, int32_t, uint32_t userData) {
    Log(userData).events.push_back("seek");
    return -1;
}
int32_t FLT_STDCALL RecClose(int32_t handle, uint32_t userData) {
    EXPECT_EQ(handle, kHandle);
    Log(userData).events.push_back("close");
    return 0;
}

// Two recognisable values that beginRows hands out and getRow must receive again; they differ, so
// exchanging them would be noticed.
constexpr uint32_t kRowState = 0xA1A1A1A1u;
constexpr uint32_t kRowAux = 0xA2A2A2A2u;

int32_t FLT_STDCALL LogBeginRows(BitmapRecord* bitmap, uint32_t* rowState, int32_t bitsPerPixel,
                                 uint32_t* hostParam1, uint8_t** rowBuffer, int32_t one,
                                 uint32_t hostParam2, uint32_t hostParam3, uint32_t* rowAux) {
    SaveLog& log = *g_log;
    log.events.push_back("beginRows");
    log.paletteFetchesAtBegin = KrnGetCounters().getPalette;
    // The arguments are recorded before anything is written through the pointers, so the log holds
    // what the writer passed in. The order of the list must follow the fields of BeginArgs.
    log.begin = {bitmap,     rowState, bitsPerPixel, hostParam1, *hostParam1, rowBuffer,
                 *rowBuffer, one,      hostParam2,   hostParam3, rowAux};
    // This happens before the result is looked at, so even a failing beginRows can change the
    // parameter. WriterBeginFailsTest relies on that.
    if (log.beginChangesHostParam1) *hostParam1 = log.newHostParam1;
    // On failure the row state, row aux and buffer pointer stay as the writer set them.
    if (log.beginResult != 1) return log.beginResult;
    *rowState = kRowState;
    *rowAux = kRowAux;
    // The filler is not zero, so a row that was never fetched does not pass for a row of index 0.
    log.buffer.assign(KrnBitmapRowBytes(bitmap), 0xEE);
    *rowBuffer = log.buffer.data();
    return 1;
}

int32_t FLT_STDCALL LogGetRow(BitmapRecord* bitmap, uint32_t rowState, uint8_t* rowBuffer,
                              int32_t row, int32_t one, uint32_t hostParam1, uint32_t hostParam2,
                              uint32_t hostParam3, uint32_t rowAux) {
    SaveLog& log = *g_log;
    log.events.push_back("getRow " + std::to_string(row));
    log.gets.push_back(
        {bitmap, rowState, rowBuffer, row, one, hostParam1, hostParam2, hostParam3, rowAux});
    // The call has already been added, so the size less one is its number from 0: on the third
    // call 3 - 1 = 2, which matches failGetRowCall = 2. The default of -1 matches no call.
    if (static_cast<int32_t>(log.gets.size()) - 1 == log.failGetRowCall) return 0;
    const uint8_t* source = KrnBitmapRow(bitmap, row);
    if (source == nullptr) return 0;
    // Copies the stored row that was asked for, without regard to row order. Choosing the right
    // row number is left to the writer, and the tests check it.
    std::memcpy(rowBuffer, source, KrnBitmapRowBytes(bitmap));
    return 1;
}

int32_t FLT_STDCALL LogEndRows(BitmapRecord* bitmap, uint32_t* rowState, uint32_t* hostParam1,
                               uint8_t** rowBuffer, uint32_t* rowAux) {
    SaveLog& log = *g_log;
    log.events.push_back("endRows");
    // The value is saved first because the next statement overwrites it.
    log.ends.push_back({bitmap, rowState, hostParam1, *hostParam1, rowBuffer, rowAux});
    *hostParam1 = 0x99999999u;  // must not reach the request
    return 1;
}

// Palette entry i is grey i, except entry 1: red 255, green 128, blue 0.
Bitmap MakeBitmap(uint32_t width, const std::vector<std::vector<uint8_t>>& rows,
                  uint32_t bitsPerPixel, uint32_t colorCount, int32_t rowOrder = 1) {
    // The rows are given in storage order, and their number becomes the height. Which of them is
    // the top of the picture depends on rowOrder.
    Bitmap bitmap(
        KrnBitmapCreate(width, static_cast<int32_t>(rows.size()), bitsPerPixel, rowOrder));
    for (size_t y = 0; y < rows.size(); ++y) {
        // The copy below takes its length from the test's row, so a row of the wrong size is
        // reported before it is copied. At 24 bits a row needs three bytes for each pixel.
        EXPECT_EQ(rows[y].size(), KrnBitmapRowBytes(bitmap.get()));
        std::memcpy(KrnBitmapRow(bitmap.get(), static_cast<int32_t>(y)), rows[y].data(),
                    rows[y].size());
    }
    // Deeper bitmaps, and 8-bit ones with a count of 0, are left without a palette.
    if (bitsPerPixel == 8 && colorCount > 0) {
        std::vector<uint8_t> palette(4 * colorCount, 0);
        for (uint32_t i = 0; i < colorCount; ++i)
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
        if (colorCount > 1) {
            // Entry 1 occupies bytes 4 to 6 in the order blue, green, red. With three different
            // values, 0, 128 and 255, a mix-up of components shows in the text, which has to read
            // ff00 8000 0000 without the gaps.
            palette[4] = 0;
            palette[5] = 128;
            palette[6] = 255;
        }
        KrnBitmapSetPalette(bitmap.get(), palette.data(), colorCount > 256 ? 256 : colorCount);
    }
    // Out-of-range counts are set directly: the kernel keeps at most 256.
    bitmap->colorCount = colorCount;
    return bitmap;
}

std::string Join(const std::vector<std::string>& pieces, size_t from = 0) {
    std::string text;
    for (size_t i = from; i < pieces.size(); ++i) text += pieces[i];
    return text;
}

// Returns the list's size when the piece is absent. ColorLines and PixelPieces test for exactly
// that value.
size_t IndexOf(const std::vector<std::string>& pieces, const std::string& piece) {
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i] == piece) return i;
    return pieces.size();
}

class WriterTest : public ::testing::Test {
   protected:
    void SetUp() override {
        KrnInitSettings(&host_);
        // The user data fields are 32 bits wide, so the address of log_ is narrowed here and
        // widened again in Log. This relies on addresses that fit into 32 bits.
        const uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&log_));
        host_.openHook = RecOpen;
        host_.readHook = RecRead;
        host_.writeHook = RecWrite;
        host_.seekHook = RecSeek;
        host_.closeHook = RecClose;
        host_.openUserData = host_.readUserData = host_.writeUserData = host_.seekUserData =
            host_.closeUserData = self;
        // Comes after the hooks and their user data have been filled in, so that the synced
        // settings carry them.
        SyncThreadSettings(&host_);
        g_log = &log_;
        // The palette counter is shared by all tests, so it goes back to zero before each one; the
        // checks compare it with exact numbers.
        KrnResetCounters();
    }
    void TearDown() override {
        g_log = nullptr;
        // Done here and not at the end of the test that switches it on, so that an ASSERT leaving
        // that test early cannot make later tests run out of memory.
        WriterFailCodeTableAllocation(false);
    }

    // Builds an ordinary request first and then replaces its callbacks and host parameters; the
    // other way round, the builder could undo the replacements. The three parameters have
    // different values so that a swapped pair is noticed. The request is a member because tests
    // look at it after the save.
    int32_t Save(BitmapRecord* bitmap, const char* fileName = "image.xpm") {
        KrnBuildSaveRequest(&request_, fileName, bitmap, &host_);
        request_.beginRows = LogBeginRows;
        request_.getRow = LogGetRow;
        request_.endRows = LogEndRows;
        request_.hostParam1 = 0x11111111u;
        request_.hostParam2 = 0x22222222u;
        request_.hostParam3 = 0x33333333u;
        return WriteXpm(&request_);
    }

    // The pieces after "/* colors */" and before "/* pixels */".
    std::vector<std::string> ColorLines() const {
        size_t from = IndexOf(log_.pieces, "/* colors */\n");
        size_t to = IndexOf(log_.pieces, "/* pixels */\n");
        if (from >= to || to == log_.pieces.size()) return {};
        return {log_.pieces.begin() + from + 1, log_.pieces.begin() + to};
    }
    // The result contains quotes, row separators and the closing text as well as the pixel codes.
    std::vector<std::string> PixelPieces() const {
        size_t from = IndexOf(log_.pieces, "/* pixels */\n");
        if (from == log_.pieces.size()) return {};
        return {log_.pieces.begin() + from + 1, log_.pieces.end()};
    }

    ThreadSettings host_{};
    SaveRequest request_{};
    SaveLog log_;
};

// The 3 x 2 two-colour image, byte for byte and piece for piece.
TEST_F(WriterTest, LogoFileExactly) {
    // A count of 0 keeps MakeBitmap from adding its own palette, whose entry 1 is not white. The
    // black and white entries and the count of 2 are set by hand below.
    Bitmap bitmap = MakeBitmap(3, {{0, 1, 0}, {1, 1, 1}}, 8, 0);
    const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    KrnBitmapSetPalette(bitmap.get(), palette, 2);
    bitmap->colorCount = 2;

    ASSERT_EQ(Save(bitmap.get(), "logo.xpm"), FLT_SUCCESS);

    // The numbers in the values line show the padding: the width 3 is filled up to three places
    // and follows three spaces. Each colour component takes four hex digits with the byte in the
    // upper two, so 255 becomes ff00. The quote that ends a row belongs to the separator, or after
    // the last row to the closing text.
    const std::vector<std::string> expected = {"/* XPM */\n",
                                               "static char *logo[] = {\n",
                                               "/* width height num_colors chars_per_pixel */\n",
                                               "\"     3     2   2            1\",\n",
                                               "/* colors */\n",
                                               "\". c #000000000000\",\n",
                                               "\"# c #ff00ff00ff00\",\n",
                                               "/* pixels */\n",
                                               "\"",
                                               ".",
                                               "#",
                                               ".",
                                               "\",\n",
                                               "\"",
                                               "#",
                                               "#",
                                               "#",
                                               "\"\n};\n"};
    EXPECT_EQ(log_.pieces, expected);
    EXPECT_EQ(Join(log_.pieces),
              "/* XPM */\nstatic char *logo[] = {\n"
              "/* width height num_colors chars_per_pixel */\n"
              "\"     3     2   2            1\",\n/* colors */\n"
              "\". c #000000000000\",\n\"# c #ff00ff00ff00\",\n/* pixels */\n"
              "\".#.\",\n\"###\"\n};\n");
    EXPECT_EQ(log_.openName, "logo.xpm");
    EXPECT_EQ(log_.openFlags, 0x0102);
    EXPECT_EQ(log_.openMode, 0x0100);
    // The palette is fetched once, after beginRows and before any text.
    EXPECT_EQ(log_.paletteFetchesAtBegin, 0u);
    // With the 0 seen at beginRows and the total of 1 below, this leaves room for just one fetch,
    // made before the first write.
    EXPECT_EQ(log_.paletteFetchesAtFirstWrite, 1u);
    EXPECT_EQ(KrnGetCounters().getPalette, 1u);
    // Nothing but writes between open and close; the closing text follows endRows.
    const std::vector<std::string> tail = {"endRows", "write", "close"};
    // Guards the indexing and the end() - 3 below, which would run outside a list that is too
    // short.
    ASSERT_GE(log_.events.size(), 5u);
    EXPECT_EQ(log_.events[0], "open");
    EXPECT_EQ(log_.events[1], "beginRows");
    EXPECT_EQ(std::vector<std::string>(log_.events.end() - 3, log_.events.end()), tail);
    for (const std::string& event : log_.events) {
        EXPECT_NE(event, "read");
        EXPECT_NE(event, "seek");
    }
}

struct LayoutCase {
    const char* name;
    uint32_t bitsPerPixel;
    // Also the number of colour lines expected at 8 bits. Deeper cases pass 0 here and still
    // expect 256 lines, one for each byte value.
    uint32_t colorCount;  // 8-bit only
    uint32_t width;
    std::vector<uint8_t> row;
    // The fourth piece of the file: width, height, number of colours and characters per pixel.
    const char* valuesLine;
    size_t colorLines;
    // Line number from 0 and expected text. Only selected lines are compared, while colorLines
    // fixes how many there are.
    std::vector<std::pair<size_t, const char*>> someColorLines;
    // One string per pixel, because a pixel's whole code is written as one piece, even the eight
    // characters of a 32-bit pixel.
    std::vector<std::string> pixels;
};
// GoogleTest finds this function by its argument type and uses it to show the parameter by name
// instead of as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class WriterLayoutTest : public WriterTest, public ::testing::WithParamInterface<LayoutCase> {};

// Each case is a bitmap of one row. The test checks the values line, the colour lines and the
// pixel pieces separately, so a failure points at the part that went wrong.
TEST_P(WriterLayoutTest, HeaderColorsAndPixelCodes) {
    const LayoutCase& c = GetParam();
    Bitmap bitmap = MakeBitmap(c.width, {c.row}, c.bitsPerPixel, c.colorCount);
    ASSERT_EQ(Save(bitmap.get()), FLT_SUCCESS);

    ASSERT_GE(log_.pieces.size(), 4u);
    EXPECT_EQ(log_.pieces[3], c.valuesLine);
    const std::vector<std::string> colors = ColorLines();
    // Must be an ASSERT, since the next loop indexes into the list.
    ASSERT_EQ(colors.size(), c.colorLines);
    for (const auto& [index, text] : c.someColorLines) EXPECT_EQ(colors[index], text) << index;

    // A single row: opening quote, one piece per pixel, closing text.
    std::vector<std::string> expected = {"\""};
    expected.insert(expected.end(), c.pixels.begin(), c.pixels.end());
    expected.push_back("\"\n};\n");
    EXPECT_EQ(PixelPieces(), expected);
    // Only 8-bit bitmaps read the palette; the colour table of the others is a ramp of greys that
    // does not come from the bitmap.
    EXPECT_EQ(KrnGetCounters().getPalette, c.bitsPerPixel == 8 ? 1u : 0u);
}

// The digits of a code are, in order, full stop, #, a to z, A to Z and 0 to 9, 64 in all. Up to 64
// colours need one digit and 65 need two, the high one first: 255 = 3 * 64 + 63 gives b9. An index
// beyond the palette wraps, so 200 with 64 colours becomes 8, written g, and 70 with 65 colours
// becomes 5, written .d. Deep pixels get two digits for each byte in storage order: 0x34 0x12 is
// 52 and 18, written .Y.q. Their stated colour count is 2^bits - 1, for example 65535.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WriterLayoutTest,
    ::testing::Values(
        LayoutCase{"OneColour",
                   8,
                   1,
                   3,
                   {0, 0, 7},
                   "\"     3     1   1            1\",\n",
                   1,
                   {{0, "\". c #000000000000\",\n"}},
                   {".", ".", "."}},
        LayoutCase{"ThreeColoursWrap",
                   8,
                   3,
                   4,
                   {0, 1, 2, 5},
                   "\"     4     1   3            1\",\n",
                   3,
                   {{1, "\"# c #ff0080000000\",\n"}, {2, "\"a c #020002000200\",\n"}},
                   {".", "#", "a", "a"}},
        LayoutCase{"SixtyFourColours",
                   8,
                   64,
                   4,
                   {0, 63, 64, 200},
                   "\"     4     1   64            1\",\n",
                   64,
                   {{0, "\". c #000000000000\",\n"}, {63, "\"9 c #3f003f003f00\",\n"}},
                   {".", "9", ".", "g"}},
        LayoutCase{"SixtyFiveColours",
                   8,
                   65,
                   4,
                   {0, 1, 64, 70},
                   "\"     4     1   65            2\",\n",
                   65,
                   {{0, "\".. c #000000000000\",\n"},
                    {1, "\".# c #ff0080000000\",\n"},
                    {63, "\".9 c #3f003f003f00\",\n"},
                    {64, "\"#. c #400040004000\",\n"}},
                   {"..", ".#", "#.", ".d"}},
        LayoutCase{"TwoHundredFiftySixColours",
                   8,
                   256,
                   4,
                   {255, 128, 1, 0},
                   "\"     4     1   256            2\",\n",
                   256,
                   {{128, "\"a. c #800080008000\",\n"}, {255, "\"b9 c #ff00ff00ff00\",\n"}},
                   {"b9", "a.", ".#", ".."}},
        LayoutCase{"SixteenBits",
                   16,
                   0,
                   2,
                   {0x34, 0x12, 0xFF, 0x00},
                   "\"     2     1   65535            2\",\n",
                   256,
                   {{0, "\".. c #000000000000\",\n"},
                    {1, "\".# c #010001000100\",\n"},
                    {255, "\"b9 c #ff00ff00ff00\",\n"}},
                   {".Y.q", "b9.."}},
        LayoutCase{"TwentyFourBits",
                   24,
                   0,
                   2,
                   {0x10, 0x20, 0x30, 0xFF, 0x00, 0x80},
                   "\"     2     1   16777215            2\",\n",
                   256,
                   {{128, "\"a. c #800080008000\",\n"}, {255, "\"b9 c #ff00ff00ff00\",\n"}},
                   {".o.E.U", "b9..a."}},
        LayoutCase{"ThirtyTwoBits",
                   32,
                   0,
                   2,
                   {0x01, 0x02, 0x03, 0x04, 0xFF, 0x40, 0x3F, 0x00},
                   "\"     2     1   4294967295            2\",\n",
                   256,
                   {{64, "\"#. c #400040004000\",\n"}, {255, "\"b9 c #ff00ff00ff00\",\n"}},
                   {".#.a.b.c", "b9#..9.."}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// Padding is a minimum width: 101 fills its three places exactly and 1234 takes a fourth, which
// pushes the rest of the line along instead of losing a digit.
TEST_F(WriterTest, WidthAndHeightArePaddedButNeverCut) {
    // All pixels are index 0, so the size of the image is all that matters here.
    std::vector<std::vector<uint8_t>> rows(101, std::vector<uint8_t>(1234, 0));
    Bitmap bitmap = MakeBitmap(1234, rows, 8, 1);
    ASSERT_EQ(Save(bitmap.get()), FLT_SUCCESS);
    EXPECT_EQ(log_.pieces[3], "\"   1234   101   1            1\",\n");
    // 101 rows: each an opening quote and 1234 pixels, 100 separators, the end.
    EXPECT_EQ(PixelPieces().size(), 101u * 1235u + 100u + 1u);
}

struct IdentifierCase {
    const char* fileName;
    const char* identifier;
};
// The quotes keep an empty file name visible in the output.
void PrintTo(const IdentifierCase& c, std::ostream* os) { *os << '\'' << c.fileName << '\''; }

class WriterIdentifierTest : public WriterTest,
                             public ::testing::WithParamInterface<IdentifierCase> {};

TEST_P(WriterIdentifierTest, DeclarationLine) {
    Bitmap bitmap = MakeBitmap(1, {{0}}, 8, 1);
    ASSERT_EQ(Save(bitmap.get(), GetParam().fileName), FLT_SUCCESS);
    // The declaration is the second piece of the file. Comparing the whole line also shows that
    // the identifier is followed directly by the brackets.
    EXPECT_EQ(log_.pieces[1], std::string("static char *") + GetParam().identifier + "[] = {\n");
    EXPECT_EQ(log_.openName, GetParam().fileName);  // the file name itself is untouched
}

// The identifier runs up to the first full stop or to 40 characters, whichever comes first.
// Folders are not removed, so art/logo.v2.xpm gives art/logo, and a name that begins with a full
// stop, such as ../logo.xpm, gives nothing. The last three alphabet names place the limit: with 45
// or 41 characters before the end or the full stop the result is cut to 40, with 39 it is kept
// whole. Spaces, backslashes and brackets stay as they are.
INSTANTIATE_TEST_SUITE_P(
    FileNames, WriterIdentifierTest,
    ::testing::Values(IdentifierCase{"logo.xpm", "logo"},
                      IdentifierCase{"art/logo.v2.xpm", "art/logo"},
                      IdentifierCase{"../logo.xpm", ""}, IdentifierCase{".xpm", ""},
                      IdentifierCase{"", ""}, IdentifierCase{"noextension", "noextension"},
                      IdentifierCase{"C:\\My Pictures\\red-1 (copy).xpm",
                                     "C:\\My Pictures\\red-1 (copy)"},
                      // 45 characters, no full stop: the first 40.
                      IdentifierCase{"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI",
                                     "abcdefghijklmnopqrstuvwxyz0123456789ABCD"},
                      // The full stop comes after the 40th character.
                      IdentifierCase{"abcdefghijklmnopqrstuvwxyz0123456789ABCDE.xpm",
                                     "abcdefghijklmnopqrstuvwxyz0123456789ABCD"},
                      IdentifierCase{"abcdefghijklmnopqrstuvwxyz0123456789ABC.xpm",
                                     "abcdefghijklmnopqrstuvwxyz0123456789ABC"},
                      // A double quote would open a string on the declaration line.
                      IdentifierCase{"say \"hi\".xpm", "say _hi_"}));

struct RowOrderCase {
    int32_t rowOrder;
    // Stored row numbers in the order in which getRow should be asked for them.
    std::vector<int32_t> rowsAsked;
    const char* pixelText;
};
void PrintTo(const RowOrderCase& c, std::ostream* os) { *os << "rowOrder " << c.rowOrder; }

class WriterRowOrderTest : public WriterTest, public ::testing::WithParamInterface<RowOrderCase> {};

TEST_P(WriterRowOrderTest, TopRowFirst) {
    // Each stored row is filled with its own index, so the text shows which row landed where: row
    // 0 is written as full stops, row 1 as # and row 2 as a.
    Bitmap bitmap = MakeBitmap(2, {{0, 0}, {1, 1}, {2, 2}}, 8, 3, GetParam().rowOrder);
    ASSERT_EQ(Save(bitmap.get()), FLT_SUCCESS);
    std::vector<int32_t> asked;
    for (const GetArgs& get : log_.gets) asked.push_back(get.row);
    EXPECT_EQ(asked, GetParam().rowsAsked);
    EXPECT_EQ(Join(PixelPieces()), GetParam().pixelText);
}

// Row order 1 alone means that stored row 0 is the top. The other values tried, 0, 2 and -1, all
// make the writer start from the last stored row.
INSTANTIATE_TEST_SUITE_P(
    RowOrders, WriterRowOrderTest,
    ::testing::Values(RowOrderCase{1, {0, 1, 2}, "\"..\",\n\"##\",\n\"aa\"\n};\n"},
                      RowOrderCase{0, {2, 1, 0}, "\"aa\",\n\"##\",\n\"..\"\n};\n"},
                      RowOrderCase{2, {2, 1, 0}, "\"aa\",\n\"##\",\n\"..\"\n};\n"},
                      RowOrderCase{-1, {2, 1, 0}, "\"aa\",\n\"##\",\n\"..\"\n};\n"}));

TEST_F(WriterTest, CallbacksGetTheirArguments) {
    Bitmap bitmap = MakeBitmap(2, {{0, 1}, {1, 0}}, 8, 2);
    // Gives beginRows a new value to leave behind, so the old and the new parameter can be told
    // apart in the later callbacks and in the request.
    log_.beginChangesHostParam1 = true;
    log_.newHostParam1 = 0x44444444u;
    ASSERT_EQ(Save(bitmap.get()), FLT_SUCCESS);

    const BeginArgs& b = log_.begin;
    EXPECT_EQ(b.bitmap, bitmap.get());
    EXPECT_NE(b.rowState, nullptr);
    EXPECT_EQ(b.bitsPerPixel, 8);
    EXPECT_NE(b.hostParam1, &request_.hostParam1);  // a working copy
    // The copy starts out with the request's value, before the callback changes it.
    EXPECT_EQ(b.hostParam1Value, 0x11111111u);
    EXPECT_EQ(b.rowBufferValue, nullptr);
    EXPECT_EQ(b.one, 1);
    EXPECT_EQ(b.hostParam2, 0x22222222u);
    EXPECT_EQ(b.hostParam3, 0x33333333u);
    EXPECT_NE(b.rowAux, nullptr);

    ASSERT_EQ(log_.gets.size(), 2u);
    for (const GetArgs& g : log_.gets) {
        EXPECT_EQ(g.bitmap, bitmap.get());
        EXPECT_EQ(g.rowState, kRowState);
        EXPECT_EQ(g.rowBuffer, log_.buffer.data());
        EXPECT_EQ(g.one, 1);
        // getRow gets the value that beginRows left, not the one the request started with.
        EXPECT_EQ(g.hostParam1, 0x44444444u);
        EXPECT_EQ(g.hostParam2, 0x22222222u);
        EXPECT_EQ(g.hostParam3, 0x33333333u);
        EXPECT_EQ(g.rowAux, kRowAux);
    }

    ASSERT_EQ(log_.ends.size(), 1u);
    const EndArgs& e = log_.ends[0];
    EXPECT_EQ(e.bitmap, bitmap.get());
    // These are comparisons of addresses: endRows must be handed the same variables that beginRows
    // filled in, so that it can release what they refer to.
    EXPECT_EQ(e.rowState, b.rowState);
    EXPECT_EQ(e.hostParam1, b.hostParam1);
    // Still the value from beginRows, because this copy was taken before LogEndRows changed the
    // variable.
    EXPECT_EQ(e.hostParam1Value, 0x44444444u);
    EXPECT_EQ(e.rowBuffer, b.rowBuffer);
    EXPECT_EQ(e.rowAux, b.rowAux);
    // beginRows' value reached the request; endRows' did not.
    EXPECT_EQ(request_.hostParam1, 0x44444444u);
}

TEST_F(WriterTest, DeepBitmapsSkipThePalette) {
    Bitmap bitmap = MakeBitmap(1, {{1, 2, 3}}, 24, 0);
    ASSERT_EQ(Save(bitmap.get()), FLT_SUCCESS);
    // beginRows is told the bitmap's true depth; a 24-bit image is not asked for in some other
    // format.
    EXPECT_EQ(log_.begin.bitsPerPixel, 24);
    EXPECT_EQ(KrnGetCounters().getPalette, 0u);
}

class WriterBeginFailsTest : public WriterTest, public ::testing::WithParamInterface<int32_t> {};

// The log shows no write and no endRows: rows that were never begun are not ended, but the file
// that was opened before them is closed.
TEST_P(WriterBeginFailsTest, ClosesAndReturnsItsValue) {
    Bitmap bitmap = MakeBitmap(2, {{0, 1}}, 8, 2);
    log_.beginResult = GetParam();
    log_.beginChangesHostParam1 = true;
    log_.newHostParam1 = 0x55555555u;
    // The callback's own number comes back unchanged and is not turned into one of the writer's
    // error codes.
    EXPECT_EQ(Save(bitmap.get()), GetParam());
    // The changed parameter is copied to the request even though the save fails.
    EXPECT_EQ(request_.hostParam1, 0x55555555u);
    EXPECT_EQ(log_.events, (std::vector<std::string>{"open", "beginRows", "close"}));
    EXPECT_EQ(KrnGetCounters().getPalette, 0u);
}

// The positive 2 is included because 1 alone counts as success; a test for a value that is merely
// not zero or not negative would let it through.
INSTANTIATE_TEST_SUITE_P(Results, WriterBeginFailsTest, ::testing::Values(0, -5, 2, -9));

struct GetRowFailCase {
    const char* name;
    uint32_t bitsPerPixel;
    uint32_t colorCount;
    // Four rows, although the third fetch fails: the last one shows that no further row is asked
    // for.
    std::vector<std::vector<uint8_t>> rows;
    const char* pixelText;  // everything after "/* pixels */"
};
void PrintTo(const GetRowFailCase& c, std::ostream* os) { *os << c.name; }

class WriterGetRowFailsTest : public WriterTest,
                              public ::testing::WithParamInterface<GetRowFailCase> {};

TEST_P(WriterGetRowFailsTest, ThirdRowLeavesALoneQuote) {
    const GetRowFailCase& c = GetParam();
    Bitmap bitmap = MakeBitmap(2, c.rows, c.bitsPerPixel, c.colorCount);
    // Counted from 0, so the first two rows succeed and the third fails.
    log_.failGetRowCall = 2;
    EXPECT_EQ(Save(bitmap.get()), FLT_ERR_FILE_FORMAT);
    // The failing call is counted too, so 3 means that the writer stopped right there.
    EXPECT_EQ(log_.gets.size(), 3u);
    EXPECT_EQ(log_.ends.size(), 1u);
    EXPECT_EQ(Join(PixelPieces()), c.pixelText);
    // No write stands between the failing getRow and endRows. The lone quote was therefore written
    // before the row was fetched, and the closing text is left out. endRows and close still run.
    const std::vector<std::string> tail = {"getRow 2", "endRows", "close"};
    EXPECT_EQ(std::vector<std::string>(log_.events.end() - 3, log_.events.end()), tail);
}

// The expected text is two complete rows, each with its separator, and then the opening quote of
// the third. In the 100-colour case index 99 = 1 * 64 + 35 is written #H, and 64 is written as #
// and a full stop.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WriterGetRowFailsTest,
    ::testing::Values(
        GetRowFailCase{
            "OneCharacter", 8, 3, {{0, 1}, {1, 2}, {2, 0}, {0, 0}}, "\".#\",\n\"#a\",\n\""},
        GetRowFailCase{"TwoCharacters",
                       8,
                       100,
                       {{0, 99}, {64, 1}, {2, 0}, {0, 0}},
                       "\"..#H\",\n\"#..#\",\n\""},
        GetRowFailCase{"SixteenBits",
                       16,
                       0,
                       {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 0, 0, 0}},
                       "\"...#.a.b\",\n\".c.d.e.f\",\n\""}),
    [](const ::testing::TestParamInfo<GetRowFailCase>& info) { return info.param.name; });

// A file that did not open gives no handle, so there is nothing to close, and the row callbacks
// are not touched either.
TEST_F(WriterTest, OpenFailureCallsNothing) {
    Bitmap bitmap = MakeBitmap(1, {{0}}, 8, 1);
    log_.failOpen = true;
    EXPECT_EQ(Save(bitmap.get()), FLT_ERR_FILE_OPEN);
    EXPECT_EQ(log_.events, std::vector<std::string>{"open"});
    EXPECT_EQ(KrnGetCounters().getPalette, 0u);
}

// Each write reports -1, yet the text is complete and the save counts as a success. A caller
// therefore cannot learn of a failed write from the return value.
TEST_F(WriterTest, FailingWritesAreNotNoticed) {
    Bitmap bitmap = MakeBitmap(2, {{0, 1}, {1, 0}}, 8, 2);
    log_.writeResult = -1;
    EXPECT_EQ(Save(bitmap.get()), FLT_SUCCESS);
    EXPECT_EQ(Join(PixelPieces()), "\".#\",\n\"#.\"\n};\n");
}

// Without memory for the code table nothing after the header is written.
class WriterNoMemoryTest : public WriterTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(WriterNoMemoryTest, HeaderOnly) {
    const uint32_t bitsPerPixel = GetParam();
    // One pixel of zero bytes at the given depth. For 8 bits the count is 65, the smallest that
    // needs two-character codes.
    Bitmap bitmap = MakeBitmap(1, {std::vector<uint8_t>(bitsPerPixel / 8, 0)}, bitsPerPixel,
                               bitsPerPixel == 8 ? 65 : 0);
    // The switch stays on until TearDown turns it off.
    WriterFailCodeTableAllocation(true);
    EXPECT_EQ(Save(bitmap.get()), FLT_ERR_NO_MEMORY);
    EXPECT_EQ(log_.pieces.size(), 4u);
    EXPECT_TRUE(log_.gets.empty());
    // beginRows had succeeded, so its counterpart must run on this path as well, even though no
    // row was fetched.
    EXPECT_EQ(log_.ends.size(), 1u);
    const std::vector<std::string> tail = {"write", "endRows", "close"};
    EXPECT_EQ(std::vector<std::string>(log_.events.end() - 3, log_.events.end()), tail);
}

INSTANTIATE_TEST_SUITE_P(Depths, WriterNoMemoryTest, ::testing::Values(8u, 16u, 32u));

// Refusals come before anything is opened or called: checked against the
// in-memory files and the kernel's own callbacks.
struct RefusedCase {
    uint32_t bitsPerPixel;
    uint32_t colorCount;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.bitsPerPixel << " bits, " << c.colorCount << " colours";
}

// Does not build on WriterTest, because it needs the in-memory files and the kernel's own
// callbacks in place of the recording ones. It therefore sets up and takes down the file system
// itself.
class WriterRefusesTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WriterRefusesTest, NoFileIsCreated) {
    KrnMemFs* fs = KrnMemFsCreate();
    ThreadSettings host{};
    KrnInitSettings(&host);
    KrnMemFsInstall(fs, &host);
    SyncThreadSettings(&host);
    // The counters may hold calls from earlier tests, and the checks below expect exact zeros.
    KrnResetCounters();

    // A record of the kernel's layout with nothing behind it: a refused
    // bitmap must not be looked at beyond its depth and colour count.
    BitmapRecord bitmap{};
    // The size and row order are ordinary, so the depth or the colour count is what gets the
    // bitmap refused.
    bitmap.width = 4;
    bitmap.height = 2;
    bitmap.bitsPerPixel = GetParam().bitsPerPixel;
    bitmap.colorCount = GetParam().colorCount;
    bitmap.rowOrder = 1;
    SaveRequest request{};
    KrnBuildSaveRequest(&request, "refused.xpm", &bitmap, &host);
    // A bad colour count is reported with the same code as an unsupported depth.
    EXPECT_EQ(WriteXpm(&request), FLT_ERR_BITS_PER_PIXEL);

    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(KrnMemFsGet(fs, "refused.xpm", &data, &size));
    // The missing file alone would not rule out an attempt to open it, so the number of opens is
    // checked as well.
    EXPECT_EQ(KrnMemFsGetCounters(fs).opens, 0u);
    const KrnCounters counters = KrnGetCounters();
    EXPECT_EQ(counters.beginRows, 0u);
    EXPECT_EQ(counters.getPalette, 0u);
    KrnMemFsDestroy(fs);
}

// 1 and 4 bits are refused even with a full palette of 2 or 16 colours, and 15 bits is not treated
// as 16. For 8 bits the counts 0 and 257 lie just outside the accepted range of 1 to 256.
INSTANTIATE_TEST_SUITE_P(Depths, WriterRefusesTest,
                         ::testing::Values(RefusedCase{1, 2}, RefusedCase{4, 16},
                                           RefusedCase{15, 0}, RefusedCase{0, 0},
                                           RefusedCase{64, 0},
                                           // 8 bits without a usable colour count
                                           RefusedCase{8, 0}, RefusedCase{8, 257}));

}  // namespace
