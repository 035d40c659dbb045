// The decoders' memory bound: the watched allocator refuses what would
// hold more than the budget at once (and counts what realloc and free give
// back), and libjpeg-turbo's whole-image buffers stop at theirs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/grey_jpeg.h"
#include "tools/codecs/jpeg_file.h"
#include "tools/codecs/stb_memory.h"

namespace {

TEST(DecodeBudget, TheAllocatorRefusesWhatWouldHoldMoreThanTheBudget) {
    AllocBudget budget(1000);
    void* a = XpmtoolStbMalloc(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(XpmtoolStbMalloc(600), nullptr);
    EXPECT_TRUE(budget.Exceeded());
    // Growing in place of itself counts the block once.
    a = XpmtoolStbRealloc(a, 900);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(XpmtoolStbRealloc(a, 1200), nullptr);  // `a` stays valid
    XpmtoolStbFree(a);
    void* b = XpmtoolStbMalloc(1000);
    EXPECT_NE(b, nullptr);
    XpmtoolStbFree(b);
}

TEST(DecodeBudget, AProgressiveJpegPastItsBudgetIsRefused) {
    const std::vector<uint8_t> bytes = GreyProgressiveJpeg(256, 256, false);
    RgbImage image;
    std::string error;
    // 32 x 32 blocks of 64 coefficients of 2 bytes: 128 KB of whole-image
    // buffer, which 20 KB cannot hold.
    EXPECT_FALSE(DecodeJpeg(bytes, &image, &error, 20000));
    EXPECT_NE(error.find("more memory than its size in pixels allows"), std::string::npos) << error;
    EXPECT_TRUE(DecodeJpeg(bytes, &image, &error, 1 << 20)) << error;
    EXPECT_EQ(image.width, 256u);
}

}  // namespace
