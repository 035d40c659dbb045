// The kernel's portable saves as other programs read them: a table of
// bitmaps (fvwm icons as loaded, and as 24- and 32-bit bitmaps; deep ones
// of many colours; palettes with several None indices and of 65 to 92
// colours) saved by KrnSaveFile's default, read by libXpm (in process),
// GraphicsMagick, ImageMagick, GdkPixbuf, netpbm's xpmtoppm and, for one
// character a pixel, Pillow, every pixel exact; the same bytes from the
// three ways out, and the module reading them back. Then the hotspot and
// extensions as libXpm reports them, the module's own text on request,
// the options refused, the rows of a host that changes them between the
// two readings, and the hooks the module keeps after a save.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/xpm_save/save_support.h"

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <process.h>
#define getpid _getpid
#endif

#if defined(XPM_SAVE_TEST_LIBXPM)
#include <strings.h>
// Last: the X headers define macros such as None and Bool.
#include <X11/xpm.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char kIcons[] = "/usr/share/pixmaps/fvwm/";

std::string IconPath(const std::string& name) {
#if defined(_WIN32)
    return "Z:" + std::string(kIcons) + name;
#else
    return kIcons + name;
#endif
}

// The quoted strings of an XPM text, outside its comments.
std::vector<std::string> Strings(const std::string& text) {
    std::vector<std::string> strings;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "/*") == 0) {
            at = text.find("*/", at + 2);
            if (at == std::string::npos) break;
            ++at;
        } else if (text[at] == '"') {
            const size_t end = text.find('"', at + 1);
            if (end == std::string::npos) break;
            strings.push_back(text.substr(at + 1, end - at - 1));
            at = end;
        }
    }
    return strings;
}

// Which colour lines of a file say None (its palette indices, as loaded).
std::vector<uint8_t> NoneLines(const std::string& text) {
    const std::vector<std::string> strings = Strings(text);
    unsigned w = 0, h = 0, colours = 0, chars = 0;
    std::sscanf(strings.at(0).c_str(), "%u %u %u %u", &w, &h, &colours, &chars);
    std::vector<uint8_t> none(256, 0);
    for (unsigned i = 0; i < colours && i < 256 && i + 1 < strings.size(); ++i) {
        std::string words = strings[i + 1].substr(chars);
        for (char& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        none[i] = words.find("c none") != std::string::npos ? 1 : 0;
    }
    return none;
}

// Probe and load through the module and the default hooks.
Bitmap Load(const std::string& path, int32_t* result = nullptr) {
    const KrnFilter* filter = SaveFilter();
    ThreadSettings settings;
    KrnInitSettings(&settings);
    const int32_t handle = krnDefaultOpen(path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, 0);
    if (handle == -1) return nullptr;
    FileInfoRecord info = {};
    InfoRequest probe;
    KrnBuildInfoRequest(&probe, handle, &info, &settings);
    int32_t got = filter->info(&probe);
    krnDefaultClose(handle, 0);
    Bitmap bitmap;
    if (got == FLT_SUCCESS) {
        bitmap.reset(KrnBitmapCreate(static_cast<uint32_t>(info.width), info.height,
                                     static_cast<uint32_t>(info.bitsPerPixel), 1));
        LoadRequest load;
        KrnBuildLoadRequest(&load, path.c_str(), bitmap.get(), &settings);
        got = filter->load(&load);
        if (got != FLT_SUCCESS) bitmap.reset();
    }
    if (result != nullptr) *result = got;
    return bitmap;
}

uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// What the bitmap shows, as RGBA rows top first: alpha 0 where a reader
// must see no colour (its RGB then 0), 255 elsewhere.
std::vector<uint8_t> Shown(BitmapRecord* bitmap, const std::vector<uint8_t>& none) {
    const uint32_t bpp = bitmap->bitsPerPixel;
    uint32_t count = 0;
    const uint8_t* palette = KrnBitmapPalette(bitmap, &count);
    bool alpha = false;
    for (int32_t y = 0; bpp == 32 && y < bitmap->height; ++y)
        for (uint32_t x = 0; x < bitmap->width; ++x)
            alpha |= KrnBitmapRow(bitmap, y)[4 * x + 3] != 0;
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* row = KrnBitmapRow(bitmap, y);
        for (uint32_t x = 0; x < bitmap->width; ++x) {
            uint8_t px[4] = {0, 0, 0, 255};
            if (bpp == 8) {
                const uint32_t i = row[x] % count;
                if (!none.empty() && none[i])
                    px[3] = 0;
                else
                    px[0] = palette[4 * i + 2], px[1] = palette[4 * i + 1], px[2] = palette[4 * i];
            } else if (bpp == 16) {
                const uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
                px[0] = Expand5(v >> 10 & 31), px[1] = Expand5(v >> 5 & 31),
                px[2] = Expand5(v & 31);
            } else {
                const uint8_t* p = row + x * (bpp / 8);
                px[0] = p[2], px[1] = p[1], px[2] = p[0];
                if (bpp == 32 && alpha && p[3] < 128) px[0] = px[1] = px[2] = px[3] = 0;
            }
            rgba.insert(rgba.end(), px, px + 4);
        }
    }
    return rgba;
}

// The colours a deep bitmap shows, all of its None one.
uint32_t Distinct(BitmapRecord* bitmap) {
    const std::vector<uint8_t> rgba = Shown(bitmap, {});
    std::set<uint32_t> colours;
    for (size_t i = 0; i < rgba.size(); i += 4)
        colours.insert(rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16 |
                       uint32_t{rgba[i + 3]} << 24);
    return static_cast<uint32_t>(colours.size());
}

// The loaded bitmap as 24 or 32 bits (None pixels transparent in 32).
Bitmap Deepened(BitmapRecord* palette, const std::vector<uint8_t>& none, uint32_t bpp) {
    const std::vector<uint8_t> rgba = Shown(palette, none);
    return PaintBitmap(
        palette->width, palette->height, bpp, [&](uint32_t x, int32_t y, uint8_t* p) {
            const uint8_t* s = &rgba[(static_cast<size_t>(y) * palette->width + x) * 4];
            p[0] = s[2], p[1] = s[1], p[2] = s[0];
            if (bpp == 32) p[3] = s[3];
        });
}

// A palette of `count` colours, every one distinct; pixels cycle through
// them, with some indices past the count (written modulo the count).
Bitmap Palette(uint32_t count, uint32_t width, int32_t height) {
    Bitmap bitmap = PaintBitmap(width, height, 8, [&](uint32_t x, int32_t y, uint8_t* p) {
        const uint32_t i = x + static_cast<uint32_t>(y) * width;
        *p = static_cast<uint8_t>(i % 17 == 16 ? 255 - i % 7 : (i * 7) % count);
    });
    std::vector<uint8_t> entries(4 * count);
    for (uint32_t i = 0; i < count; ++i) {
        entries[4 * i] = static_cast<uint8_t>(i);
        entries[4 * i + 1] = static_cast<uint8_t>(255 - i);
        entries[4 * i + 2] = static_cast<uint8_t>(i * 7 + 3);
    }
    KrnBitmapSetPalette(bitmap.get(), entries.data(), count);
    return bitmap;
}

std::vector<uint8_t> NoneAt(std::initializer_list<int> indices) {
    std::vector<uint8_t> none(256, 0);
    for (int i : indices) none[static_cast<size_t>(i)] = 1;
    return none;
}

struct SaveCase {
    std::string name;
    Bitmap bitmap;
    std::vector<uint8_t> none;
    uint32_t colours;  // the colour lines the file must have
    uint32_t chars;    // and its characters per pixel
};

std::vector<SaveCase> Cases() {
    std::vector<SaveCase> cases;
    // Real icons: None among 8 colours; 67 colours of one character that the
    // module writes with two; 90 of two characters; 161; 255 and a None.
    const struct {
        const char* file;
        uint32_t colours, chars;
    } icons[] = {{"mini.xterm.xpm", 0, 1},
                 {"small.lock.xpm", 67, 1},
                 {"side.fvwm2.xpm", 90, 1},
                 {"doomface.xpm", 161, 2},
                 {"banner.fvwm_red_cursive.xpm", 255, 2}};
    for (const auto& icon : icons) {
        const std::string path = IconPath(icon.file);
        Bitmap bitmap = Load(path);
        if (!bitmap) {
            ADD_FAILURE() << path << " does not load (fvwm-icons missing?)";
            continue;
        }
        const std::vector<uint8_t> none = NoneLines(ReadWhole(path));
        uint32_t count = 0;
        KrnBitmapPalette(bitmap.get(), &count);
        uint32_t noneCount = 0;
        for (uint32_t i = 0; i < count; ++i) noneCount += none[i];
        const uint32_t colours =
            icon.colours != 0 ? icon.colours : count - noneCount + (noneCount > 0);
        const std::string stem = std::string(icon.file).substr(0, std::strlen(icon.file) - 4);
        // As deep bitmaps: the colours the pixels use, None one of them.
        for (const uint32_t bpp : {24u, 32u}) {
            if (std::string(icon.file) != "doomface.xpm" &&
                std::string(icon.file) != "mini.xterm.xpm")
                continue;
            Bitmap deep = Deepened(bitmap.get(), none, bpp);
            const uint32_t used = Distinct(deep.get());
            cases.push_back({stem + "-" + std::to_string(bpp),
                             std::move(deep),
                             {},
                             used,
                             used <= 92 ? 1u : 2u});
        }
        cases.push_back({stem, std::move(bitmap), none, colours, icon.chars});
    }
    // Several None indices share one line; a count in 65 to 92 after them.
    cases.push_back({"three-none", Palette(40, 23, 11), NoneAt({0, 5, 39}), 38, 1});
    cases.push_back({"eighty", Palette(80, 30, 20), NoneAt({2, 3, 79}), 78, 1});
    cases.push_back({"ninety-two", Palette(92, 46, 10), {}, 92, 1});
    cases.push_back({"ninety-three", Palette(93, 31, 9), {}, 93, 2});
    cases.push_back({"full-none", Palette(256, 64, 16), NoneAt({1, 100, 200, 255}), 253, 2});
    // Deep bitmaps: every pixel a colour of its own.
    cases.push_back({"deep16",
                     PaintBitmap(64, 48, 16,
                                 [](uint32_t x, int32_t y, uint8_t* p) {
                                     const uint32_t v =
                                         (static_cast<uint32_t>(y) * 64 + x) * 7 % 32768;
                                     p[0] = static_cast<uint8_t>(v),
                                     p[1] = static_cast<uint8_t>(v >> 8);
                                 }),
                     {},
                     3072,
                     2});
    cases.push_back({"deep24",
                     PaintBitmap(120, 80, 24,
                                 [](uint32_t x, int32_t y, uint8_t* p) {
                                     const uint32_t v =
                                         (static_cast<uint32_t>(y) * 120 + x) * 2654435761u;
                                     p[0] = static_cast<uint8_t>(v),
                                     p[1] = static_cast<uint8_t>(v >> 8);
                                     p[2] = static_cast<uint8_t>(v >> 16);
                                 }),
                     {},
                     9600,
                     3});
    auto soft = [](uint32_t x, int32_t y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(x * 6), p[1] = static_cast<uint8_t>(y * 8);
        p[2] = static_cast<uint8_t>(x ^ static_cast<uint32_t>(y));
        p[3] = static_cast<uint8_t>((x * 7 + static_cast<uint32_t>(y) * 13) % 256);
    };
    // Alpha ramps: what is below 128 is the one None.
    Bitmap alpha = PaintBitmap(40, 30, 32, soft);
    uint32_t visible = 0;
    for (int32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) visible += KrnBitmapRow(alpha.get(), y)[4 * x + 3] >= 128;
    cases.push_back({"deep32-alpha", std::move(alpha), {}, visible + 1, 2});
    // Alpha bytes all 0: padding, an opaque picture.
    cases.push_back({"deep32-padding",
                     PaintBitmap(40, 30, 32,
                                 [&](uint32_t x, int32_t y, uint8_t* p) {
                                     soft(x, y, p);
                                     p[3] = 0;
                                 }),
                     {},
                     1200,
                     2});
    return cases;
}

class PortableSave : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string why;
        ASSERT_NE(SaveFilter(&why), nullptr) << why;
        char temp[260];
        PlatformTempPath(temp, sizeof temp);
        static int serial = 0;
        folder = fs::path(temp) /
                 ("xpm_save_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
        fs::create_directories(folder);
        // The module's blocks of this thread, made by its first call.
        Bitmap one = Palette(1, 1, 1);
        SaveToMemory(one.get(), "one.xpm", nullptr);
        live = KrnLiveAllocations();
    }
    void TearDown() override {
        EXPECT_EQ(KrnLiveAllocations(), live) << "a kernel block was left";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string PathOf(const std::string& name) const { return (folder / name).string(); }
    // KrnSaveFileWith; the file's text, empty when the save fails.
    std::string SaveFile(BitmapRecord* bitmap, const std::string& name,
                         const KrnXpmSaveOptions* options, int32_t* result = nullptr) {
        SaveRequest request;
        KrnBuildSaveRequest(&request, nullptr, bitmap, nullptr);
        const std::string path = PathOf(name);
        const int32_t got = options == nullptr
                                ? KrnSaveFile(SaveFilter(), &request, path.c_str())
                                : KrnSaveFileWith(SaveFilter(), &request, path.c_str(), options);
        if (result != nullptr) *result = got;
        return got == FLT_SUCCESS ? ReadWhole(path) : std::string();
    }

    fs::path folder;
    int32_t live = 0;
};

#if !defined(_WIN32)
// A reader's RGBA of an XPM through xpm_readers.py; empty with the reason
// when it refuses the file.
std::vector<uint8_t> ReadWith(const std::string& reader, const std::string& xpm, int* w, int* h,
                              std::string* why) {
    const std::string raw = xpm + "." + reader + ".rgba";
    const std::string cmd = "/usr/bin/python3 " XPM_SOURCE_DIR "/tests/tools/xpm_readers.py " +
                            reader + " " + xpm + " " + raw + " > " + raw + ".size 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        *why = ReadWhole(raw + ".size");
        return {};
    }
    std::sscanf(ReadWhole(raw + ".size").c_str(), "%d %d", w, h);
    const std::string bytes = ReadWhole(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
#endif

#if defined(XPM_SAVE_TEST_LIBXPM)
int Hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::vector<uint8_t> ReadWithLibXpm(const std::string& xpm, int* w, int* h, std::string* why) {
    XpmImage image;
    const int result = XpmReadFileToXpmImage(const_cast<char*>(xpm.c_str()), &image, nullptr);
    if (result != XpmSuccess) {
        *why = XpmGetErrorString(result);
        return {};
    }
    std::vector<uint8_t> table(image.ncolors * 4, 0);
    for (unsigned i = 0; i < image.ncolors; ++i) {
        const char* c = image.colorTable[i].c_color;
        if (c != nullptr && c[0] == '#' && std::strlen(c) == 7) {
            for (int k = 0; k < 3; ++k)
                table[i * 4 + k] = static_cast<uint8_t>(Hex(c[1 + 2 * k]) * 16 + Hex(c[2 + 2 * k]));
            table[i * 4 + 3] = 255;
        } else if (c == nullptr || strcasecmp(c, "None") != 0) {
            *why = std::string("colour line of another form: ") + (c ? c : "(none)");
        }
    }
    *w = static_cast<int>(image.width);
    *h = static_cast<int>(image.height);
    std::vector<uint8_t> rgba;
    for (unsigned i = 0; i < image.width * image.height; ++i) {
        const uint8_t* e = &table[image.data[i] * 4];
        rgba.insert(rgba.end(), e, e + 4);
    }
    XpmFreeXpmImage(&image);
    if (!why->empty()) return {};
    return rgba;
}
#endif

// The text other readers need: the signature and nothing else between
// comment marks, "W H N C" unpadded, N colour lines of "#rrggbb" with at
// most one None, keys of C characters.
void CheckShape(const std::string& text, const SaveCase& c) {
    EXPECT_EQ(text.compare(0, 10, "/* XPM */\n"), 0);
    std::string outside;  // the text between the strings
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '"')
            at = text.find('"', at + 1);
        else
            outside += text[at];
    }
    EXPECT_EQ(outside.find("/*", 2), std::string::npos) << "a comment past the signature";
    const std::vector<std::string> strings = Strings(text);
    ASSERT_FALSE(strings.empty());
    const std::string values = std::to_string(c.bitmap->width) + " " +
                               std::to_string(c.bitmap->height) + " " + std::to_string(c.colours) +
                               " " + std::to_string(c.chars);
    EXPECT_EQ(strings[0], values);
    ASSERT_EQ(strings.size(), 1 + c.colours + c.bitmap->height);
    std::set<std::string> keys;
    size_t noneLines = 0;
    for (uint32_t i = 1; i <= c.colours; ++i) {
        const std::string& line = strings[i];
        keys.insert(line.substr(0, c.chars));
        const std::string rest = line.substr(c.chars);
        if (rest == " c None") {
            ++noneLines;
            continue;
        }
        EXPECT_TRUE(rest.size() == 10 && rest.compare(0, 4, " c #") == 0)
            << "not #rrggbb: " << line;
    }
    EXPECT_EQ(keys.size(), c.colours) << "two lines of one key";
    EXPECT_LE(noneLines, 1u);
    for (size_t r = 1 + c.colours; r < strings.size(); ++r)
        EXPECT_EQ(strings[r].size(), c.bitmap->width * c.chars) << "row " << r;
}

TEST_F(PortableSave, EveryReaderOpensEverySaveWithItsPixels) {
    for (SaveCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        KrnXpmSaveOptions options = SaveOptions(0, c.none.empty() ? nullptr : c.none.data());
        // KrnSaveFile's default where the bitmap has no None to name.
        int32_t result = 0;
        const std::string text =
            SaveFile(c.bitmap.get(), c.name + ".xpm", c.none.empty() ? nullptr : &options, &result);
        ASSERT_EQ(result, FLT_SUCCESS);
        CheckShape(text, c);
        std::string array = c.name;
        for (char& ch : array)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        const std::string declaration = "static char *" + array + "[] = {\n";
        EXPECT_EQ(text.compare(10, declaration.size(), declaration), 0) << text.substr(0, 80);

        // The same bytes from memory and through the request's hooks.
        std::string named = c.name + ".xpm";
        EXPECT_EQ(SaveToMemory(c.bitmap.get(), named.c_str(), &options, &result), text);
        EXPECT_EQ(result, FLT_SUCCESS);
        EXPECT_EQ(SaveThroughHooks(c.bitmap.get(), named.c_str(), &options, &result), text);
        EXPECT_EQ(result, FLT_SUCCESS);

        const std::vector<uint8_t> expected = Shown(c.bitmap.get(), c.none);
        // The module reads it back: every visible pixel its colour, None
        // as the loader's #b2c0dc.
        Bitmap back = Load(PathOf(c.name + ".xpm"), &result);
        ASSERT_EQ(result, FLT_SUCCESS);
        std::vector<uint8_t> none;
        if (back->bitsPerPixel == 8) none = NoneLines(text);
        const std::vector<uint8_t> reloaded = Shown(back.get(), none);
        ASSERT_EQ(reloaded.size(), expected.size());
        size_t wrong = 0;
        for (size_t i = 0; i < expected.size(); i += 4) {
            const bool clear = expected[i + 3] == 0;
            const uint8_t noneColour[3] = {FLT_NONE_RED, FLT_NONE_GREEN, FLT_NONE_BLUE};
            if (back->bitsPerPixel == 8 ? reloaded[i + 3] != expected[i + 3]
                                        : clear && std::memcmp(&reloaded[i], noneColour, 3) != 0)
                ++wrong;
            else if (!clear && std::memcmp(&reloaded[i], &expected[i], 3) != 0)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "the module reads other pixels back";

        std::vector<std::string> readers;
#if defined(XPM_SAVE_TEST_LIBXPM)
        readers.push_back("libXpm");
#endif
#if !defined(_WIN32)
        for (const char* r : {"gm", "im", "gdk", "ppm"}) readers.push_back(r);
        if (c.chars == 1) readers.push_back("pil");
#endif
        for (const std::string& reader : readers) {
            int w = 0, h = 0;
            std::string why;
            std::vector<uint8_t> read;
#if defined(XPM_SAVE_TEST_LIBXPM)
            if (reader == "libXpm") read = ReadWithLibXpm(PathOf(c.name + ".xpm"), &w, &h, &why);
#endif
#if !defined(_WIN32)
            if (reader != "libXpm") read = ReadWith(reader, PathOf(c.name + ".xpm"), &w, &h, &why);
#endif
            ASSERT_FALSE(read.empty()) << reader << " refuses it: " << why;
            ASSERT_EQ(w, static_cast<int>(c.bitmap->width)) << reader;
            ASSERT_EQ(h, c.bitmap->height) << reader;
            ASSERT_EQ(read.size(), expected.size()) << reader;
            size_t differ = 0;
            for (size_t i = 0; i < read.size(); i += 4) {
                if (read[i + 3] != expected[i + 3])
                    ++differ;
                else if (expected[i + 3] != 0 && std::memcmp(&read[i], &expected[i], 3) != 0)
                    ++differ;
            }
            EXPECT_EQ(differ, 0u) << reader << ": pixels other than the bitmap's";
        }
    }
}

Bitmap Deep24(uint32_t width, int32_t height) {
    return PaintBitmap(width, height, 24, [](uint32_t x, int32_t y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(x * 40), p[1] = static_cast<uint8_t>(y * 30), p[2] = 99;
    });
}

#if defined(XPM_SAVE_TEST_LIBXPM)
// The hotspot and the extensions as libXpm reads them back, from a palette
// whose rows go straight on, one whose keys change, and a deep bitmap; its
// pixels stay the bitmap's, for libXpm, GraphicsMagick and the module.
TEST_F(PortableSave, LibXpmReadsTheHotspotAndTheExtensions) {
    const char* const copyright[] = {"made here", "for the tests, 100% so"};
    const KrnXpmExtension extensions[] = {{"copyright", copyright, 2}, {"empty", nullptr, 0}};
    struct {
        const char* name;
        Bitmap bitmap;
        std::vector<uint8_t> none;
    } cases[] = {{"straight", Palette(5, 9, 7), NoneAt({4})},
                 {"rekeyed", Palette(70, 9, 7), NoneAt({1, 2})},
                 {"deep", Deep24(9, 7), {}}};
    for (auto& c : cases) {
        for (const bool withExtensions : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withExtensions ? " with extensions" : ""));
            KrnXpmSaveOptions options = SaveOptions(0, c.none.empty() ? nullptr : c.none.data());
            options.hasHotspot = 1;
            options.hotspotX = 3;
            options.hotspotY = 6;
            if (withExtensions) {
                options.extensions = extensions;
                options.extensionCount = 2;
            }
            const std::string name = std::string(c.name) + ".xpm";
            int32_t result = 0;
            const std::string text = SaveFile(c.bitmap.get(), name, &options, &result);
            ASSERT_EQ(result, FLT_SUCCESS);
            EXPECT_EQ(SaveToMemory(c.bitmap.get(), name.c_str(), &options), text);

            XpmImage image;
            XpmInfo info = {};
            info.valuemask = XpmReturnExtensions;
            ASSERT_EQ(XpmReadFileToXpmImage(const_cast<char*>(PathOf(name).c_str()), &image, &info),
                      XpmSuccess)
                << text;
            EXPECT_TRUE(info.valuemask & XpmHotspot);
            EXPECT_EQ(info.x_hotspot, 3u);
            EXPECT_EQ(info.y_hotspot, 6u);
            ASSERT_EQ(info.nextensions, withExtensions ? 2u : 0u) << text;
            for (unsigned i = 0; i < info.nextensions; ++i) {
                EXPECT_STREQ(info.extensions[i].name, extensions[i].name);
                ASSERT_EQ(info.extensions[i].nlines, extensions[i].lineCount);
                for (unsigned k = 0; k < info.extensions[i].nlines; ++k)
                    EXPECT_STREQ(info.extensions[i].lines[k], extensions[i].lines[k]);
            }
            XpmFreeXpmInfo(&info);
            XpmFreeXpmImage(&image);

            const std::vector<uint8_t> expected = Shown(c.bitmap.get(), c.none);
            int w = 0, h = 0;
            std::string why;
            EXPECT_EQ(ReadWithLibXpm(PathOf(name), &w, &h, &why), expected) << why;
            EXPECT_EQ(ReadWith("gm", PathOf(name), &w, &h, &why), expected) << why;
            Bitmap back = Load(PathOf(name), &result);
            EXPECT_EQ(result, FLT_SUCCESS);
        }
    }
}
#endif

// KRN_SAVE_MODULE_TEXT: the bytes fltSave writes, by every way out, the
// byte-code layout of a deep bitmap included; the default differs.
TEST_F(PortableSave, TheModuleTextFlagGivesFltSavesBytes) {
    Bitmap palette = Palette(70, 31, 9);
    Bitmap deep = Deep24(20, 6);
    for (BitmapRecord* bitmap : {palette.get(), deep.get()}) {
        SCOPED_TRACE(bitmap->bitsPerPixel);
        int32_t result = 0;
        const std::string module = SaveThroughHooks(bitmap, "pic.xpm", nullptr, &result);
        ASSERT_EQ(result, FLT_SUCCESS);
        ASSERT_NE(module.find("/* colors */"), std::string::npos);
        const KrnXpmSaveOptions options = SaveOptions(KRN_SAVE_MODULE_TEXT);
        EXPECT_EQ(SaveThroughHooks(bitmap, "pic.xpm", &options), module);
        EXPECT_EQ(SaveToMemory(bitmap, "pic.xpm", &options), module);
        SaveRequest request;
        KrnBuildSaveRequest(&request, "pic.xpm", bitmap, nullptr);
        ASSERT_EQ(KrnSaveFileWith(SaveFilter(), &request, PathOf("pic.xpm").c_str(), &options),
                  FLT_SUCCESS);
        EXPECT_EQ(ReadWhole(PathOf("pic.xpm")), module);
        EXPECT_NE(SaveToMemory(bitmap, "pic.xpm", nullptr), module);
    }
}

// What the text cannot carry is refused before anything is written, by
// every way out: a hotspot outside the image, extension text that would
// end its string, escape, or read as the next extension, options of an
// older, smaller record; and the parameters the saves need.
TEST_F(PortableSave, OptionsTheTextCannotCarryAreRefused) {
    Bitmap bitmap = Palette(5, 9, 7);
    const char* const quote[] = {"say \"hi\""};
    const char* const backslash[] = {"C:\\icons"};
    const char* const next[] = {"XPMEXT other"};
    const char* const end[] = {"XPMENDEXT"};
    const char* const trigraph[] = {"what?\?!"};
    const char* const control[] = {"tab\there"};
    const KrnXpmExtension refused[] = {
        {"q", quote, 1},  {"b", backslash, 1},   {"n", next, 1},
        {"e", end, 1},    {"t", trigraph, 1},    {"c", control, 1},
        {"", nullptr, 0}, {nullptr, nullptr, 0}, {"lines", nullptr, 1}};
    std::vector<KrnXpmSaveOptions> cases;
    for (const KrnXpmExtension& extension : refused) {
        KrnXpmSaveOptions options = SaveOptions();
        options.extensions = &extension;
        options.extensionCount = 1;
        cases.push_back(options);
    }
    for (const int32_t x : {-1, 9}) {
        KrnXpmSaveOptions options = SaveOptions();
        options.hasHotspot = 1;
        options.hotspotX = x;
        cases.push_back(options);
    }
    KrnXpmSaveOptions older = SaveOptions();
    older.structSize = 8;
    cases.push_back(older);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        int32_t result = 0;
        EXPECT_EQ(SaveFile(bitmap.get(), "refused.xpm", &cases[i], &result), "");
        EXPECT_EQ(result, FLT_ERR_INVALID_PARAMETER);
        EXPECT_FALSE(fs::exists(PathOf("refused.xpm")));
        EXPECT_EQ(SaveToMemory(bitmap.get(), "refused.xpm", &cases[i], &result), "");
        EXPECT_EQ(result, FLT_ERR_INVALID_PARAMETER);
        EXPECT_EQ(SaveThroughHooks(bitmap.get(), "refused.xpm", &cases[i], &result), "");
        EXPECT_EQ(result, FLT_ERR_INVALID_PARAMETER);
    }
    SaveRequest request;
    KrnBuildSaveRequest(&request, "a.xpm", bitmap.get(), nullptr);
    uint8_t* data = reinterpret_cast<uint8_t*>(&request);
    uint32_t size = 1;
    EXPECT_EQ(KrnSaveMemory(SaveFilter(), &request, nullptr, &data, nullptr),
              FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(KrnSaveMemory(nullptr, &request, nullptr, &data, &size), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(KrnSaveXpm(SaveFilter(), nullptr, nullptr), FLT_ERR_INVALID_PARAMETER);
    request.fileName = nullptr;
    EXPECT_EQ(KrnSaveXpm(SaveFilter(), &request, nullptr), FLT_ERR_INVALID_PARAMETER);
    request.bitmap = nullptr;
    EXPECT_EQ(KrnSaveFile(SaveFilter(), &request, PathOf("a.xpm").c_str()),
              FLT_ERR_INVALID_PARAMETER);
}

// A host's own row callbacks for a deep save: rows asked for twice, the
// transfer begun and ended once; rows that change between the two
// readings stop the save as a failed getRow does, a failed beginRows
// stops it with its own value.
struct HostRows {
    uint8_t row[3 * 4];
    int begun = 0, ended = 0, asked = 0;
    int changeAt = -1;  // from this getRow on, another colour
    int failAt = -1;    // this getRow returns 0
    int32_t beginResult = 1;
};
HostRows* RowsOf(uint32_t word) {
    return reinterpret_cast<HostRows*>(static_cast<uintptr_t>(word));
}
int32_t FLT_STDCALL HostBegin(BitmapRecord*, uint32_t*, int32_t, uint32_t*, uint8_t** buffer,
                              int32_t, uint32_t host, uint32_t, uint32_t*) {
    HostRows* rows = RowsOf(host);
    ++rows->begun;
    *buffer = rows->row;
    return rows->beginResult;
}
int32_t FLT_STDCALL HostGetRow(BitmapRecord*, uint32_t, uint8_t* buffer, int32_t row, int32_t,
                               uint32_t, uint32_t host, uint32_t, uint32_t) {
    HostRows* rows = RowsOf(host);
    const bool changed = rows->changeAt >= 0 && rows->asked >= rows->changeAt;
    if (rows->asked++ == rows->failAt) return 0;
    for (int x = 0; x < 4; ++x) {
        buffer[3 * x] = static_cast<uint8_t>(x * 50 + (changed ? 1 : 0));
        buffer[3 * x + 1] = static_cast<uint8_t>(row * 20);
        buffer[3 * x + 2] = 7;
    }
    return 1;
}
int32_t FLT_STDCALL HostEnd(BitmapRecord*, uint32_t*, uint32_t* host, uint8_t**, uint32_t*) {
    ++RowsOf(*host)->ended;
    return 0;
}

TEST_F(PortableSave, ADeepSaveReadsTheHostsRowsTwiceInOneTransfer) {
    BitmapRecord record = {};
    record.width = 4;
    record.height = 3;
    record.bitsPerPixel = 24;
    record.rowOrder = 1;
    auto save = [&](HostRows* rows, int32_t* result) {
        SaveRequest request;
        KrnBuildSaveRequest(&request, "own.xpm", &record, nullptr);
        request.beginRows = HostBegin;
        request.getRow = HostGetRow;
        request.endRows = HostEnd;
        request.hostParam1 = request.hostParam2 =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rows));
        uint8_t* data = nullptr;
        uint32_t size = 0;
        *result = KrnSaveMemory(SaveFilter(), &request, nullptr, &data, &size);
        std::string text(reinterpret_cast<const char*>(data), size);
        KrnFreeMemory(data);
        return text;
    };
    HostRows plain;
    int32_t result = 0;
    const std::string text = save(&plain, &result);
    ASSERT_EQ(result, FLT_SUCCESS);
    EXPECT_EQ(plain.begun, 1);
    EXPECT_EQ(plain.ended, 1);
    EXPECT_EQ(plain.asked, 6);
    EXPECT_NE(text.find("\"4 3 12 1\",\n"), std::string::npos) << text;
    for (int at : {3, 5}) {
        HostRows changing;
        changing.changeAt = at;
        EXPECT_EQ(save(&changing, &result), "");
        EXPECT_EQ(result, FLT_ERR_SAVE_GET_ROW) << "change at getRow " << at;
        EXPECT_EQ(changing.ended, 1);
        HostRows failing;
        failing.failAt = at;
        save(&failing, &result);
        EXPECT_EQ(result, FLT_ERR_SAVE_GET_ROW) << "getRow " << at << " fails";
        EXPECT_EQ(failing.ended, 1);
    }
    HostRows refusing;
    refusing.beginResult = 5;
    save(&refusing, &result);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(refusing.ended, 0) << "endRows after a beginRows that failed";
}

// The kernel's own callbacks: a failed getRow gives -9 and leaves no
// file, a failed beginRows its value; every kernel block comes back (the
// fixture checks).
TEST_F(PortableSave, AFailedGetRowStopsADeepSave) {
    Bitmap deep = Deep24(5, 4);
    for (int32_t row : {0, 3}) {
        KrnFailGetRowAt(row);
        int32_t result = 0;
        EXPECT_EQ(SaveFile(deep.get(), "rows.xpm", nullptr, &result), "");
        EXPECT_EQ(result, FLT_ERR_SAVE_GET_ROW);
        KrnFailGetRowAt(-1);
    }
    KrnFailBeginRows(7);
    int32_t result = 0;
    SaveToMemory(deep.get(), "rows.xpm", nullptr, &result);
    EXPECT_EQ(result, 7);
    KrnFailBeginRows(1);
    EXPECT_FALSE(fs::exists(PathOf("rows.xpm")));
}

// The module keeps the hooks of its last request in the thread's own
// block. After a portable save through a host's hooks, a fltSave with a
// null settings pointer reaches the pass the kernel put in front of them,
// which hands the text on to the host's hooks unchanged; after a memory
// save, the memory's hooks, which then act as the default hooks.
TEST_F(PortableSave, TheHooksTheModuleKeepsAfterASaveStillWork) {
    Bitmap bitmap = Palette(70, 9, 7);
    KrnMemFs* memory = KrnMemFsCreate();
    ThreadSettings settings;
    KrnInitSettings(&settings);
    KrnMemFsInstall(memory, &settings);
    SaveRequest request;
    KrnBuildSaveRequest(&request, "portable.xpm", bitmap.get(), &settings);
    ASSERT_EQ(KrnSaveXpm(SaveFilter(), &request, nullptr), FLT_SUCCESS);
    KrnBuildSaveRequest(&request, "again.xpm", bitmap.get(), nullptr);
    ASSERT_EQ(SaveFilter()->save(&request), FLT_SUCCESS);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(KrnMemFsGet(memory, "again.xpm", &data, &size));
    const std::string module = SaveThroughHooks(bitmap.get(), "again.xpm", nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), module);
    KrnMemFsDestroy(memory);

    EXPECT_NE(SaveToMemory(bitmap.get(), "memory.xpm", nullptr), "");
    const std::string path = PathOf("after-memory.xpm");
    KrnBuildSaveRequest(&request, path.c_str(), bitmap.get(), nullptr);
    ASSERT_EQ(SaveFilter()->save(&request), FLT_SUCCESS);
    const std::string written = ReadWhole(path);
    EXPECT_EQ(written.substr(written.find("/* width")), module.substr(module.find("/* width")));
}

int32_t FLT_STDCALL FailingWrite(int32_t, const void*, uint32_t, uint32_t) { return -1; }

// Through the request's own hooks the text reaches the host's write hook,
// which is the host's to check: a hook that fails every write still gets
// 1 from the save, as from fltSave.
TEST_F(PortableSave, KrnSaveXpmLeavesTheWritesToTheHost) {
    Bitmap deep = Deep24(6, 5);
    Bitmap palette = Palette(70, 9, 7);
    for (BitmapRecord* bitmap : {deep.get(), palette.get()}) {
        int32_t result = 0;
        const KrnXpmSaveOptions defaults = SaveOptions();
        const std::string text = SaveThroughHooks(bitmap, "hooked.xpm", &defaults, &result);
        EXPECT_EQ(result, FLT_SUCCESS);
        EXPECT_EQ(text, SaveToMemory(bitmap, "hooked.xpm", nullptr));
        KrnMemFs* memory = KrnMemFsCreate();
        ThreadSettings settings;
        KrnInitSettings(&settings);
        KrnMemFsInstall(memory, &settings);
        settings.writeHook = FailingWrite;
        SaveRequest request;
        KrnBuildSaveRequest(&request, "hooked.xpm", bitmap, &settings);
        EXPECT_EQ(KrnSaveXpm(SaveFilter(), &request, nullptr), FLT_SUCCESS);
        // The request is packed: its field copied, never bound by reference.
        const ThreadSettings* const given = request.settings;
        EXPECT_EQ(given, &settings);
        KrnMemFsFailOpen(memory, true);
        EXPECT_EQ(KrnSaveXpm(SaveFilter(), &request, nullptr), FLT_ERR_SAVE_CREATE);
        KrnMemFsDestroy(memory);
    }
}

}  // namespace
