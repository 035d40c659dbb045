// info's line for an image the tool decodes (PNG, BMP, TGA, JPEG, GIF,
// PGM/PPM): its format, size, the depth its pixels need as read, its
// colours and whether any pixel is less than opaque, as `gm identify`
// describes any image it reads. An XPM keeps the module's line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "PNG image, 48 x 48, 8-bit palette of 16 entries, 14 colours, alpha":
// the depth is 8-bit palette, 8-bit grey, 16-bit grey and alpha, 24-bit
// RGB or 32-bit RGBA, grey when every pixel's red, green and blue agree;
// the colours are the distinct red-green-blue values of the pixels. The
// header is held to `maxPixels` before any pixel is decoded. False with
// the decoder's message.
bool DescribeImage(const std::vector<uint8_t>& bytes, uint64_t maxPixels, std::string* line,
                   std::string* error);
