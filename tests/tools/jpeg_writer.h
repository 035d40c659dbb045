// A JPEG file of RGB pixels, for tests that need one.
#pragma once

#include <cstdint>
#include <string>

bool WriteTestJpeg(const std::string& path, int width, int height, const uint8_t* rgb);
