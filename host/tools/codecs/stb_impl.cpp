// The one translation unit that holds the stb image reader and writer,
// with the decoders the tool reads through it: BMP and TGA (PNG goes
// through libspng, JPEG through libjpeg-turbo, GIF through giflib, PNM
// through tools/codecs/pnm_file.cpp). Its writer still has PNG and JPEG, which
// the tool never calls. The tests build it once more with the PNG, PNM,
// JPEG and GIF readers, as readers independent of the tool's
// (XPMTOOL_STB_PNG_READER).
#define STB_IMAGE_IMPLEMENTATION
#if defined(XPMTOOL_STB_PNG_READER)
#define STBI_ONLY_PNG
#define STBI_ONLY_PNM
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#endif
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_FAILURE_USERMSG
// The reader and the writer allocate through tools/codecs/stb_memory.cpp, which
// sees a failure.
#include "stb_memory.h"
#define STBI_MALLOC(size) XpmtoolStbMalloc(size)
#define STBI_REALLOC(block, size) XpmtoolStbRealloc(block, size)
#define STBI_FREE(block) XpmtoolStbFree(block)
#include "stb/stb_image.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_MALLOC(size) XpmtoolStbMalloc(size)
#define STBIW_REALLOC(block, size) XpmtoolStbRealloc(block, size)
#define STBIW_FREE(block) XpmtoolStbFree(block)
#include "stb/stb_image_write.h"
