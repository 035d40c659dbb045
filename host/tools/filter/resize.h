// Resizing on the way (--size, --resize): through stb_image_resize, with
// Catmull-Rom (sharp enough for icons, without the ringing of wider
// filters) and alpha premultiplied, so that edges against transparency
// keep their colour instead of darkening. Values are resampled as they are
// stored (no gamma step), as other tools do.
#pragma once

#include <cstdint>
#include <string>

#include "tools/codecs/image_file.h"
#include "tools/filter/output_bounds.h"

struct ResizeRequest {
    uint32_t fit = 0;     // --size N: within N x N, the aspect ratio kept; 0: none
    uint32_t width = 0;   // --resize WxH; one side 0 ("48x", "x48"): from the other
    uint32_t height = 0;  //   and the aspect ratio
    bool Wanted() const { return fit != 0 || width != 0 || height != 0; }
};

// "WxH", "Wx" or "xH", each side 1 to `maxSide`.
bool ParseResize(const std::string& text, uint32_t maxSide, uint32_t* width, uint32_t* height);

// The size a width x height image takes; at least 1 x 1. In 64 bits: a
// side that follows the aspect ratio of a strip (1 x 16385 to 256 wide)
// passes 32 bits' worth of pixels.
void ResizedSize(const ResizeRequest& request, uint32_t width, uint32_t height, uint64_t* newWidth,
                 uint64_t* newHeight);

// The image at its new size: a palette image is expanded to RGBA first,
// RGB stays RGB. Nothing to do when the size does not change. A side
// reduced more than 16 times is averaged in blocks first, and a picture
// made wider and shorter at once is shortened first, so that the work
// stays in proportion to the pixels. False, with the reason, when the new
// size passes `bounds` (checked before anything is allocated) or memory
// runs out.
bool ResizeImage(RgbImage* image, const ResizeRequest& request, const OutputBounds& bounds,
                 std::string* error);
