// The pass that makes the module's 8-bit text portable, over the module's
// real text written in pieces of every size from one byte: the header and
// colour table rewritten, rows straight on where the keys stay and
// re-keyed where None indices share a line or two characters become one,
// the extensions before the closing brace; the same text as the kernel's
// own save gives. A table it does not know, and a save cut short, leave
// as written.
#include "kernel/portable_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kernel/portable_form.h"
#include "tests/xpm_save/save_support.h"

namespace {

// 3 x 2 pixels of three colours: black, orange and the loader's None.
Bitmap Logo() {
    Bitmap bitmap = PaintBitmap(3, 2, 8, [](uint32_t x, int32_t y, uint8_t* p) {
        *p = static_cast<uint8_t>(y == 0 ? x : 2 - x);
    });
    const uint8_t palette[] = {0, 0, 0, 0, 0, 0x80, 0xff, 0, 0xdc, 0xc0, 0xb2, 0};
    KrnBitmapSetPalette(bitmap.get(), palette, 3);
    return bitmap;
}

std::string ModuleText(BitmapRecord* bitmap) {
    const KrnXpmSaveOptions options = SaveOptions(KRN_SAVE_MODULE_TEXT);
    return SaveToMemory(bitmap, "logo.xpm", &options);
}

// The pass's form of the options, as the saves make it.
PortableForm FormOf(const KrnXpmSaveOptions& options, BitmapRecord* bitmap) {
    PortableForm form;
    EXPECT_EQ(MakePortableForm(&options, "logo.xpm", bitmap, &form), FLT_SUCCESS);
    return form;
}

class PortableTextTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string why;
        ASSERT_NE(SaveFilter(&why), nullptr) << why;
    }
};

TEST_F(PortableTextTest, RewritesTheModulesTextInPiecesOfEverySize) {
    Bitmap logo = Logo();
    const std::string module = ModuleText(logo.get());
    ASSERT_NE(module.find("/* pixels */"), std::string::npos) << module;
    const char* const lines[] = {"x y", ""};
    const KrnXpmExtension note = {"note", lines, 2};
    const uint8_t lastNone[3] = {0, 0, 1}, twoNone[3] = {1, 0, 1};
    struct Case {
        const char* what;
        KrnXpmSaveOptions options;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"no options", SaveOptions(),
                     "/* XPM */\nstatic char *logo[] = {\n\"3 2 3 1\",\n\". c #000000\",\n"
                     "\"# c #ff8000\",\n\"a c #b2c0dc\",\n\".#a\",\n\"a#.\"\n};\n"});
    cases.push_back({"one None: the rows as they were", SaveOptions(0, lastNone),
                     "/* XPM */\nstatic char *logo[] = {\n\"3 2 3 1\",\n\". c #000000\",\n"
                     "\"# c #ff8000\",\n\"a c None\",\n\".#a\",\n\"a#.\"\n};\n"});
    KrnXpmSaveOptions all = SaveOptions(KRN_SAVE_CONST, twoNone);
    all.name = "int";
    all.hasHotspot = 1;
    all.hotspotX = 2;
    all.hotspotY = 1;
    all.extensions = &note;
    all.extensionCount = 1;
    cases.push_back({"two None sharing a line, hotspot, extension, const", all,
                     "/* XPM */\nstatic const char *int_xpm[] = {\n\"3 2 2 1 2 1 XPMEXT\",\n"
                     "\". c None\",\n\"# c #ff8000\",\n\".#.\",\n\".#.\",\n\"XPMEXT note\",\n"
                     "\"x y\",\n\"\",\n\"XPMENDEXT\"\n};\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The kernel's own route: the module writing through the pass.
        EXPECT_EQ(SaveToMemory(logo.get(), "logo.xpm", &c.options), c.expected);
        const PortableForm form = FormOf(c.options, logo.get());
        for (size_t piece = 1; piece <= module.size(); ++piece)
            ASSERT_EQ(PortableTextOf(module, form, piece), c.expected) << "pieces of " << piece;
    }
}

// 70 colours, which the module writes with two characters, with None at
// three indices: one character, one None line, every row re-keyed; the
// pass in pieces gives what the kernel's route gives.
TEST_F(PortableTextTest, ReKeysRowsInPiecesOfEverySize) {
    Bitmap bitmap = PaintBitmap(11, 7, 8, [](uint32_t x, int32_t y, uint8_t* p) {
        *p = static_cast<uint8_t>((x * 13 + static_cast<uint32_t>(y) * 7) % 75);  // past 70 too
    });
    std::vector<uint8_t> palette(70 * 4);
    for (int i = 0; i < 70; ++i) palette[4 * i] = static_cast<uint8_t>(i * 3);
    KrnBitmapSetPalette(bitmap.get(), palette.data(), 70);
    std::vector<uint8_t> none(256, 0);
    none[0] = none[33] = none[69] = 1;
    KrnXpmSaveOptions options = SaveOptions(0, none.data());
    const char* const lines[] = {"a"};
    const KrnXpmExtension extension = {"e", lines, 1};
    const std::string module = ModuleText(bitmap.get());
    for (const bool withExtension : {false, true}) {
        options.extensions = withExtension ? &extension : nullptr;
        options.extensionCount = withExtension ? 1 : 0;
        const std::string expected = SaveToMemory(bitmap.get(), "logo.xpm", &options);
        ASSERT_NE(expected.find("\"11 7 68 1"), std::string::npos) << expected;
        EXPECT_EQ(expected.find(" c None"), expected.rfind(" c None"));
        const PortableForm form = FormOf(options, bitmap.get());
        for (size_t piece = 1; piece <= module.size(); ++piece)
            ASSERT_EQ(PortableTextOf(module, form, piece), expected) << "pieces of " << piece;
    }
}

// Text the pass does not know (the byte-code layout's table) stays as
// written from its values line on; a save cut short inside the colour table
// leaves what it wrote, the last piece included.
TEST_F(PortableTextTest, LeavesTextItDoesNotKnowAsWritten) {
    PortableForm form;
    form.name = "b";
    const std::string byteCode =
        "/* XPM */\nstatic char *b[] = {\n\"   1   1   16777215            2\",\n"
        "/* colors */\n\".. c #000000000000\",\n";
    EXPECT_EQ(PortableTextOf(byteCode, form, 3), byteCode);
    Bitmap logo = Logo();
    const std::string module = ModuleText(logo.get());
    const std::string cut = module.substr(0, module.find("\"# c") + 7);
    EXPECT_EQ(PortableTextOf(cut, form, 4),
              "/* XPM */\nstatic char *b[] = {\n\"3 2 3 1\",\n\". c #000000\",\n\"# c #f");
}

// The keys: 92 characters, each once, none that ends, escapes or begins a
// trigraph in C; the module's 64 first.
TEST(KeyAlphabet, HoldsNinetyTwoCharactersAStringCarries) {
    const std::string alphabet = kKeyAlphabet;
    ASSERT_EQ(alphabet.size(), kKeyAlphabetSize);
    EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), kKeyAlphabetSize);
    EXPECT_EQ(alphabet.find_first_of("\"\\?"), std::string::npos);
    for (char c : alphabet) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
    EXPECT_EQ(alphabet.substr(0, 64),
              ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    EXPECT_EQ(KeyLength(92), 1u);
    EXPECT_EQ(KeyLength(93), 2u);
    EXPECT_EQ(KeyLength(92 * 92), 2u);
    EXPECT_EQ(KeyLength(92 * 92 + 1), 3u);
    EXPECT_EQ(KeyLength((1u << 24) + 1), 4u);
}

}  // namespace
