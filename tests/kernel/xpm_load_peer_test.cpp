// The kernel's load beside libXpm, an independent reader: on every fvwm
// icon the shape, the hotspot and which colour lines' "c" pairs say None;
// on the hotspot and extension cases that libXpm reads, what it gives.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/values_tail_cases.h"
#include "tests/support/module_path.h"
#include "tests/xpm_read/read_test_util.h"

// Last: the X headers define macros such as None and Bool.
#include <X11/xpm.h>

namespace {

// The module is loaded once for the suite and shared by both tests through the static filter.
// Loads pass it by pointer, so it has to stay loaded until TearDownTestSuite.
class XpmLoadPeer : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        char error[512] = "";
        loaded = KrnLoadFilter(ModulePath().c_str(), &filter, error, sizeof error);
        // Copied into a string because the buffer ends with this function, while SetUp prints the
        // text later.
        loadError = error;
    }
    static void TearDownTestSuite() {
        if (loaded) KrnUnloadFilter(&filter);
        loaded = false;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test calls through a filter
    // that did not load.
    void SetUp() override { ASSERT_TRUE(loaded) << ModulePath() << ": " << loadError; }

    static KrnFilter filter;
    static bool loaded;
    static std::string loadError;
};
KrnFilter XpmLoadPeer::filter;
bool XpmLoadPeer::loaded = false;
std::string XpmLoadPeer::loadError;

// libXpm's reading of a file, with its hotspot and extensions.
struct PeerRead {
    XpmImage image{};
    XpmInfo info{};
    int result;
    explicit PeerRead(const std::string& path) {
        // valuemask works both ways: here it asks libXpm to return extensions, and after the read
        // its bits say what the file had (XpmHotspot, XpmExtensions).
        info.valuemask = XpmReturnExtensions;
        result = XpmReadFileToXpmImage(const_cast<char*>(path.c_str()), &image, &info);
    }
    // libXpm's allocations are given back only after a successful read. Each PeerRead owns its two
    // structures, so a copy would free them twice.
    ~PeerRead() {
        if (result != XpmSuccess) return;
        XpmFreeXpmImage(&image);
        XpmFreeXpmInfo(&info);
    }
};

TEST_F(XpmLoadPeer, FvwmIconsTellHotspotsAndNoneAlike) {
    const std::vector<std::string> paths = FvwmIconPaths();
    // Without this floor an empty list would skip the loop and compare nothing.
    ASSERT_GT(paths.size(), 300u) << "fvwm-icons is not installed";
    int hotspots = 0, withNone = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        PeerRead peer(path);
        ASSERT_EQ(peer.result, XpmSuccess);
        KrnXpmImage image{};
        ASSERT_EQ(KrnLoadFile(&filter, path.c_str(), nullptr, &image), FLT_SUCCESS);
        // libXpm's sizes are unsigned. A negative width from the kernel would turn into a huge
        // value here and fail the comparison.
        EXPECT_EQ(static_cast<uint32_t>(image.width), peer.image.width);
        EXPECT_EQ(static_cast<uint32_t>(image.height), peer.image.height);
        EXPECT_EQ(image.colorLines, peer.image.ncolors);
        EXPECT_EQ(static_cast<uint32_t>(image.charsPerPixel), peer.image.cpp);
        const bool peerHotspot = (peer.info.valuemask & XpmHotspot) != 0;
        EXPECT_EQ(image.hasHotspot != 0, peerHotspot);
        if (peerHotspot) {
            ++hotspots;
            EXPECT_EQ(static_cast<uint32_t>(image.hotspotX), peer.info.x_hotspot);
            EXPECT_EQ(static_cast<uint32_t>(image.hotspotY), peer.info.y_hotspot);
        }
        EXPECT_EQ(image.extensionCount, 0u);
        // A line's "c" pair is its colour for both readers.
        uint32_t nones = 0;
        // The kernel's None flags cover 256 lines, so the index stops there even if the file has
        // more colours.
        for (uint32_t i = 0; i < peer.image.ncolors && i < 256; ++i) {
            const char* c = peer.image.colorTable[i].c_color;
            // A line with no "c" pair has a null c_color; it is neither compared nor counted in
            // nones.
            if (c == nullptr) continue;
            // Case is ignored, so "none" and "NONE" count as None too.
            const bool none = strcasecmp(c, "None") == 0;
            EXPECT_EQ(image.none[i], none ? 1 : 0) << "colour line " << i << " \"" << c << "\"";
            nones += none;
        }
        EXPECT_EQ(image.noneCount, nones);
        withNone += nones > 0;
        KrnXpmImageFree(&image);
    }
    // The set has both kinds of each.
    EXPECT_EQ(hotspots, 45);
    EXPECT_GT(withNone, 100);
}

TEST_F(XpmLoadPeer, HotspotsAndExtensionsAsLibXpmReadsThem) {
    // The process id keeps test runs side by side from writing each other's file. Every case
    // reuses this one path.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("xpm-load-peer-" + std::to_string(getpid()) + ".xpm"))
                                 .string();
    int compared = 0;
    for (const ValuesTailCase& c : ValuesTailCases()) {
        if (!c.peerReads) continue;
        SCOPED_TRACE(std::string(c.values) + " / " + c.after);
        const std::string text = ValuesTailFile(c);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        // Closing flushes the text, so both readers below find the whole case on disk.
        std::fclose(file);
        PeerRead peer(path);
        ASSERT_EQ(peer.result, XpmSuccess);
        KrnXpmImage image{};
        ASSERT_EQ(KrnLoadFile(&filter, path.c_str(), nullptr, &image), FLT_SUCCESS);
        const bool peerHotspot = (peer.info.valuemask & XpmHotspot) != 0;
        EXPECT_EQ(image.hasHotspot != 0, peerHotspot);
        if (peerHotspot) {
            EXPECT_EQ(static_cast<uint32_t>(image.hotspotX), peer.info.x_hotspot);
            EXPECT_EQ(static_cast<uint32_t>(image.hotspotY), peer.info.y_hotspot);
        }
        // Without the XpmExtensions bit the file counts as having no extensions, and nextensions
        // is not consulted.
        const uint32_t peerExtensions =
            (peer.info.valuemask & XpmExtensions) ? peer.info.nextensions : 0;
        // Fatal on a mismatch, since the loop indexes the kernel's array by libXpm's count.
        ASSERT_EQ(image.extensionCount, peerExtensions);
        for (uint32_t e = 0; e < peerExtensions; ++e) {
            const XpmExtension& want = peer.info.extensions[e];
            EXPECT_STREQ(image.extensions[e].name, want.name);
            // Lines exclude the name: "XPMEXT ext1 data1" followed by "line a" gives the name
            // "ext1 data1" and one line.
            ASSERT_EQ(image.extensions[e].lineCount, want.nlines);
            for (uint32_t l = 0; l < want.nlines; ++l)
                EXPECT_STREQ(image.extensions[e].lines[l], want.lines[l]);
        }
        KrnXpmImageFree(&image);
        ++compared;
    }
    std::remove(path.c_str());
    // Guards against a table whose cases are mostly skipped: 19 of its 25 rows have peerReads set.
    EXPECT_GT(compared, 15);
}

}  // namespace
