/*
 * Checks the two sorted colour tables and the lookup that bisects them. Plain scans and a simple
 * case folding serve as the reference, so the expected values do not depend on the bisection under
 * test. The table tests prove the order and uniqueness that the search needs, and the lookup tests
 * then vary case, blanks, spelling and length. An unknown name is no failure for the lookup: it
 * still returns 1 and gives red, so red is the expected value for every name that must not match.
 */
#include "color/named_colors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/color/quoted.h"
#include "tests/support/x11_rgb.h"

namespace {

// Folds only A to Z and does not depend on the locale; bytes from 0x80 up stay as they are. Blanks
// and "grey" are kept, so this is less than the lookup's full normal form.
std::string Folded(const char* s) {
    std::string out;
    for (; *s; ++s) out += (*s >= 'A' && *s <= 'Z') ? char(*s - 'A' + 'a') : *s;
    return out;
}

// The compared length takes in the terminator of the shorter name, so a prefix sorts first: "gray"
// against "gray0" compares five bytes, and NUL is below '0'.
int CompareFolded(const char* a, const char* b) {
    const std::string x = Folded(a), y = Folded(b);
    // unsigned byte order, as the lookup compares
    return std::memcmp(x.c_str(), y.c_str(), std::min(x.size(), y.size()) + 1);
}

// The match is exact, case included. The pointer leads into the table itself, so callers can
// compare positions, and it is null when the name is absent.
const NamedColor* FindEntry(const char* name) {
    for (const NamedColor& e : NamedColorTable)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// The fixed table's entry whose name folds to `folded`, by a plain scan.
const NamedColor* FindFolded(const std::string& folded) {
    // Only the table's side is folded here, so the argument must already be in lower case: "Navy"
    // would find nothing.
    for (const NamedColor& e : NamedColorTable)
        if (Folded(e.name) == folded) return &e;
    return nullptr;
}

// Red is the lowest byte, so Pack(0, 0, 1) is 0x010000. Channels must lie in 0 to 255, or they
// would spill into their neighbours.
uint32_t Pack(int r, int g, int b) { return uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r); }
// The fourth byte is left out, so callers check it separately.
uint32_t Pack(PaletteColor c) { return Pack(c.red, c.green, c.blue); }

// The entry starts with non-zero values, so a lookup that reports success without writing is
// noticed. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
uint32_t Lookup(const std::string& name) {
    PaletteColor color{1, 2, 3, 4};
    EXPECT_EQ(LookupNamedColor(name.c_str(), &color), 1);
    EXPECT_EQ(color.zero, 0);
    return Pack(color);
}

TEST(NamedColors, CountOrderAndSpelling) {
    // These two stop the test on a mismatch because the loop below trusts the constant as its
    // bound for the array.
    ASSERT_EQ(kNamedColorCount, 234);
    ASSERT_EQ(sizeof NamedColorTable / sizeof NamedColorTable[0], 234u);
    for (int i = 0; i < kNamedColorCount; ++i) {
        const NamedColor& e = NamedColorTable[i];
        SCOPED_TRACE(e.name);
        ASSERT_GT(std::strlen(e.name), 0u);
        // The lookup drops blanks from what it is asked for, so an entry with a blank in its name
        // could never be found.
        for (const char* p = e.name; *p; ++p)
            EXPECT_TRUE((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                        (*p >= '0' && *p <= '9'));
        EXPECT_EQ(e.color.zero, 0);
        if (i > 0) {
            // Strictly less, so two names that differ only in case fail as well as two in the
            // wrong order; the bisection could miss either.
            EXPECT_LT(CompareFolded(NamedColorTable[i - 1].name, e.name), 0);
        }
    }
}

// The 101 grey levels sit between "Gray" and "Green", each N * 2.55 rounded
// half up, except two levels that are one less.
TEST(NamedColors, GrayRun) {
    int gray = -1, green = -1;
    for (int i = 0; i < kNamedColorCount; ++i) {
        if (std::strcmp(NamedColorTable[i].name, "Gray") == 0) gray = i;
        if (std::strcmp(NamedColorTable[i].name, "Green") == 0) green = i;
    }
    ASSERT_GE(gray, 0);
    // The 101 levels fill the places between the two names, hence a distance of 102. Within the
    // run the order is that of text, with Gray10 and Gray100 before Gray11, so the loop checks
    // only that each level lies between the ends.
    ASSERT_EQ(green - gray, 102);
    for (int n = 0; n <= 100; ++n) {
        const std::string name = "Gray" + std::to_string(n);
        SCOPED_TRACE(name);
        const NamedColor* e = FindEntry(name.c_str());
        ASSERT_NE(e, nullptr);
        ASSERT_GT(e, &NamedColorTable[gray]);
        ASSERT_LT(e, &NamedColorTable[green]);
        // Integer rounding half up: 51 gives 13055 / 100 = 130. For 50 and 90 it would give 128
        // and 230, and the table holds 127 and 229.
        int v = (n * 255 + 50) / 100;
        if (n == 50) v = 127;
        if (n == 90) v = 229;
        EXPECT_EQ(Pack(e->color), Pack(v, v, v));
    }
    EXPECT_EQ(Pack(FindEntry("Gray50")->color), Pack(127, 127, 127));
    EXPECT_EQ(Pack(FindEntry("Gray90")->color), Pack(229, 229, 229));
    EXPECT_EQ(Pack(FindEntry("Gray51")->color), Pack(130, 130, 130));
}

TEST(NamedColors, SpotValues) {
    // The values are the table's own, and for names such as Maroon they differ from X11's. The
    // names must be spelled exactly as in the table, because FindEntry does not fold case.
    struct {
        const char* name;
        int r, g, b;
    } spots[] = {
        {"AliceBlue", 240, 248, 255},
        {"Aquamarine", 50, 191, 193},
        {"burlywood", 222, 184, 135},
        {"CornflowerBlue", 34, 34, 152},
        {"DarkGreen", 0, 86, 45},
        {"Firebrick", 142, 35, 35},
        {"gainsboro", 220, 220, 220},
        {"Gray", 126, 126, 126},
        {"LightGoldenrodYellow", 250, 250, 210},
        {"LimeGreen", 0, 175, 20},
        {"Maroon", 143, 0, 82},
        {"MediumForestGreen", 50, 129, 75},
        {"MediumSpringGreen", 35, 142, 35},
        {"peru", 205, 133, 63},
        {"SkyBlue", 114, 159, 255},
        {"Transparent", 0, 0, 1},
        {"Turquoise", 25, 204, 223},
        {"VioletRed", 243, 62, 150},
        {"YellowGreen", 50, 216, 56},
    };
    for (const auto& s : spots) {
        SCOPED_TRACE(s.name);
        const NamedColor* e = FindEntry(s.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Pack(e->color), Pack(s.r, s.g, s.b));
    }
    EXPECT_STREQ(NamedColorTable[0].name, "AliceBlue");
    EXPECT_STREQ(NamedColorTable[kNamedColorCount - 1].name, "YellowGreen");
    // "None" must stay out of the table, where it would turn from an unknown name into a colour.
    EXPECT_EQ(FindEntry("None"), nullptr);
}

TEST(NamedColors, NamesThatShareAValue) {
    // Equal values under two names are intended, and each name needs its own entry. Gray33, for
    // example, is (8415 + 50) / 100 = 84 in every channel, and so is DimGray.
    const char* pairs[][2] = {{"Navy", "NavyBlue"},    {"Salmon", "DarkSalmon"},
                              {"Tan", "burlywood"},    {"DimGray", "Gray33"},
                              {"LightGray", "Gray66"}, {"WhiteSmoke", "Gray96"},
                              {"Black", "Gray0"},      {"White", "Gray100"}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p[0]) + " / " + p[1]);
        ASSERT_NE(FindEntry(p[0]), nullptr);
        ASSERT_NE(FindEntry(p[1]), nullptr);
        EXPECT_EQ(Pack(FindEntry(p[0])->color), Pack(FindEntry(p[1])->color));
    }
}

// Every entry of both tables is reachable by the bisection, whatever the
// case and spacing.
TEST(LookupNamedColor, FindsEveryEntryInAnySpelling) {
    std::vector<NamedColor> entries(NamedColorTable, NamedColorTable + kNamedColorCount);
    // The tables share no name, so every entry of the second must come back with its own value and
    // not with one from the first.
    entries.insert(entries.end(), X11ColorTable, X11ColorTable + kX11ColorCount);
    for (const NamedColor& e : entries) {
        SCOPED_TRACE(e.name);
        std::string upper, lower, spaced;
        for (const char* p = e.name; *p; ++p) {
            upper += char(std::toupper(static_cast<unsigned char>(*p)));
            lower += char(std::tolower(static_cast<unsigned char>(*p)));
            // A blank before every character turns "Tan" into " T a n", and two more are added at
            // the end for the lookup.
            spaced += ' ';
            spaced += *p;
        }
        EXPECT_EQ(Lookup(e.name), Pack(e.color));
        EXPECT_EQ(Lookup(upper), Pack(e.color));
        EXPECT_EQ(Lookup(lower), Pack(e.color));
        EXPECT_EQ(Lookup(spaced + "  "), Pack(e.color));
        const char* gray = std::strstr(lower.c_str(), "gray");
        if (gray) {
            std::string grey = lower;
            // The offset of "gray" plus 2 is its 'a': in "darkgray" that is 4 + 2 = 6, which gives
            // "darkgrey". Only the first occurrence is changed, since the lookup rewrites no more
            // than that.
            grey[gray - lower.c_str() + 2] = 'e';
            EXPECT_EQ(Lookup(grey), Pack(e.color)) << grey;
        }
    }
}

struct NameCase {
    std::string name;
    int r, g, b;
};

// Lets GoogleTest show the name of a failing case instead of the bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << Quoted(c.name); }

class NameLookup : public testing::TestWithParam<NameCase> {};

TEST_P(NameLookup, GivesColour) {
    const NameCase& c = GetParam();
    EXPECT_EQ(Lookup(c.name), Pack(c.r, c.g, c.b));
}

// The cases follow the steps of the lookup: blanks go, case folds, the first "grey" becomes
// "gray", then the fixed table is searched and after it X11's. So "g r e y" is found once its
// blanks are gone, while "greygrey" becomes "graygrey" and matches nothing. Names just before,
// after or one character away from an entry catch a search that stops on a neighbour.
const NameCase kNameCases[] = {
    {"White", 255, 255, 255},
    {"white", 255, 255, 255},
    {"WHITE", 255, 255, 255},
    // blanks vanish before anything else
    {"light goldenrod yellow", 250, 250, 210},
    {"  Light  Goldenrod Yellow ", 250, 250, 210},
    {"Gray 50", 127, 127, 127},
    {"g r e y", 126, 126, 126},
    // the first "grey" reads "gray"
    {"grey", 126, 126, 126},
    {"GREY", 126, 126, 126},
    {"Grey50", 127, 127, 127},
    {"LightGrey", 168, 168, 168},
    {"DarkSlateGrey", 47, 79, 79},
    {"greygrey", 255, 0, 0},
    {"Gray100", 255, 255, 255},
    {"Gray101", 255, 0, 0},
    {"Gray-1", 255, 0, 0},
    {"None", 255, 0, 0},
    {"none", 255, 0, 0},
    {"Transparent", 0, 0, 1},
    {"Tan", 222, 184, 135},
    {"burlywood", 222, 184, 135},
    // tabs and punctuation are not blanks
    {"LightBlue", 176, 226, 255},
    {"light\tblue", 255, 0, 0},
    {"\tblue", 255, 0, 0},
    {"light-blue", 255, 0, 0},
    {"", 255, 0, 0},
    {"    ", 255, 0, 0},
    // only A-Z fold: the byte 0xC1 is no 'a'
    {"\xc1liceBlue", 255, 0, 0},
    // before the first entry, after the last, and next to one
    {"AAA", 255, 0, 0},
    {"zzz", 255, 0, 0},
    {"\xff", 255, 0, 0},
    {"AliceBlu", 255, 0, 0},
    {"AliceBluee", 255, 0, 0},
    // X11's names that the table lacks give X11's colours
    {"yellow1", 255, 255, 0},
    {"brown4", 139, 35, 35},
    {"PeachPuff4", 139, 119, 101},
    {"peach puff 4", 139, 119, 101},
    {"goldenrod1", 255, 193, 37},
    {"DarkOrange1", 255, 127, 0},
    {"SteelBlue1", 99, 184, 255},
    {"LightSkyBlue3", 141, 182, 205},
    {"dark olive green 1", 202, 255, 112},
    {"DARK GREY", 169, 169, 169},
    {"SlateGrey1", 198, 226, 255},
    // ... after the table's own names, which keep the table's values
    {"Navy", 35, 35, 117},
    {"Gray", 126, 126, 126},
    {"Violet", 156, 62, 206},
    {"dark olive green", 85, 86, 47},
    // the second table's first and last entries, and red next to them
    {"antiquewhite1", 255, 239, 219},
    {"yellow4", 139, 139, 0},
    {"antiquewhite0", 255, 0, 0},
    {"yellow5", 255, 0, 0},
    {"yellow44", 255, 0, 0},
    {"yellow0", 255, 0, 0},
    {"yellow1\t", 255, 0, 0},
    {"darkgreygrey", 255, 0, 0},
    {"opaque", 255, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, NameLookup, testing::ValuesIn(kNameCases));

// Names of every length: up to the loader's 39 characters, and far beyond
// when called directly; blanks removed can still leave a known name.
TEST(LookupNamedColor, LongNames) {
    // The words with their two blanks make 22 characters, and 17 more blanks reach the loader's
    // limit of 39.
    const std::string padded39 = "light goldenrod yellow" + std::string(17, ' ');
    ASSERT_EQ(padded39.size(), 39u);
    EXPECT_EQ(Lookup(padded39), Pack(250, 250, 210));
    EXPECT_EQ(Lookup(std::string(39, 'a')), Pack(255, 0, 0));
    EXPECT_EQ(Lookup(std::string(40, 'a')), Pack(255, 0, 0));

    // So many blanks would overrun a buffer of fixed size, and a limit counted before they are
    // dropped would lose the name.
    const std::string blanks(100000, ' ');
    EXPECT_EQ(Lookup(blanks + "Dodger" + blanks + "Blue" + blanks), Pack(30, 144, 255));
    EXPECT_EQ(Lookup(blanks + "g" + blanks + "rEY" + blanks + "9" + blanks + "0"),
              Pack(229, 229, 229));
    // The text begins with a complete table name, so a comparison that cut the input to the length
    // of an entry would wrongly match.
    EXPECT_EQ(Lookup("LightGoldenrodYellow" + std::string(100000, 'x')), Pack(255, 0, 0));
    EXPECT_EQ(Lookup(std::string(100000, 'W')), Pack(255, 0, 0));
}

// The second table as the lookup needs it and as generated: names in the
// lookup's normal form, sorted and unique, none that the fixed table holds.
TEST(X11Colors, NormalFormSortedUniqueAndNotInTheTable) {
    ASSERT_EQ(sizeof X11ColorTable / sizeof X11ColorTable[0], size_t(kX11ColorCount));
    for (int i = 0; i < kX11ColorCount; ++i) {
        const NamedColor& e = X11ColorTable[i];
        SCOPED_TRACE(e.name);
        ASSERT_NE(e.name, nullptr);
        ASSERT_GT(std::strlen(e.name), 0u);
        // A name that its own normalisation changes, by an upper-case letter or by "grey", could
        // never equal a normalised request, and its entry would be unreachable.
        EXPECT_EQ(X11NormalForm(e.name), e.name);
        for (const char* p = e.name; *p; ++p)
            EXPECT_TRUE((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'));
        EXPECT_EQ(e.color.zero, 0);
        // The fixed table answers first, so a name present in both would leave the entry here
        // dead.
        EXPECT_EQ(FindFolded(e.name), nullptr);
        if (i > 0) {
            EXPECT_LT(CompareFolded(X11ColorTable[i - 1].name, e.name), 0);
        }
    }
}

// Against X.Org's database, where it is installed: every spelling of every
// name gives X11's colour or, for a name the fixed table holds, the table's;
// every entry of the second table comes from the database.
TEST(X11Colors, EveryX11NameGivesItsColourOrTheTables) {
    const std::vector<X11Colour> colours = ReadX11Colours();
    // An empty list means that the database is absent, which skips the test instead of failing it.
    if (colours.empty()) GTEST_SKIP() << "x11-common is not installed";
    // A list cut short by a reading error would otherwise let the lookups below pass on a handful
    // of names.
    ASSERT_GT(colours.size(), 700u);
    // Several X11 spellings share one normal form, as "dark gray" and "DarkGrey" do; the sets
    // count such a name once.
    std::set<std::string> fromX11, differing;
    for (const X11Colour& c : colours) {
        SCOPED_TRACE(c.name);
        const std::string key = X11NormalForm(c.name);
        const NamedColor* fixed = FindFolded(key);
        const uint32_t x11 = Pack(c.red, c.green, c.blue);
        EXPECT_EQ(Lookup(c.name), fixed ? Pack(fixed->color) : x11);
        if (!fixed) {
            fromX11.insert(key);
        } else if (Pack(fixed->color) != x11) {
            // The table's spelling is stored, not X11's, so every variant of a name falls on the
            // same element.
            differing.insert(fixed->name);
        }
    }
    std::set<std::string> generated;
    for (const NamedColor& e : X11ColorTable) generated.insert(e.name);
    // Equality works both ways: it fails for an X11 name that the second table lacks and for an
    // entry that the database does not have.
    EXPECT_EQ(generated, fromX11);
    // docs/colours.md lists these with both values.
    EXPECT_EQ(differing.size(), 50u);
    // In a set each count is 0 or 1, so a sum of 3 means that all three names are present.
    EXPECT_EQ(differing.count("Navy") + differing.count("Orange") + differing.count("Maroon"), 3u);
}

TEST(LookupNamedColor, LeavesCallersTextAlone) {
    // A writable array that needs every change the lookup makes, in blanks, case and "grey", so
    // any editing in place would show in the comparison.
    char name[] = " Dark Slate GREY ";
    const std::string before = name;
    EXPECT_EQ(Lookup(name), Pack(47, 79, 79));
    EXPECT_EQ(std::string(name), before);
}

}  // namespace
