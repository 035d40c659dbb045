// The tool's probe and load in process. Each XPM input is opened and read
// once: the guess of its kind, the module's probe and its load share one
// open file and the bytes already read, for info and for convert to PNG
// and to XPM, whatever the file's size against the input's buffer. And a
// module whose probe does not check the loader's limits gets the verdict
// this one gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/filter/convert.h"
#include "tools/filter/file_format.h"
#include "tools/filter/filter_host.h"
#include "tools/io/input_file.h"

namespace {

// A two-colour palette XPM of width x height, one character per pixel.
std::string PaletteXpm(int width, int height) {
    std::string text = "/* XPM */\nstatic char *p[] = {\n\"" + std::to_string(width) + " " +
                       std::to_string(height) + " 2 1\",\n\"a c red\",\n\"b c blue\",\n";
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<size_t>(width), 'a');
        for (int x = y % 2; x < width; x += 2) row[static_cast<size_t>(x)] = 'b';
        text += "\"" + row + (y + 1 < height ? "\",\n" : "\"\n");
    }
    return text + "};\n";
}

struct Module {
    KrnFilter filter = {};
    ThreadSettings settings;
    Module() {
        std::string error;
        EXPECT_TRUE(LoadModule(XPM_MODULE_PATH, &filter, &error)) << error;
        KrnInitSettings(&settings);
    }
    ~Module() { KrnUnloadFilter(&filter); }
};

TEST(ReadOnce, InfoAndConvertOpenAndReadEachXpmOnce) {
    const auto dir = MakeScratchFolder("xpmtool-read-once");
    Module module;
    ASSERT_NE(module.filter.module, nullptr);
    struct Case {
        int width, height;  // the input's buffer is 64 KB: within it, past it, far past it
    } cases[] = {{16, 16}, {300, 300}, {700, 700}};
    for (const Case& c : cases) {
        const std::string xpm = (dir / "in.xpm").string();
        const std::string text = PaletteXpm(c.width, c.height);
        WriteText(xpm, text);
        for (const char* how : {"info", "png", "xpm"}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + how);
            InputFile in(xpm);
            if (std::string(how) == "info") {
                // As info reads a file.
                std::vector<uint8_t> head;
                InputGuess guess;
                std::string error;
                ASSERT_TRUE(ReadAndGuess(&in, &head, &guess, &error)) << error;
                XpmInfo info;
                ASSERT_TRUE(VerifyXpm(module.filter, &module.settings, &in, &info, &error))
                    << error;
                EXPECT_EQ(info.width, c.width);
                EXPECT_EQ(info.height, c.height);
            } else {
                const bool toPng = std::string(how) == "png";
                std::vector<ConvertTarget> targets(1);
                targets[0].output = (dir / (toPng ? "out.png" : "out.xpm")).string();
                ConvertInput(module.filter, &module.settings, &in, &targets,
                             toPng ? ImageFormat::Png : ImageFormat::Xpm, ConvertOptions());
                ASSERT_TRUE(targets[0].ok) << targets[0].failure.text;
                EXPECT_EQ(targets[0].stats.bytesRead, text.size());
            }
            EXPECT_EQ(in.opens, 1u);
            EXPECT_EQ(in.bytesRead, text.size());
            // Closed at the end: an output may replace it.
            EXPECT_LT(in.fd, 0);
        }
    }
    RemoveScratchFolder(dir);
}

// The module's probe, with the checks of an older one: a line the real
// probe refuses is read again, and only a colour count or characters per
// pixel of 0 is "not XPM"; the sides and the limits pass.
int32_t(FLT_STDCALL* gRealInfo)(InfoRequest*) = nullptr;

extern "C" int32_t FLT_STDCALL LaxInfo(InfoRequest* request) {
    const int32_t result = gRealInfo(request);
    if (result != FLT_ERR_INVALID_PARAMETER && result != FLT_ERR_BITS_PER_PIXEL) return result;
    const ThreadSettings* s = request->settings;
    const int32_t h = request->fileHandle;
    s->seekHook(h, 0, FLT_SEEK_SET, s->seekUserData);
    std::string line;
    bool inside = false;
    char c;
    while (s->readHook(h, &c, 1, s->readUserData) == 1) {
        if (c == '"' && inside) break;
        if (inside) line += c;
        inside |= c == '"';
    }
    int32_t width = 0, height = 0, cpp = 0;
    unsigned long colours = 0;
    std::sscanf(line.c_str(), "%d%d%lu%d", &width, &height, &colours, &cpp);
    if (colours == 0 || cpp == 0) return FLT_ERR_NOT_XPM;
    FileInfoRecord* info = request->fileInfo;
    info->format = FILE_FORMAT_XPM;
    info->width = width;
    info->height = height;
    info->bitsPerPixel = colours <= 256         ? 8
                         : colours <= 65535     ? 16
                         : colours < 0x7FFFFFFF ? 24
                                                : 32;
    info->imageSize = 0;
    return FLT_SUCCESS;
}

TEST(LaxProbe, GetsTheVerdictOfTheModulesOwn) {
    const auto dir = MakeScratchFolder("xpmtool-lax-probe");
    Module strict;
    ASSERT_NE(strict.filter.module, nullptr);
    gRealInfo = strict.filter.info;
    KrnFilter lax = strict.filter;
    lax.info = LaxInfo;
    const std::string side = std::to_string(FLT_MAX_SIDE + 1);
    const std::string colours = std::to_string(FLT_MAX_COLORS + 1u);
    struct Case {
        const char* values;
        int code;  // 0: the file loads
    } cases[] = {
        {"2 2 2 1", 0},
        {"0 2 2 1", FLT_ERR_INVALID_PARAMETER},
        {"-4 2 2 1", FLT_ERR_INVALID_PARAMETER},
        {"40000 2 2 1", FLT_ERR_INVALID_PARAMETER},
        {"2 40000 2 1", FLT_ERR_INVALID_PARAMETER},
        {"2 2 0 1", FLT_ERR_BITS_PER_PIXEL},
        {"2 2 2 0", FLT_ERR_BITS_PER_PIXEL},
        {"2 2 2 -1", FLT_ERR_BITS_PER_PIXEL},
        {"2 2 2 8", FLT_ERR_BITS_PER_PIXEL},
        {"2 2 16777217 1", FLT_ERR_BITS_PER_PIXEL},
        {"2 2 2147483647 1", FLT_ERR_BITS_PER_PIXEL},
        {"0 2 0 1", FLT_ERR_BITS_PER_PIXEL},
        {"40000 2 2 8", FLT_ERR_INVALID_PARAMETER},
    };
    const std::string xpm = (dir / "v.xpm").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        WriteText(xpm, std::string("/* XPM */\nstatic char *v[] = {\n\"") + c.values +
                           "\",\n\"a c red\",\n\"b c blue\",\n\"ab\",\n\"ba\"\n};\n");
        std::string said[2][2];  // [strict, lax][info, load]
        for (int which = 0; which < 2; ++which) {
            const KrnFilter& filter = which == 0 ? strict.filter : lax;
            InputFile forInfo(xpm), forLoad(xpm);
            XpmInfo info;
            LoadedXpm image;
            const bool verified =
                VerifyXpm(filter, &strict.settings, &forInfo, &info, &said[which][0]);
            const bool loaded =
                LoadXpm(filter, &strict.settings, &forLoad, &image, &said[which][1]);
            EXPECT_EQ(verified, c.code == 0) << said[which][0];
            EXPECT_EQ(loaded, c.code == 0) << said[which][1];
            EXPECT_EQ(said[which][0], said[which][1]);
        }
        EXPECT_EQ(said[1][0], said[0][0]);
        if (c.code != 0) {
            EXPECT_NE(said[0][0].find("(code " + std::to_string(c.code) + ")"), std::string::npos)
                << said[0][0];
        }
    }
    RemoveScratchFolder(dir);
}

}  // namespace
