// Saved with WriteXpm and read back with ReadXpm through the kernel's own
// row callbacks and in-memory files: rows and palette must come back as
// they went in, for invented bitmaps and for a set of real icons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "runtime/settings.h"
#include "tests/support/test_support.h"
#include "xpm_read/loader.h"
#include "xpm_read/probe.h"
#include "xpm_write/writer.h"

namespace {

// Small deterministic generator, so a failure can be reproduced.
struct Lcg {
    // The seed given at construction fully decides the sequence, so a test that starts from the
    // same number sees the same bytes on each run.
    uint32_t state;
    uint8_t Next() {
        // The multiplication wraps at 32 bits, which serves as the modulus. The result is the top
        // byte because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

class RoundTripTest : public ::testing::Test {
   protected:
    void SetUp() override {
        fs_ = KrnMemFsCreate();
        KrnInitSettings(&host_);
        KrnMemFsInstall(fs_, &host_);
        // This comes after the in-memory hooks are put into host_, so the settings being synced
        // already name them.
        SyncThreadSettings(&host_);
    }
    void TearDown() override {
        // A reader, writer or probe that leaves a handle open fails the test here. The count is
        // taken before the file system is destroyed, and with EXPECT so that the destruction still
        // happens on failure.
        EXPECT_EQ(KrnMemFsOpenHandles(fs_), 0);
        KrnMemFsDestroy(fs_);
    }

    int32_t Save(BitmapRecord* bitmap, const char* name) {
        SaveRequest request{};
        KrnBuildSaveRequest(&request, name, bitmap, &host_);
        return WriteXpm(&request);
    }

    // Returns false both for a file that cannot be opened and for a header that is refused. The
    // handle is closed before the outcome is looked at, so a refused header does not upset the
    // handle count in TearDown.
    bool Probe(const char* name, XpmHeader* header) {
        int32_t handle = KrnMemFsOpenHandle(fs_, name);
        if (handle == -1) return false;
        int ok = ProbeXpmHeader(handle, header);
        KrnMemFsCloseHandle(fs_, handle);
        return ok == 1;
    }

    // Probes the file as a host would, then loads it into a fresh bitmap.
    Bitmap Load(const char* name, int32_t* result) {
        // Callers check two things: a null bitmap means that probing or creation failed and
        // ReadXpm never ran, while a bitmap that is not null still needs *result checked, since it
        // is returned after a failed load too.
        XpmHeader header{};
        *result = 0;
        if (!Probe(name, &header)) return nullptr;
        // The last argument asks for row order 1, top row first. ExpectSameImage depends on it
        // when it reads the loaded rows without turning them over.
        Bitmap bitmap(KrnBitmapCreate(static_cast<uint32_t>(header.width), header.height,
                                      static_cast<uint32_t>(header.bitsPerPixel), 1));
        if (!bitmap) return nullptr;
        LoadRequest request{};
        KrnBuildLoadRequest(&request, name, bitmap.get(), &host_);
        *result = ReadXpm(&request);
        return bitmap;
    }

    // A missing file gives an empty string, which suits its use as the text of a failure message.
    std::string Text(const char* name) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!KrnMemFsGet(fs_, name, &data, &size)) return {};
        return std::string(reinterpret_cast<const char*>(data), size);
    }

    KrnMemFs* fs_ = nullptr;
    ThreadSettings host_{};
};

// Rows of `loaded` (top row first) against `original`, whose row order
// decides which of its rows is on top; palettes entry by entry (blue, green,
// red; the fourth byte is not carried).
void ExpectSameImage(BitmapRecord* original, BitmapRecord* loaded) {
    // An ASSERT in a helper leaves only the helper. The calling test carries on, so a loop over
    // many images still compares the ones that follow.
    ASSERT_EQ(loaded->width, original->width);
    ASSERT_EQ(loaded->height, original->height);
    ASSERT_EQ(loaded->bitsPerPixel, original->bitsPerPixel);
    const uint32_t rowBytes = KrnBitmapRowBytes(original);
    const int32_t height = original->height;
    for (int32_t y = 0; y < height; ++y) {
        // With height 3 and row order 0, y = 0 is compared with stored row 2 and y = 2 with stored
        // row 0. Row order 1 uses y as it stands.
        const int32_t from = original->rowOrder == 1 ? y : height - 1 - y;
        ASSERT_EQ(std::memcmp(KrnBitmapRow(loaded, y), KrnBitmapRow(original, from), rowBytes), 0)
            << "row " << y;
    }
    // The 16, 24 and 32 bit images in these tests are given no palette, so their rows are all
    // there is to compare.
    if (original->bitsPerPixel != 8) return;
    uint32_t originalCount = 0, loadedCount = 0;
    const uint8_t* a = KrnBitmapPalette(original, &originalCount);
    const uint8_t* b = KrnBitmapPalette(loaded, &loadedCount);
    ASSERT_EQ(originalCount, original->colorCount);
    ASSERT_EQ(loadedCount, originalCount);
    for (uint32_t i = 0; i < originalCount; ++i)
        ASSERT_TRUE(std::equal(a + 4 * i, a + 4 * i + 3, b + 4 * i)) << "palette entry " << i;
}

// Every colour count from 1 to 256, with every index in use.
TEST_F(RoundTripTest, PaletteBitmapsOfEveryColourCount) {
    Lcg random{12345};
    for (uint32_t n = 1; n <= 256; ++n) {
        SCOPED_TRACE("colour count " + std::to_string(n));
        // Three pixels more than there are colours: row 0 runs through 0 to n - 1 and starts
        // again. For n = 4 the width is 7, row 0 is 0 1 2 3 0 1 2 and row 2 is the falling run 3 2
        // 1 0 3 2 1.
        const uint32_t width = n + 3;
        // Even counts are stored top row first and odd counts the other way up, so both row orders
        // are met along the way.
        Bitmap original(KrnBitmapCreate(width, 3, 8, n % 2 == 0 ? 1 : 0));
        for (uint32_t x = 0; x < width; ++x) {
            KrnBitmapRow(original.get(), 0)[x] = static_cast<uint8_t>(x % n);
            KrnBitmapRow(original.get(), 1)[x] = static_cast<uint8_t>((x * 37 + 11) % n);
            KrnBitmapRow(original.get(), 2)[x] = static_cast<uint8_t>(n - 1 - x % n);
        }
        std::vector<uint8_t> palette(4 * n, 0);
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) palette[4 * i + k] = random.Next();
        KrnBitmapSetPalette(original.get(), palette.data(), n);

        ASSERT_EQ(Save(original.get(), "palette.xpm"), FLT_SUCCESS);
        int32_t result = 0;
        Bitmap loaded = Load("palette.xpm", &result);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(result, FLT_SUCCESS) << Text("palette.xpm");
        ExpectSameImage(original.get(), loaded.get());
    }
}

class RoundTripDeepTest : public RoundTripTest,
                          public ::testing::WithParamInterface<std::pair<uint32_t, int32_t>> {};

// Every byte value in every byte position of a pixel.
TEST_P(RoundTripDeepTest, ByteCodeLayout) {
    const auto [bitsPerPixel, rowOrder] = GetParam();
    // Seeding with the depth gives each depth its own repeatable bytes.
    Lcg random{bitsPerPixel};
    Bitmap original(KrnBitmapCreate(300, 5, bitsPerPixel, rowOrder));
    const uint32_t rowBytes = KrnBitmapRowBytes(original.get());
    for (int32_t y = 0; y < 5; ++y) {
        uint8_t* row = KrnBitmapRow(original.get(), y);
        // Row 0 sets all bytes of a pixel to the pixel's number: at 24 bits, bytes 600 to 602 are
        // all 200. The width of 300 passes 256, so each byte position sees all values before
        // pixels 256 to 299 wrap to 0 to 43. The other rows mix the bytes, which would show two
        // positions being swapped.
        for (uint32_t i = 0; i < rowBytes; ++i)
            row[i] = y == 0 ? static_cast<uint8_t>(i / (bitsPerPixel / 8)) : random.Next();
    }
    ASSERT_EQ(Save(original.get(), "deep.xpm"), FLT_SUCCESS);
    int32_t result = 0;
    Bitmap loaded = Load("deep.xpm", &result);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(result, FLT_SUCCESS);
    ExpectSameImage(original.get(), loaded.get());
}

// Each pair is bits per pixel and row order; 24 bits is run in both orders.
INSTANTIATE_TEST_SUITE_P(Depths, RoundTripDeepTest,
                         ::testing::Values(std::make_pair(16u, 1), std::make_pair(24u, 1),
                                           std::make_pair(32u, 1), std::make_pair(24u, 0)));

// Real icons: loaded, saved, loaded again. The second load must give what
// the first gave.
TEST_F(RoundTripTest, FvwmIcons) {
    const std::filesystem::path folder = "/usr/share/pixmaps/fvwm";
    std::error_code error;
    // The overload with an error code does not throw, so a machine without the icons skips the
    // test instead of failing it.
    if (!std::filesystem::is_directory(folder, error)) GTEST_SKIP() << "fvwm-icons not installed";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".xpm") files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the first failing icon the same on each run.
    std::sort(files.begin(), files.end());
    // Without a lower bound, an empty or unreadable folder would let the loop below pass without
    // testing anything.
    ASSERT_GT(files.size(), 100u);

    for (const auto& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        KrnMemFsPut(fs_, "in.xpm", bytes.data(), static_cast<uint32_t>(bytes.size()));

        int32_t result = 0;
        Bitmap first = Load("in.xpm", &result);
        ASSERT_TRUE(first);
        ASSERT_EQ(result, FLT_SUCCESS);
        ASSERT_EQ(Save(first.get(), "out.xpm"), FLT_SUCCESS);
        Bitmap second = Load("out.xpm", &result);
        ASSERT_TRUE(second);
        ASSERT_EQ(result, FLT_SUCCESS);
        // The reference is the first load, not the icon's text, because the writer may spell the
        // same image differently.
        ExpectSameImage(first.get(), second.get());
    }
}

}  // namespace
