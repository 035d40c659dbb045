// KrnLoadFile and KrnLoadMemory through the built module, as a host calls
// them: None read with the loader's own colour-line code, hotspots,
// extensions and names, the limits, where a failed load stopped, one read
// of a file that another thread keeps replacing, and everything given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "platform/platform.h"
#include "tests/kernel/values_tail_cases.h"
#include "tests/support/colour_lines.h"
#include "tests/support/module_path.h"
#include "tests/support/test_support.h"

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// An image given back however the test ends.
struct Image {
    KrnXpmImage image{};
    ~Image() { KrnXpmImageFree(&image); }
    KrnXpmImage* operator->() { return &image; }
    KrnXpmImage* get() { return &image; }
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Palette entry i of the image's bitmap as red, green, blue.
std::vector<uint8_t> PaletteRgb(const KrnXpmImage& image, uint32_t i) {
    uint32_t count = 0;
    const uint8_t* palette = KrnBitmapPalette(image.bitmap, &count);
    if (palette == nullptr || i >= count) return {};
    return {palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]};
}

// Every pixel byte of the bitmap, row 0 first.
std::string Pixels(const KrnXpmImage& image) {
    std::string bytes;
    for (int32_t y = 0; y < image.bitmap->height; ++y) {
        const uint8_t* row = KrnBitmapRow(image.bitmap, y);
        bytes.append(reinterpret_cast<const char*>(row), KrnBitmapRowBytes(image.bitmap));
    }
    return bytes;
}

class XpmLoad : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        char error[512] = "";
        loaded = KrnLoadFilter(ModulePath().c_str(), &filter, error, sizeof error);
        loadError = error;
        // The module's own blocks for this thread, made at its first call,
        // stay: made here, they are not counted against the first test.
        static const char kTiny[] = "/* XPM */\n\"1 1 1 1\",\n\"a c red\",\n\"a\"\n";
        KrnXpmImage image{};
        if (loaded) KrnLoadMemory(&filter, kTiny, sizeof kTiny - 1, nullptr, nullptr, &image);
        KrnXpmImageFree(&image);
    }
    static void TearDownTestSuite() {
        if (loaded) KrnUnloadFilter(&filter);
        loaded = false;
    }
    void SetUp() override {
        ASSERT_TRUE(loaded) << ModulePath() << ": " << loadError;
        char temp[260];
        PlatformTempPath(temp, sizeof temp);
        static int serial = 0;
        folder = fs::path(temp) /
                 ("xpm_load_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
        fs::create_directories(folder);
        liveBlocks = KrnLiveAllocations();
        openHandles = KrnOpenHandles();
    }
    void TearDown() override {
        EXPECT_EQ(KrnLiveAllocations(), liveBlocks) << "the module kept kernel blocks";
        EXPECT_EQ(KrnOpenHandles(), openHandles) << "a default handle was left open";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    int32_t LoadText(const std::string& text, KrnXpmImage* image,
                     const KrnXpmLoadOptions* options = nullptr) {
        return KrnLoadMemory(&filter, text.data(), static_cast<uint32_t>(text.size()), "in.xpm",
                             options, image);
    }
    std::string Write(const char* name, const std::string& text) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static KrnFilter filter;
    static bool loaded;
    static std::string loadError;
    fs::path folder;
    int32_t liveBlocks = 0;
    int32_t openHandles = 0;
};
KrnFilter XpmLoad::filter;
bool XpmLoad::loaded = false;
std::string XpmLoad::loadError;

// The rows of the loader's own colour-line test: the kernel's None flag is
// the loader's None colour, and the line's colour is the loader's, each
// line alone and all of them in one table.
TEST_F(XpmLoad, NoneIsWhatTheLoaderReadsAsNone) {
    std::string table;
    std::string keys;
    uint32_t count = 0;
    for (const ColourLineCase& c : kColourLineCases) {
        SCOPED_TRACE(c.pairs);
        const std::string text =
            "/* XPM */\n\"1 1 1 1\",\n\"a " + std::string(c.pairs) + "\",\n\"a\"\n};\n";
        Image image;
        ASSERT_EQ(LoadText(text, image.get()), FLT_SUCCESS);
        EXPECT_EQ(PaletteRgb(image.image, 0), (std::vector<uint8_t>{c.red, c.green, c.blue}));
        EXPECT_EQ(image->none[0], c.none ? 1 : 0);
        EXPECT_EQ(image->noneCount, c.none ? 1u : 0u);
        EXPECT_EQ(image->layout, static_cast<uint32_t>(KRN_XPM_PALETTE));
        // The same line as line `count` of one table, keyed by a letter.
        const char key = static_cast<char>('A' + count++);
        table += "\"" + std::string(1, key) + " " + c.pairs + "\",\n";
        keys += key;
    }
    const std::string text = "/* XPM */\n\"" + std::to_string(count) + " 1 " +
                             std::to_string(count) + " 1\",\n" + table + "\"" + keys + "\"\n};\n";
    Image image;
    ASSERT_EQ(LoadText(text, image.get()), FLT_SUCCESS);
    uint32_t nones = 0;
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(kColourLineCases[i].pairs);
        EXPECT_EQ(image->none[i], kColourLineCases[i].none ? 1 : 0);
        nones += kColourLineCases[i].none;
    }
    EXPECT_EQ(image->noneCount, nones);
    for (uint32_t i = count; i < 256; ++i) EXPECT_EQ(image->none[i], 0) << i;
}

// What the values line chooses, and None in each layout: palette indices
// in a palette file, a count in a wide one, none in the byte-code layout.
TEST_F(XpmLoad, LayoutsAndTheirNone) {
    // A wide file: 300 lines of two-character keys, lines 7 and 250 None.
    std::string wide = "/* XPM */\nstatic char *wide_one[] = {\n\"3 2 300 2\",\n";
    auto key = [](int i) { return std::string{char('A' + i / 26 % 26), char('a' + i % 26)}; };
    for (int i = 0; i < 300; ++i) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", i % 256, 7, 9);
        wide += "\"" + key(i) + " c " + (i == 7 || i == 250 ? "None" : colour) + "\",\n";
    }
    wide += "\"" + key(7) + key(1) + key(250) + "\",\n\"" + key(299) + key(0) + key(7) + "\"\n};\n";
    Image image;
    ASSERT_EQ(LoadText(wide, image.get()), FLT_SUCCESS);
    EXPECT_EQ(image->layout, static_cast<uint32_t>(KRN_XPM_WIDE));
    EXPECT_EQ(image->colorLines, 300u);
    EXPECT_EQ(image->charsPerPixel, 2);
    EXPECT_EQ(image->bitsPerPixel, 24);
    EXPECT_EQ(image->noneCount, 2u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(image->none[i], 0) << i;
    EXPECT_STREQ(image->name, "wide_one");
    // The None pixels carry the loader's stand-in colour, blue first.
    const uint8_t* row = KrnBitmapRow(image->bitmap, 0);
    EXPECT_EQ((std::vector<uint8_t>(row, row + 3)),
              (std::vector<uint8_t>{FLT_NONE_BLUE, FLT_NONE_GREEN, FLT_NONE_RED}));
    EXPECT_EQ(image->colorTableEnd, wide.find("\"" + key(7) + key(1)) - 2);

    // The byte-code layout's grey table says no None.
    Image bytes;
    const std::string byteCode = ByteCodeFile("2 1 65535 2", {{1, 2, 3, 4}});
    ASSERT_EQ(LoadText(byteCode, bytes.get()), FLT_SUCCESS);
    EXPECT_EQ(bytes->layout, static_cast<uint32_t>(KRN_XPM_BYTE_CODE));
    EXPECT_EQ(bytes->bitsPerPixel, 16);
    EXPECT_EQ(bytes->colorLines, 65535u);
    EXPECT_EQ(bytes->noneCount, 0u);
    EXPECT_EQ(Pixels(bytes.image), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(XpmLoad, HotspotsAndExtensions) {
    for (const ValuesTailCase& c : ValuesTailCases()) {
        SCOPED_TRACE(std::string(c.values) + " / " + c.after);
        Image image;
        ASSERT_EQ(LoadText(ValuesTailFile(c), image.get()), FLT_SUCCESS);
        EXPECT_EQ(image->hasHotspot, c.hotspot ? 1 : 0);
        EXPECT_EQ(image->hotspotX, c.x);
        EXPECT_EQ(image->hotspotY, c.y);
        ASSERT_EQ(image->extensionCount, c.extensions.size());
        for (uint32_t e = 0; e < image->extensionCount; ++e) {
            const KrnXpmExtension& got = image->extensions[e];
            const std::vector<std::string>& want = c.extensions[e];
            EXPECT_EQ(got.name, want[0]);
            ASSERT_EQ(got.lineCount, want.size() - 1);
            for (uint32_t l = 0; l < got.lineCount; ++l) EXPECT_EQ(got.lines[l], want[l + 1]);
        }
    }
}

TEST_F(XpmLoad, ArrayNameAsDeclared) {
    const struct {
        const char* declaration;
        const char* name;
    } cases[] = {
        {"static char *house[] = {", "house"},
        {"static const char * const house_xpm [ ] = {", "house_xpm"},
        {"char*x[]={", "x"},
        {"static char * /* the picture */ pic2[] = {", "pic2"},
        {"/* static char *commented[] */ static char *kept[] = {", "kept"},
        {"", ""},
        {"static char *[] = {", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration);
        const std::string text = std::string("/* XPM */\n") + c.declaration +
                                 "\n\"1 1 1 1\",\n\"a c red\",\n\"a\"\n};\n";
        Image image;
        ASSERT_EQ(LoadText(text, image.get()), FLT_SUCCESS);
        EXPECT_STREQ(image->name, c.name);
    }
}

// Where a load of each prefix of a file stopped: the kernel tells the
// bytes read, whether the end was met and the rows delivered, and the end
// of the colour table tells a cut table from a cut row.
TEST_F(XpmLoad, EveryPrefixTellsWhereTheLoadStopped) {
    const std::string text =
        "/* XPM */\nstatic char *cut[] = {\n\"3 3 2 1\",\n\". c #000000\",\n\"# c None\",\n"
        "\".#.\",\n\"#.#\",\n\"..#\"\n};\n";
    const uint32_t tableEnd = static_cast<uint32_t>(text.find("\".#.\"") - 2);
    // The loader takes the last colour line as read once the input ends
    // inside its "c" pair's colour ("N" is a colour name too): so does the
    // kernel.
    const uint32_t tableRead = static_cast<uint32_t>(text.find("None") + 1);
    // Row r is delivered once its three pixels are read.
    std::vector<uint32_t> rowPixelsEnd;
    for (size_t at = text.find("\".#.\""); rowPixelsEnd.size() < 3; at = text.find('"', at + 5))
        rowPixelsEnd.push_back(static_cast<uint32_t>(at + 4));
    for (uint32_t size = 0; size <= text.size(); ++size) {
        SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
        Image image;
        const int32_t result =
            KrnLoadMemory(&filter, text.data(), size, nullptr, nullptr, image.get());
        EXPECT_EQ(image->inputBytes, size);
        uint32_t rows = 0;
        while (rows < 3 && rowPixelsEnd[rows] <= size) ++rows;
        if (result == FLT_SUCCESS) {
            EXPECT_EQ(rows, 3u);
            ASSERT_NE(image->bitmap, nullptr);
            EXPECT_EQ(Pixels(image.image), std::string("\0\1\0\1\0\1\0\0\1", 9));
            EXPECT_EQ(image->none[1], 1);
            continue;
        }
        EXPECT_EQ(image->bitmap, nullptr);
        if (image->width == 0) {
            // Refused by the probe: nothing but the size is filled.
            EXPECT_EQ(result, FLT_ERR_NOT_XPM);
            EXPECT_EQ(image->name, nullptr);
            EXPECT_STREQ(KrnLoadResultMessage(result, image.get()),
                         KrnResultMessage(kKrnInfo, result));
            continue;
        }
        ASSERT_EQ(result, FLT_ERR_LOAD_TRUNCATED);
        EXPECT_EQ(image->endOfInput, 1);
        EXPECT_EQ(image->bytesRead, size);
        EXPECT_EQ(image->rowsDelivered, static_cast<int32_t>(rows));
        EXPECT_EQ(image->colorTableEnd, size < tableRead ? 0 : size < tableEnd ? size : tableEnd);
        const bool inTable = image->colorTableEnd == 0 || image->bytesRead < image->colorTableEnd;
        EXPECT_EQ(inTable, size < tableRead);
        EXPECT_STREQ(KrnLoadResultMessage(result, image.get()), KrnResultMessage(kKrnLoad, result));
    }
}

TEST_F(XpmLoad, AMissingKeyStopsWithoutTheEnd) {
    const std::string text =
        "/* XPM */\n\"3 2 2 1\",\n\". c red\",\n\"# c blue\",\n"
        "\"...\",\n\".x#\"\n};\n";
    Image image;
    ASSERT_EQ(LoadText(text, image.get()), FLT_ERR_LOAD_TRUNCATED);
    EXPECT_EQ(image->endOfInput, 0);
    EXPECT_EQ(image->rowsDelivered, 1);
    // The loader stopped right after the unknown key.
    EXPECT_EQ(image->bytesRead, text.find('x') + 1);
}

TEST_F(XpmLoad, Limits) {
    const std::string text =
        "/* XPM */\n\"4 3 1 1\",\n\"a c red\",\n\"aaaa\",\n\"aaaa\",\n"
        "\"aaaa\"\n};\n";
    const std::string path = Write("limits.xpm", text);
    const uint32_t size = static_cast<uint32_t>(text.size());
    const struct {
        uint32_t maxPixels, maxInputBytes;
        int32_t result;
    } cases[] = {
        {11, 0, KRN_ERR_TOO_MANY_PIXELS},       {12, 0, FLT_SUCCESS},   {0, 0, FLT_SUCCESS},
        {0, size - 1, KRN_ERR_INPUT_TOO_LARGE}, {0, size, FLT_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxPixels) + " pixels, " + std::to_string(c.maxInputBytes) +
                     " bytes");
        KrnXpmLoadOptions options;
        KrnXpmLoadDefaults(&options);
        options.maxPixels = c.maxPixels;
        options.maxInputBytes = c.maxInputBytes;
        for (const bool fromFile : {true, false}) {
            Image image;
            const int32_t result = fromFile
                                       ? KrnLoadFile(&filter, path.c_str(), &options, image.get())
                                       : LoadText(text, image.get(), &options);
            EXPECT_EQ(result, c.result) << (fromFile ? "file" : "memory");
            EXPECT_EQ(image->inputBytes, size);
            EXPECT_EQ(image->bitmap != nullptr, c.result == FLT_SUCCESS);
            if (c.result == KRN_ERR_TOO_MANY_PIXELS) {
                // Refused once probed, before any bitmap: the shape is told.
                EXPECT_EQ(image->width, 4);
                EXPECT_EQ(image->height, 3);
            }
            EXPECT_NE(KrnLoadResultMessage(result, image.get()), KrnResultMessage(kKrnLoad, -1000))
                << "a text of its own";
        }
    }
}

// Hooks of a host's own that cannot seek: the reads go on to the end,
// and stop one byte past a limit.
struct StringFile {
    std::string text;
    uint32_t at = 0;
    uint32_t bytesRead = 0;
    int32_t readFailsAt = -1;  // a read at this offset fails
};
int32_t FLT_STDCALL StringOpen(const char*, int32_t, int32_t, uint32_t) { return 7; }
int32_t FLT_STDCALL StringRead(int32_t, void* buffer, uint32_t count, uint32_t user) {
    StringFile* f = reinterpret_cast<StringFile*>(static_cast<uintptr_t>(user));
    if (f->readFailsAt >= 0 && f->at >= static_cast<uint32_t>(f->readFailsAt)) return -1;
    // A few bytes a call, as a pipe hands them out.
    uint32_t n = static_cast<uint32_t>(f->text.size()) - f->at;
    if (n > count) n = count;
    if (n > 5) n = 5;
    std::memcpy(buffer, f->text.data() + f->at, n);
    f->at += n;
    f->bytesRead += n;
    return static_cast<int32_t>(n);
}
int32_t FLT_STDCALL StringWrite(int32_t, const void*, uint32_t, uint32_t) { return -1; }
int32_t FLT_STDCALL StringSeek(int32_t, int32_t, int32_t, uint32_t) { return -1; }
int32_t FLT_STDCALL StringClose(int32_t, uint32_t) { return 0; }

TEST_F(XpmLoad, AHostsHooksThatCannotSeek) {
    const std::string text = ReadWhole(XPM_SOURCE_DIR "/samples/palette-icon.xpm");
    ASSERT_FALSE(text.empty());
    const uint32_t size = static_cast<uint32_t>(text.size());
    const struct {
        uint32_t maxInputBytes;
        int32_t readFailsAt;
        int32_t result;
        uint32_t bytesRead;  // at most
    } cases[] = {
        {0, -1, FLT_SUCCESS, size},
        {size, -1, FLT_SUCCESS, size},
        {100, -1, KRN_ERR_INPUT_TOO_LARGE, 105},
        {0, 50, KRN_ERR_INPUT_READ, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxInputBytes) + " " + std::to_string(c.readFailsAt));
        StringFile file{text};
        file.readFailsAt = c.readFailsAt;
        ThreadSettings settings;
        KrnInitSettings(&settings);
        settings.hostWord1 = 0x1234;
        const KrnFileHooks hooks =
            KrnHooksWithUserData(StringOpen, StringRead, StringWrite, StringSeek, StringClose,
                                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&file)));
        KrnInstallHooks(&settings, &hooks);
        KrnXpmLoadOptions options;
        KrnXpmLoadDefaults(&options);
        options.maxInputBytes = c.maxInputBytes;
        options.settings = &settings;
        Image image;
        EXPECT_EQ(KrnLoadFile(&filter, "any name", &options, image.get()), c.result);
        EXPECT_LE(file.bytesRead, c.bytesRead);
        if (c.result == FLT_SUCCESS) {
            EXPECT_EQ(file.bytesRead, size);
            EXPECT_STREQ(image->name, "palette_icon");
            EXPECT_EQ(image->width, 16);
        }
    }
}

// One read of the file through the host's hooks, and the same image from
// the file and from memory, top-down or bottom-up.
TEST_F(XpmLoad, FileAndMemoryGiveTheSameImage) {
    for (const char* sample : {"gradient-2char.xpm", "palette-icon.xpm", "truecolor-24.xpm"}) {
        SCOPED_TRACE(sample);
        const std::string text = ReadWhole(std::string(XPM_SOURCE_DIR "/samples/") + sample);
        ASSERT_FALSE(text.empty());
        KrnMemFs* memory = KrnMemFsCreate();
        KrnMemFsPut(memory, "sample.xpm", text.data(), static_cast<uint32_t>(text.size()));
        ThreadSettings settings;
        KrnInitSettings(&settings);
        KrnMemFsInstall(memory, &settings);
        KrnXpmLoadOptions options;
        KrnXpmLoadDefaults(&options);
        options.settings = &settings;
        Image fromFile;
        ASSERT_EQ(KrnLoadFile(&filter, "sample.xpm", &options, fromFile.get()), FLT_SUCCESS);
        const KrnMemFsCounters counters = KrnMemFsGetCounters(memory);
        EXPECT_EQ(counters.opens, 1u);
        EXPECT_EQ(counters.closes, 1u);
        EXPECT_EQ(counters.bytesRead, text.size());
        KrnMemFsDestroy(memory);

        Image fromMemory;
        ASSERT_EQ(LoadText(text, fromMemory.get()), FLT_SUCCESS);
        EXPECT_EQ(Pixels(fromFile.image), Pixels(fromMemory.image));
        EXPECT_STREQ(fromFile->name, fromMemory->name);
        EXPECT_EQ(fromFile->bitmap->rowOrder, 1);
        EXPECT_EQ(fromFile->rowsDelivered, fromFile->height);
        EXPECT_EQ(fromFile->bytesRead, text.rfind('"') + 1);

        options.settings = nullptr;
        options.rowOrder = -1;
        Image bottomUp;
        ASSERT_EQ(LoadText(text, bottomUp.get(), &options), FLT_SUCCESS);
        const uint32_t rowBytes = KrnBitmapRowBytes(bottomUp->bitmap);
        EXPECT_EQ(std::memcmp(KrnBitmapRow(bottomUp->bitmap, 0),
                              KrnBitmapRow(fromMemory->bitmap, fromMemory->height - 1), rowBytes),
                  0);
    }
}

// The module keeps the hooks of its last call for the thread. After a load
// of the kernel's, a probe with no settings of its own reads through the
// host's hooks again, not through the kernel's in-memory ones of a load
// that has returned.
TEST_F(XpmLoad, TheModuleIsLeftWithTheHostsHooks) {
    const std::string text = ReadWhole(XPM_SOURCE_DIR "/samples/palette-icon.xpm");
    const std::string path = Write("after.xpm", text);
    Image image;
    ASSERT_EQ(LoadText(text, image.get()), FLT_SUCCESS);
    ThreadSettings settings;
    KrnInitSettings(&settings);
    const int32_t handle =
        settings.openHook(path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, settings.openUserData);
    ASSERT_NE(handle, -1);
    FileInfoRecord info = {};
    InfoRequest request;
    KrnBuildInfoRequest(&request, handle, &info, nullptr);
    EXPECT_EQ(filter.info(&request), FLT_SUCCESS);
    EXPECT_EQ(info.width, 16);
    settings.closeHook(handle, settings.closeUserData);
}

TEST_F(XpmLoad, RefusedCallsAndFreeing) {
    const std::string text = ReadWhole(XPM_SOURCE_DIR "/samples/palette-icon.xpm");
    KrnXpmLoadOptions options;
    KrnXpmLoadDefaults(&options);
    EXPECT_EQ(options.structSize, sizeof options);
    EXPECT_EQ(options.maxInputBytes, KRN_XPM_DEFAULT_MAX_INPUT);
    EXPECT_EQ(options.rowOrder, 1);
    KrnXpmLoadOptions small = options;
    small.structSize = sizeof options - 4;
    KrnXpmLoadOptions flagged = options;
    flagged.flags = 1;
    KrnFilter none = {};
    for (const KrnXpmLoadOptions* refused : {&small, &flagged}) {
        Image image;
        EXPECT_EQ(LoadText(text, image.get(), refused), FLT_ERR_INVALID_PARAMETER);
    }
    Image image;
    EXPECT_EQ(KrnLoadMemory(&none, text.data(), 10, nullptr, nullptr, image.get()),
              FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnLoadMemory(&filter, nullptr, 10, nullptr, nullptr, image.get()),
              FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnLoadFile(&filter, nullptr, nullptr, image.get()), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnLoadFile(&filter, "x.xpm", nullptr, nullptr), FLT_ERR_INVALID_PARAMETER);

    // A missing file.
    Image missing;
    const std::string gone = (folder / "gone.xpm").string();
    EXPECT_EQ(KrnLoadFile(&filter, gone.c_str(), nullptr, missing.get()), KRN_ERR_INPUT_READ);
    EXPECT_EQ(missing->inputBytes, 0u);
    EXPECT_STREQ(KrnLoadResultMessage(KRN_ERR_INPUT_READ, missing.get()),
                 "the file could not be opened or read");

    // Freeing a zeroed image, a freed one, and one that a refused load left
    // half filled (its name and extensions held, no bitmap).
    KrnXpmImage zeroed{};
    KrnXpmImageFree(&zeroed);
    KrnXpmImageFree(&zeroed);
    KrnXpmImageFree(nullptr);
    options.maxPixels = 1;
    KrnXpmImage half;
    ASSERT_EQ(LoadText(ValuesTailFile(ValuesTailCases()[3]), &half, &options),
              KRN_ERR_TOO_MANY_PIXELS);
    EXPECT_EQ(half.extensionCount, 2u);
    KrnXpmImageFree(&half);
    EXPECT_EQ(half.name, nullptr);
    EXPECT_EQ(half.extensions, nullptr);
    EXPECT_EQ(half.width, 0);
    KrnXpmImageFree(&half);
}

// Another thread keeps saving images of other shapes over the file through
// KrnSaveFile; each load reads one version whole, so its bitmap is always
// of the shape its record says, with that version's pixels.
TEST_F(XpmLoad, AFileReplacedWhileLoadingNeverChangesShape) {
    struct Version {
        uint32_t width;
        int32_t height;
        uint32_t bitsPerPixel;
        Bitmap bitmap;
        std::string pixels;
    };
    std::vector<Version> versions;
    for (const auto& shape : {std::vector<uint32_t>{5, 3, 8}, std::vector<uint32_t>{3, 7, 8},
                              std::vector<uint32_t>{4, 4, 24}, std::vector<uint32_t>{9, 1, 32}}) {
        Version v{shape[0],
                  static_cast<int32_t>(shape[1]),
                  shape[2],
                  Bitmap(KrnBitmapCreate(shape[0], static_cast<int32_t>(shape[1]), shape[2], 1)),
                  {}};
        if (v.bitsPerPixel == 8) {
            const uint8_t palette[] = {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0};
            KrnBitmapSetPalette(v.bitmap.get(), palette, 3);
        }
        for (int32_t y = 0; y < v.height; ++y) {
            uint8_t* row = KrnBitmapRow(v.bitmap.get(), y);
            for (uint32_t b = 0; b < KrnBitmapRowBytes(v.bitmap.get()); ++b)
                row[b] = static_cast<uint8_t>(v.bitsPerPixel == 8 ? (b + y) % 3 : b * 7 + y);
            v.pixels.append(reinterpret_cast<const char*>(row), KrnBitmapRowBytes(v.bitmap.get()));
        }
        versions.push_back(std::move(v));
    }
    const std::string path = (folder / "replaced.xpm").string();
    ThreadSettings settings;
    KrnInitSettings(&settings);
    // The module's own text, which keeps each version's depth (the portable
    // form writes few colours as a palette file).
    KrnXpmSaveOptions moduleText;
    KrnXpmSaveDefaults(&moduleText);
    moduleText.flags = KRN_SAVE_MODULE_TEXT;
    {
        SaveRequest request;
        KrnBuildSaveRequest(&request, "replaced.xpm", versions[0].bitmap.get(), &settings);
        ASSERT_EQ(KrnSaveFileWith(&filter, &request, path.c_str(), &moduleText), FLT_SUCCESS);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        ThreadSettings own;
        KrnInitSettings(&own);
        for (size_t i = 1; !stop.load(); ++i) {
            SaveRequest request;
            KrnBuildSaveRequest(&request, "replaced.xpm",
                                versions[i % versions.size()].bitmap.get(), &own);
            if (KrnSaveFileWith(&filter, &request, path.c_str(), &moduleText) == FLT_SUCCESS)
                ++saves;
        }
    });
    // Loads go on until the saver has replaced the file often enough (a
    // busy machine may start it late), within a bound that ends the test.
#if defined(_WIN32)
    // A rename waits while the file is open for reading: the loads pause
    // now and then to let the saves through.
    const int minLoads = 300, minSaves = 20, maxLoads = 20000;
#else
    const bool quick = std::getenv("XPM_QUICK") != nullptr;
    const int minLoads = quick ? 60 : 600, minSaves = quick ? 10 : 100, maxLoads = 200000;
#endif
    int loads = 0, succeeded = 0, wrong = 0, failed = 0;
    for (; loads < maxLoads && (loads < minLoads || saves.load() < minSaves); ++loads) {
#if defined(_WIN32)
        if (loads % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
        Image image;
        const int32_t result = KrnLoadFile(&filter, path.c_str(), nullptr, image.get());
        if (result != FLT_SUCCESS) {
            ++failed;
            continue;
        }
        ++succeeded;
        const BitmapRecord* b = image->bitmap;
        bool matched = false;
        for (const Version& v : versions)
            if (static_cast<int32_t>(b->width) == image->width && b->height == image->height &&
                static_cast<int32_t>(b->bitsPerPixel) == image->bitsPerPixel &&
                v.width == b->width && v.height == b->height && v.bitsPerPixel == b->bitsPerPixel &&
                Pixels(image.image) == v.pixels && KrnBitmapRowsStored(b) == b->height)
                matched = true;
        wrong += !matched;
    }
    stop = true;
    saver.join();
    EXPECT_EQ(wrong, 0) << "bitmaps of another shape or content than their record";
    EXPECT_GE(saves.load(), minSaves);
#if defined(_WIN32)
    // A rename onto a file that is open for reading can fail there, and an
    // open can meet the rename: such loads fail whole.
    EXPECT_GT(succeeded, 0);
#else
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(succeeded, loads);
#endif
}

}  // namespace
