// The decoders' memory bound: the watched allocator refuses what would
// hold more than the budget at once (and counts what realloc and free give
// back), and libjpeg-turbo's whole-image buffers stop at theirs.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/jpeg_file.h"
#include "tools/stb_memory.h"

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

// A progressive grey JPEG of 256 x 256 through libjpeg-turbo itself.
std::vector<uint8_t> ProgressiveJpeg() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 256;
    cinfo.image_height = 256;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(256);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < 256; ++x) row[x] = static_cast<uint8_t>(x ^ cinfo.next_scanline);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(DecodeBudget, AProgressiveJpegPastItsBudgetIsRefused) {
    const std::vector<uint8_t> bytes = ProgressiveJpeg();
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
