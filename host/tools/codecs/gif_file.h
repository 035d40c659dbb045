// GIF through giflib: the first frame, composed on the file's logical
// screen (pixels outside the frame, and the frame's transparent index,
// clear). Only the screen and one row of the frame are held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/codecs/image_file.h"

// The logical screen's size from the first 10 bytes; false unless they are
// a GIF header with both sides above zero.
bool ReadGifScreen(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height);

// Into RGBA (channels 4). False with a message on a damaged file, or a
// first frame that lies outside the screen.
bool DecodeGif(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* error);
