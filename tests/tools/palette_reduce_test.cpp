// The reduction to a palette in process: large real icons come out with
// every colour line the palette allows, each one used, close to their
// source; and libimagequant's path for pictures above 4,194,304 pixels
// frees what it takes (under ASan, LeakSanitizer is asked after a few
// reductions of such a picture).
#include "tools/filter/palette_reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/codecs/image_file.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

RgbImage DecodeFile(const std::string& path) {
    const std::string text = ReadText(HostPath(path));
    RgbImage image;
    bool alpha = false;
    std::string error;
    EXPECT_TRUE(
        DecodeImage(std::vector<uint8_t>(text.begin(), text.end()), 0, &image, &alpha, &error))
        << path << ": " << error;
    ExpandIndexed(&image);
    return image;
}

struct Check {
    double psnr = 0;      // of the visible pixels (alpha 128 and up)
    uint32_t used = 0;    // opaque entries some visible pixel takes
    bool ordered = true;  // opaque entries distinct and in colour order
};

// The reduced picture against its source.
Check Compare(const RgbImage& source, const RgbImage& reduced, int noneIndex) {
    Check c;
    const size_t n = static_cast<size_t>(source.width) * source.height;
    std::vector<bool> used(reduced.palette.size() / 4, false);
    double sum = 0;
    size_t samples = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = &source.pixels[i * source.channels];
        const uint8_t index = reduced.pixels[i];
        if (source.channels == 4 && s[3] < kDefaultAlphaThreshold) {
            EXPECT_EQ(index, noneIndex) << "pixel " << i;
            continue;
        }
        used[index] = true;
        for (int k = 0; k < 3; ++k) {
            const double d = double(s[k]) - reduced.palette[index * 4 + k];
            sum += d * d;
        }
        samples += 3;
    }
    c.psnr = sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / samples));
    uint32_t last = 0;
    for (size_t k = 0; k < used.size(); ++k) {
        if (static_cast<int>(k) == noneIndex) continue;
        c.used += used[k] ? 1 : 0;
        const uint8_t* e = &reduced.palette[k * 4];
        const uint32_t colour = static_cast<uint32_t>(e[0] << 16 | e[1] << 8 | e[2]) + 1;
        if (colour <= last) c.ordered = false;
        last = colour;
    }
    return c;
}

// Real icons nobody here drew, with more colours than a palette holds:
// libimagequant at its fastest left Adwaita's application-x-addon at 121
// lines and 52.6 dB (a few colours cover most pixels, and its histogram
// lost a bit a channel).
TEST(PaletteReduce, LargeIconsUseEveryColourTheyMay) {
    struct Case {
        const char* path;
        uint32_t colours;
        double minPsnr;
    } cases[] = {
        {"/usr/share/icons/Adwaita/512x512/mimetypes/application-x-addon.png", 256, 72.0},
        {"/usr/share/icons/Adwaita/512x512/mimetypes/application-x-addon.png", 16, 50.0},
        {"/usr/share/icons/Adwaita/256x256/places/user-trash.png", 256, 60.0},
        {"/usr/share/icons/Adwaita/512x512/devices/input-tablet.png", 256, 75.0},
        {"/usr/share/icons/Adwaita/512x512/devices/input-tablet.png", 64, 55.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.colours));
        const RgbImage source = DecodeFile(c.path);
        ASSERT_EQ(source.channels, 4u);
        RgbImage image = source;
        PaletteOptions options;
        options.colours = c.colours;
        PaletteOutcome outcome;
        std::string error;
        ASSERT_TRUE(MakePalette(&image, options, &outcome, &error)) << error;
        ASSERT_TRUE(outcome.reduced);
        EXPECT_EQ(outcome.noneIndex, 0);
        EXPECT_EQ(outcome.paletteColours, c.colours - 1);
        EXPECT_EQ(image.palette.size(), c.colours * 4);
        const Check check = Compare(source, image, outcome.noneIndex);
        EXPECT_EQ(check.used, c.colours - 1);
        EXPECT_TRUE(check.ordered);
        EXPECT_GE(check.psnr, c.minPsnr);
    }
}

// A picture above 4,194,304 pixels takes libimagequant's low-memory path,
// which allocated its row of converted pixels again at every pass over the
// picture (2100 pixels wide: 33,616 bytes each time) and freed only the
// last. The build patches it (cmake/patches); without the patch two
// reductions leave six such blocks, more than LeakSanitizer's conservative
// scan can all miss (it found three or four; valgrind's stage sees them
// too).
TEST(PaletteReduce, APictureAboveFourMegapixelsLeavesNoMemoryBehind) {
    RgbImage source;
    source.width = source.height = 2100;
    source.channels = 3;
    source.pixels.resize(size_t(2100) * 2100 * 3);
    for (uint32_t y = 0; y < 2100; ++y) {
        for (uint32_t x = 0; x < 2100; ++x) {
            uint8_t* p = &source.pixels[(size_t(y) * 2100 + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / 2099);
            p[1] = static_cast<uint8_t>(y * 255 / 2099);
            p[2] = static_cast<uint8_t>((x + y) * 255 / 4198);
        }
    }
    for (int run = 0; run < 2; ++run) {
        RgbImage image = source;
        PaletteOutcome outcome;
        std::string error;
        ASSERT_TRUE(MakePalette(&image, PaletteOptions(), &outcome, &error)) << error;
        EXPECT_TRUE(outcome.reduced);
        EXPECT_EQ(outcome.paletteColours, 256u);
        if (run == 0) {
            EXPECT_GE(Compare(source, image, -1).psnr, 35.0);
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unfreed blocks";
#endif
}

}  // namespace
