/*
 * Checks the exact bytes of the block that BuildPalette returns: four per colour, in the order
 * blue, green, red, zero. The block belongs to the caller, so tests that expect one put it
 * straight into an owner that gives it back through krnFree. The kernel's allocation counters and
 * its forced failure show what was allocated when a call succeeds, fails or is refused.
 */
#include "color/palette.h"

#include <gtest/gtest.h>

#include <vector>

#include "abi/kernel_api.h"
#include "kernel/instrumentation.h"
#include "kernel/kernel.h"

namespace {

// A failing ASSERT returns from the test at once; the destructor still frees the block then.
struct KernelBlock {
    uint8_t* p;
    ~KernelBlock() {
        if (p) krnFree(p);
    }
};

TEST(BuildPalette, BlueGreenRedZero) {
    const PaletteColor colors[2] = {Rgb(255, 0, 0), Rgb(10, 20, 30)};
    const int32_t live = KrnLiveAllocations();
    KernelBlock palette{BuildPalette(2, colors)};
    ASSERT_NE(palette.p, nullptr);
    EXPECT_EQ(KrnLiveAllocations(), live + 1);
    const std::vector<uint8_t> bytes(palette.p, palette.p + 8);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 255, 0, 30, 20, 10, 0}));
}

TEST(BuildPalette, OneAndAllColours) {
    PaletteColor colors[256];
    // The three channels differ for nearly every index, so swapped channels show. The blue value
    // wraps: for i = 37 it is 260, stored as 4.
    for (int i = 0; i < 256; ++i) colors[i] = Rgb(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7 + 1));
    {
        KernelBlock one{BuildPalette(1, colors)};
        ASSERT_NE(one.p, nullptr);
        EXPECT_EQ((std::vector<uint8_t>(one.p, one.p + 4)), (std::vector<uint8_t>{1, 255, 0, 0}));
    }
    KernelBlock all{BuildPalette(256, colors)};
    ASSERT_NE(all.p, nullptr);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all.p[4 * i + 0], uint8_t(i * 7 + 1));
        EXPECT_EQ(all.p[4 * i + 1], uint8_t(255 - i));
        EXPECT_EQ(all.p[4 * i + 2], uint8_t(i));
        EXPECT_EQ(all.p[4 * i + 3], 0);
    }
}

TEST(BuildPalette, AllocationFailureHoldsNothing) {
    const PaletteColor colors[16] = {};
    const int32_t live = KrnLiveAllocations();
    KrnFailAllocationAt(1);
    KernelBlock palette{BuildPalette(16, colors)};
    // Switched off before the checks, so that no later allocation is made to fail.
    KrnFailAllocationAt(0);
    EXPECT_EQ(palette.p, nullptr);
    EXPECT_EQ(KrnLiveAllocations(), live);
}

// A load has at most 256 colours; a count beyond them gets nothing.
TEST(BuildPalette, CountBeyondTheColoursIsRefused) {
    const PaletteColor colors[256] = {};
    // Counts allocations made, not those still live, so a block allocated and freed again inside
    // the call would show too.
    const uint32_t made = KrnAllocationCount();
    EXPECT_EQ(BuildPalette(257, colors), nullptr);
    EXPECT_EQ(BuildPalette(0xFFFFFFFFu, colors), nullptr);
    EXPECT_EQ(KrnAllocationCount(), made);
}

}  // namespace
