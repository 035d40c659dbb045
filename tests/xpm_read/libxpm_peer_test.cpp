// The loader beside an independent reader (libXpm) over a real icon set:
// every pixel's colour number, and the colour of every line that has a
// "c" pair, must agree; and over generated wide palette files (more than
// 256 colours), every pixel's colour. libXpm leaves names to the X server,
// whose colours come from X.Org's database; the table generated from it,
// which the colour-name tests hold to the database, stands in for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "color/color_spec.h"
#include "color/named_colors.h"
#include "read_test_util.h"
#include "tests/support/x11_rgb.h"
#include "xpm_read/loader.h"

// Last: the X headers define macros such as None and Bool.
#include <X11/xpm.h>

namespace {

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb& o) const {
        return red == o.red && green == o.green && blue == o.blue;
    }
};

// X11's colours the fixed table lacks, by the lookup's normal form of their
// names.
const std::map<std::string, Rgb>& X11Colours() {
    static const std::map<std::string, Rgb> colours = [] {
        std::map<std::string, Rgb> byName;
        for (const NamedColor& e : X11ColorTable)
            byName[e.name] = {e.color.red, e.color.green, e.color.blue};
        return byName;
    }();
    return colours;
}

enum class Source { kOther, kTable, kX11 };

// The colour a "c" pair must give, and where it comes from. libXpm hands
// the pair's words joined by single blanks; a "#" form ends at its first
// blank, "none" in any case is the transparent colour, and a name keeps at
// most 39 characters. A name gives the fixed table's own colour where the
// table holds it, else X11's, else red.
Rgb ExpectedColor(const std::string& whole, Source* source = nullptr) {
    if (source) *source = Source::kOther;
    std::string spec = whole;
    if (!spec.empty() && spec[0] == '#') spec = spec.substr(0, spec.find_first_of(" \t"));
    if (spec.size() > 39) spec.resize(39);
    std::string lower = spec;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "none") return {178, 192, 220};
    if (!spec.empty() && spec[0] != '#') {
        const std::string key = X11NormalForm(spec);
        for (const NamedColor& e : NamedColorTable) {
            if (X11NormalForm(e.name) != key) continue;
            if (source) *source = Source::kTable;
            return {e.color.red, e.color.green, e.color.blue};
        }
        const auto x11 = X11Colours().find(key);
        if (x11 == X11Colours().end()) return {255, 0, 0};
        if (source) *source = Source::kX11;
        return x11->second;
    }
    PaletteColor color;
    if (!ParseColorSpec(spec.c_str(), &color)) return {128, 128, 128};
    return {color.red, color.green, color.blue};
}

TEST(LibXpmPeer, FvwmIconsDecodeAlike) {
    const std::vector<std::string> paths = FvwmIconPaths();
    ASSERT_GT(paths.size(), 300u) << "fvwm-icons is not installed";
    ThreadSettings defaults;
    KrnInitSettings(&defaults);
    SyncThreadSettings(&defaults);
    std::set<std::string> withX11Names;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        XpmImage image;
        ASSERT_EQ(XpmReadFileToXpmImage(const_cast<char*>(path.c_str()), &image, nullptr),
                  XpmSuccess);

        BitmapRecord* bitmap =
            KrnBitmapCreate(image.width, static_cast<int32_t>(image.height), 8, 1);
        LoadRequest request;
        KrnBuildLoadRequest(&request, path.c_str(), bitmap, &defaults);
        ASSERT_EQ(ReadXpm(&request), FLT_SUCCESS);

        uint32_t count = 0;
        const uint8_t* palette = KrnBitmapPalette(bitmap, &count);
        ASSERT_EQ(count, image.ncolors);
        for (uint32_t i = 0; i < image.ncolors; ++i) {
            const char* spec = image.colorTable[i].c_color;
            if (!spec) continue;
            const Rgb got{palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]};
            Source source;
            EXPECT_TRUE(got == ExpectedColor(spec, &source))
                << "colour line " << i << " \"" << spec << "\"";
            if (source == Source::kX11) withX11Names.insert(path.substr(path.rfind('/') + 1));
        }
        int mismatches = 0;
        for (uint32_t y = 0; y < image.height; ++y) {
            const uint8_t* row = KrnBitmapRow(bitmap, static_cast<int32_t>(y));
            for (uint32_t x = 0; x < image.width; ++x)
                if (row[x] != image.data[y * image.width + x]) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
        KrnBitmapDestroy(bitmap);
        XpmFreeXpmImage(&image);
    }
    // The icons naming colours that only X11 defines (steelblue1, Blue4,
    // peachpuff4, LightGoldenrod1, ...): all of them were compared above.
    EXPECT_EQ(withX11Names.size(), 20u);
    EXPECT_EQ(withX11Names.count("display.xpm") + withX11Names.count("mini.destroy.xpm"), 2u);
}

// Key characters libXpm and we both read as plain text: printable, without
// the double quote, the backslash and the comment characters.
const std::string kKeyChars = [] {
    std::string chars;
    for (int c = '!'; c <= '~'; ++c)
        if (c != '"' && c != '\\' && c != '/' && c != '*') chars += static_cast<char>(c);
    return chars;
}();

// A wide palette file as writers lay one out: distinct keys, the first
// character varying fastest, mostly "#RRGGBB" with the other "#" forms,
// "None" in any case, and "m" and "s" pairs around some "c" pairs.
std::string WideFile(int32_t width, int32_t height, uint32_t colours, int32_t cpp) {
    std::mt19937 random(colours * 10u + static_cast<uint32_t>(cpp));
    std::vector<std::string> keys;
    std::string text = "/* XPM */\nstatic char *wide[] = {\n\"" + std::to_string(width) + " " +
                       std::to_string(height) + " " + std::to_string(colours) + " " +
                       std::to_string(cpp) + "\",\n";
    const uint32_t base = static_cast<uint32_t>(kKeyChars.size());
    for (uint32_t j = 0; j < colours; ++j) {
        std::string key;
        for (uint32_t k = 0, v = j; k < static_cast<uint32_t>(cpp); ++k, v /= base)
            key += kKeyChars[v % base];
        keys.push_back(key);
        const uint32_t rgb = random() & 0xFFFFFF;
        char color[40];
        switch (j % 50) {
            case 7:
                std::snprintf(color, sizeof color, "None");
                break;
            case 8:
                std::snprintf(color, sizeof color, "none");
                break;
            case 9:
                std::snprintf(color, sizeof color, "#%03x", rgb & 0xFFF);
                break;
            case 10:
                std::snprintf(color, sizeof color, "#%04x%04x%04x", rgb >> 16 << 8 | 0x11,
                              (rgb >> 8 & 255) << 8 | 0x22, (rgb & 255) << 8 | 0x33);
                break;
            default:
                std::snprintf(color, sizeof color, "#%06x", rgb);
        }
        const char* before = j % 7 == 3 ? "m white " : j % 7 == 4 ? "s sym " : "";
        // Never two pairs of one kind in a line: libXpm leaks the first.
        const char* after = j % 5 == 2 ? " g #000000" : "";
        text += "\"" + key + "\t" + before + "c " + color + after + "\",\n";
    }
    for (int32_t y = 0; y < height; ++y) {
        text += "\"";
        for (int32_t x = 0; x < width; ++x) text += keys[random() % colours];
        text += y + 1 < height ? "\",\n" : "\"\n};\n";
    }
    return text;
}

TEST(LibXpmPeer, WidePaletteFilesGiveTheSameColours) {
    ThreadSettings defaults;
    KrnInitSettings(&defaults);
    SyncThreadSettings(&defaults);
    // 70000 keys of 2 characters cannot be told apart with 90 characters.
    const struct {
        uint32_t colours;
        int32_t cpp;
    } cases[] = {{300, 2},  {300, 3},  {300, 4},   {5000, 2},
                 {5000, 3}, {5000, 4}, {70000, 3}, {70000, 4}};
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.colours) + " colours, " + std::to_string(c.cpp) +
                                 " characters per pixel";
        SCOPED_TRACE(name);
        const int32_t width = 97, height = 61;
        // The process id: runs from several trees at once share the temp folder.
        const std::string path =
            (folder / ("xpm-wide-peer-" + std::to_string(getpid()) + "-" +
                       std::to_string(c.colours) + "-" + std::to_string(c.cpp) + ".xpm"))
                .string();
        const std::string text = WideFile(width, height, c.colours, c.cpp);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
        ASSERT_EQ(std::fclose(file), 0);

        XpmImage image;
        ASSERT_EQ(XpmReadFileToXpmImage(const_cast<char*>(path.c_str()), &image, nullptr),
                  XpmSuccess);
        BitmapRecord* bitmap = KrnBitmapCreate(width, height, 24, 1);
        LoadRequest request;
        KrnBuildLoadRequest(&request, path.c_str(), bitmap, &defaults);
        EXPECT_EQ(ReadXpm(&request), FLT_SUCCESS);
        std::filesystem::remove(path);

        ASSERT_EQ(image.ncolors, c.colours);
        int mismatches = 0;
        for (int32_t y = 0; y < height && KrnBitmapRowsStored(bitmap) == height; ++y) {
            const uint8_t* row = KrnBitmapRow(bitmap, y);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t index = image.data[y * width + x];
                const Rgb want = ExpectedColor(image.colorTable[index].c_color);
                const Rgb got{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
                if (!(got == want) && ++mismatches <= 3)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": \""
                                  << image.colorTable[index].c_color << "\"";
            }
        }
        EXPECT_EQ(KrnBitmapRowsStored(bitmap), height);
        EXPECT_EQ(mismatches, 0);
        KrnBitmapDestroy(bitmap);
        XpmFreeXpmImage(&image);
    }
}

}  // namespace
