/*
 * Checks how a colour specification becomes a palette entry, through the hex parser, the parser
 * that takes hex forms and names, and the function that gives a colour line its colour. Accepted
 * specifications run as parameterised cases from two tables, refused ones in a loop. Each output
 * entry that must be filled or left alone as a whole starts with known values, so a missing or
 * stray write shows.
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

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const SpecCase& c, std::ostream* os) { *os << Quoted(c.spec); }

class AcceptedSpec : public testing::TestWithParam<SpecCase> {};

TEST_P(AcceptedSpec, FillsTheColour) {
    const SpecCase& c = GetParam();
    // The fields lie in the order blue, green, red, zero, so zero starts as 4 and the last check
    // proves that the parser clears it.
    PaletteColor color{1, 2, 3, 4};
    ASSERT_EQ(ParseColorSpec(c.spec.c_str(), &color), 1);
    EXPECT_EQ(color.red, c.red);
    EXPECT_EQ(color.green, c.green);
    EXPECT_EQ(color.blue, c.blue);
    EXPECT_EQ(color.zero, 0);
}

// In "#3a7" the digits 3, a and 7 become 0x30, 0xA0 and 0x70, which is 48, 160 and 112, so white
// in this form reaches only 240. In "#g1h2i3" each letter counts 0 as a high nibble, which leaves
// 1, 2 and 3.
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

// "None" is an unknown name at this level and gives red; its special colour comes from
// ColorOfSpec, tested below.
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

// The colour is the palette entry the kernel takes: blue, green, red, 0.
TEST(ColorSpec, StandsAsAPaletteEntry) {
    const struct {
        const char* spec;
        uint8_t bytes[4];
    } cases[] = {
        {"#0080ff", {0xFF, 0x80, 0x00, 0}}, {"blue", {0xFF, 0, 0, 0}}, {"red", {0, 0, 0xFF, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        PaletteColor color{};
        ASSERT_EQ(ParseColorSpec(c.spec, &color), 1);
        // The copy shows the layout in memory, which checks by field name cannot: red and blue
        // swapped in the struct would still pass those.
        uint8_t bytes[4];
        std::memcpy(bytes, &color, sizeof bytes);
        EXPECT_EQ(std::memcmp(bytes, c.bytes, sizeof bytes), 0);
    }
}

// What a colour line's specification gives the loader.
TEST(ColorOfSpec, NoneAnyCaseAndBadHexForms) {
    // ColorOfSpec has no failure result, so each kind of input needs a colour: "None" in any case
    // has its own, a '#' with a wrong digit count gives mid grey, and "None2" is merely an unknown
    // name and gives red.
    const SpecCase cases[] = {
        {"None", 178, 192, 220},   {"none", 178, 192, 220},  {"NONE", 178, 192, 220},
        {"#12345", 128, 128, 128}, {"#", 128, 128, 128},     {"#1234567890", 128, 128, 128},
        {"None2", 255, 0, 0},      {"#0080ff", 0, 128, 255}, {"white", 255, 255, 255},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(Quoted(c.spec));
        const PaletteColor color = ColorOfSpec(c.spec.c_str());
        EXPECT_EQ(color.red, c.red);
        EXPECT_EQ(color.green, c.green);
        EXPECT_EQ(color.blue, c.blue);
        EXPECT_EQ(color.zero, 0);
    }
}

TEST(ColorSpec, RejectedFormsLeaveEverythingUntouched) {
    // Only 3, 6 or 12 characters after the '#' make a form; these have 0, 1, 2, 5, 9, 10, 11 and
    // 14.
    const char* rejected[] = {"#",           "#1",         "#12",          "#12345",
                              "#1234567890", "#112233445", "#12345678901", "#12345678901234",
                              "##",          nullptr};
    for (const char* spec : rejected) {
        SCOPED_TRACE(spec ? spec : "(null)");
        PaletteColor color{1, 2, 3, 4};
        EXPECT_EQ(ParseColorSpec(spec, &color), 0);
        EXPECT_EQ(color.blue, 1);
        EXPECT_EQ(color.green, 2);
        EXPECT_EQ(color.red, 3);
        EXPECT_EQ(color.zero, 4);

        PaletteColor hex{5, 6, 7, 8};
        EXPECT_EQ(ParseHexColor(spec, &hex), 0);
        EXPECT_EQ(hex.blue, 5);
        EXPECT_EQ(hex.green, 6);
        EXPECT_EQ(hex.red, 7);
        EXPECT_EQ(hex.zero, 8);
    }
}

// ParseColorSpec takes " #fff" and the empty string as unknown names and succeeds with red. The
// hex parser needs '#' as the very first character and must leave the entry as it was.
TEST(ColorSpec, HexParserRefusesNames) {
    PaletteColor color{5, 6, 7, 8};
    EXPECT_EQ(ParseHexColor("fff", &color), 0);
    EXPECT_EQ(ParseHexColor(" #fff", &color), 0);
    EXPECT_EQ(ParseHexColor("", &color), 0);
    EXPECT_EQ(color.blue, 5);
    EXPECT_EQ(color.green, 6);
    EXPECT_EQ(color.red, 7);
    EXPECT_EQ(color.zero, 8);
}

// The writer spells each channel byte followed by "00"; reading that back
// must give exactly the byte written, for every byte value.
TEST(ColorSpec, LongFormReadsBackEveryWrittenByte) {
    for (int v = 0; v < 256; ++v) {
        char spec[16];
        // Each channel runs through all 256 values, and the three differ at every step, so swapped
        // channels cannot pass. For v = 1 the text is "#0100fe005B00", 13 characters, which fits
        // the buffer with its terminator.
        std::snprintf(spec, sizeof spec, "#%02X00%02x00%02X00", v, 255 - v, v ^ 0x5A);
        PaletteColor color{};
        ASSERT_EQ(ParseColorSpec(spec, &color), 1) << spec;
        EXPECT_EQ(color.red, v) << spec;
        EXPECT_EQ(color.green, 255 - v) << spec;
        EXPECT_EQ(color.blue, v ^ 0x5A) << spec;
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
        // Bytes from 128 up arrive as negative values, and like every other non-digit they must
        // count 0.
        EXPECT_EQ(HexDigitValue(static_cast<signed char>(c)), expected) << "byte " << c;
    }
}

}  // namespace
