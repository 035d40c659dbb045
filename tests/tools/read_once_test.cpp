// Each XPM input is opened and read once: the guess of its kind, the
// module's probe and its load share one open file and the bytes already
// read, for info and for convert to PNG and to XPM, whatever the file's
// size against the input's buffer.
#include <gtest/gtest.h>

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

}  // namespace
