// stb's JPEG writer in a unit of its own: it shifts negative values on
// purpose, which UBSan would stop, and only the tests write JPEG files.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "tests/tools/jpeg_writer.h"

#include "stb/stb_image_write.h"

bool WriteTestJpeg(const std::string& path, int width, int height, const uint8_t* rgb) {
    return stbi_write_jpg(path.c_str(), width, height, 3, rgb, 95) != 0;
}
