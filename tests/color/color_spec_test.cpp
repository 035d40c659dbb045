/*
 * Checks how colour text turns into channel bytes and the packed value. Two tables of accepted
 * specs run through one parameterised test, while the other tests call ParseColorSpec,
 * ParseHexColor and HexDigitValue directly for rejected forms, the long form and single digits.
 * Outputs are often filled beforehand, so that a missing or unwanted store shows.
 */
#include "color/color_spec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/color/quoted.h"

namespace {

struct SpecCase {
    std::string spec;
    int red, green, blue;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in SpecCase's namespace.
void PrintTo(const SpecCase& c, std::ostream* os) { *os << Quoted(c.spec); }

class AcceptedSpec : public testing::TestWithParam<SpecCase> {};

TEST_P(AcceptedSpec, FillsChannelsAndPacked) {
    const SpecCase& c = GetParam();
    // The expected packed values have a zero top byte, so 0xDEADBEEF left in place cannot pass.
    ColorEntry entry{0xDEADBEEF, 1, 2, 3};
    ASSERT_EQ(ParseColorSpec(c.spec.c_str(), &entry), 1);
    EXPECT_EQ(entry.red, c.red);
    EXPECT_EQ(entry.green, c.green);
    EXPECT_EQ(entry.blue, c.blue);
    // For "#3a7" the channels 48, 160, 112 give 0x0070A030.
    EXPECT_EQ(entry.packed, uint32_t(c.blue) << 16 | uint32_t(c.green) << 8 | uint32_t(c.red));
}

// In "#3a7" the digit 3 becomes 0x30, which is 48. "#g1h2i3" has six characters after the '#', so
// its pairs read 01, 02, 03 with each letter counting 0.
const SpecCase kHexForms[] = {
    // #RGB: each digit is the high nibble only
    {"#fff", 240, 240, 240},
    {"#000", 0, 0, 0},
    {"#3a7", 48, 160, 112},
    // #RRGGBB
    {"#FFFFFF", 255, 255, 255},
    {"#0080ff", 0, 128, 255},
    {"#FfEeDd", 255, 238, 221},
    {"#010203", 1, 2, 3},
    // #RRRRGGGGBBBB: the low byte of every channel is ignored
    {"#1234560078ff", 0x12, 0x56, 0x78},
    {"#12ff56ff78ff", 0x12, 0x56, 0x78},
    {"#ab00cd00ef00", 0xAB, 0xCD, 0xEF},
    // characters that are not digits count 0; the length alone picks the form
    {"#GGHHII", 0, 0, 0},
    {"#g1h2i3", 1, 2, 3},
    {"#\xff\x80\xc1", 0, 0, 0},
    {"#  f", 0, 0, 240},
};

const SpecCase kNames[] = {
    {"white", 255, 255, 255},
    {"Light Goldenrod Yellow", 250, 250, 210},
    {"Transparent", 0, 0, 1},
    // anything without a leading '#' is a name, and an unknown name is red
    {"", 255, 0, 0},
    {" #fff", 255, 0, 0},
    {"None", 255, 0, 0},
    {"0080ff", 255, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(HexForms, AcceptedSpec, testing::ValuesIn(kHexForms));
INSTANTIATE_TEST_SUITE_P(Names, AcceptedSpec, testing::ValuesIn(kNames));

TEST(ColorSpec, PackedPutsBlueHighest) {
    ColorEntry entry{};
    ASSERT_EQ(ParseColorSpec("#0080ff", &entry), 1);
    EXPECT_EQ(entry.packed, 0x00FF8000u);
    ASSERT_EQ(ParseColorSpec("blue", &entry), 1);
    EXPECT_EQ(entry.packed, 0x00FF0000u);
    ASSERT_EQ(ParseColorSpec("red", &entry), 1);
    EXPECT_EQ(entry.packed, 0x000000FFu);
}

TEST(ColorSpec, RejectedFormsLeaveEverythingUntouched) {
    // Accepted specs have 3, 6 or 12 characters after the '#'; these have 0, 1, 2, 5, 9, 10, 11 or
    // 14, and the null pointer must be refused too.
    const char* rejected[] = {"#",           "#1",         "#12",          "#12345",
                              "#1234567890", "#112233445", "#12345678901", "#12345678901234",
                              "##",          nullptr};
    for (const char* spec : rejected) {
        SCOPED_TRACE(spec ? spec : "(null)");
        ColorEntry entry{0xDEADBEEF, 1, 2, 3};
        EXPECT_EQ(ParseColorSpec(spec, &entry), 0);
        EXPECT_EQ(entry.packed, 0xDEADBEEFu);
        EXPECT_EQ(entry.red, 1);
        EXPECT_EQ(entry.green, 2);
        EXPECT_EQ(entry.blue, 3);

        // No channel byte is negative, so a store before the refusal would show.
        int32_t r = -5, g = -6, b = -7;
        EXPECT_EQ(ParseHexColor(spec, &r, &g, &b), 0);
        EXPECT_EQ(r, -5);
        EXPECT_EQ(g, -6);
        EXPECT_EQ(b, -7);
    }
}

// ParseColorSpec takes text without a '#' as a name and succeeds; the hex parser must return 0 and
// store nothing.
TEST(ColorSpec, HexParserRefusesNames) {
    int32_t r = -5, g = -6, b = -7;
    EXPECT_EQ(ParseHexColor("fff", &r, &g, &b), 0);
    EXPECT_EQ(ParseHexColor(" #fff", &r, &g, &b), 0);
    EXPECT_EQ(ParseHexColor("", &r, &g, &b), 0);
    EXPECT_EQ(r, -5);
    EXPECT_EQ(g, -6);
    EXPECT_EQ(b, -7);
}

// The writer spells each channel byte followed by "00"; reading that back
// must give exactly the byte written, for every byte value.
TEST(ColorSpec, LongFormReadsBackEveryWrittenByte) {
    for (int v = 0; v < 256; ++v) {
        char spec[16];
        // Each channel runs through all 256 values in a different order, so swapped channels show.
        // For v = 0 the text is "#0000ff005A00", read back as 0, 255, 90.
        std::snprintf(spec, sizeof spec, "#%02X00%02x00%02X00", v, 255 - v, v ^ 0x5A);
        ColorEntry entry{};
        ASSERT_EQ(ParseColorSpec(spec, &entry), 1) << spec;
        EXPECT_EQ(entry.red, v) << spec;
        EXPECT_EQ(entry.green, 255 - v) << spec;
        EXPECT_EQ(entry.blue, v ^ 0x5A) << spec;
    }
}

TEST(ColorSpec, HexDigitValueOverEveryByte) {
    const char* lower = "0123456789abcdef";
    const char* upper = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
        int expected = 0;
        for (int k = 0; k < 16; ++k)
            if (c == static_cast<unsigned char>(lower[k]) ||
                c == static_cast<unsigned char>(upper[k]))
                expected = k;
        // Bytes from 128 up arrive as negative values, 0xC1 as -63, and must still give 0.
        EXPECT_EQ(HexDigitValue(static_cast<signed char>(c)), expected) << "byte " << c;
    }
}

}  // namespace
