// The loader beside an independent reader (libXpm) over a real icon set:
// every pixel's colour number, and the colour of every line that has a
// "c" pair, must agree.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "color/color_spec.h"
#include "read_test_util.h"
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

// The colour a "c" pair must give. libXpm hands the pair's words joined by
// single blanks; a "#" form ends at its first blank, "none" in any case is
// the transparent colour, and a name keeps at most 39 characters.
Rgb ExpectedColor(const std::string& whole) {
    std::string spec = whole;
    if (!spec.empty() && spec[0] == '#') spec = spec.substr(0, spec.find_first_of(" \t"));
    if (spec.size() > 39) spec.resize(39);
    std::string lower = spec;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "none") return {178, 192, 220};
    ColorEntry entry;
    if (!ParseColorSpec(spec.c_str(), &entry)) return {128, 128, 128};
    return {entry.red, entry.green, entry.blue};
}

TEST(LibXpmPeer, FvwmIconsDecodeAlike) {
    const std::vector<std::string> paths = FvwmIconPaths();
    ASSERT_GT(paths.size(), 300u) << "fvwm-icons is not installed";
    ThreadSettings defaults;
    KrnInitSettings(&defaults);
    SyncThreadSettings(&defaults);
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
            EXPECT_TRUE(got == ExpectedColor(spec)) << "colour line " << i << " \"" << spec << "\"";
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
}

}  // namespace
