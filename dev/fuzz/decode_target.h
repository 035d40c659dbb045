// The tool's decode path as a fuzz target: what xpmtool does with a file
// that is not XPM (guess it, hold its header to the pixel limit, decode,
// encode), so that the same code runs under libFuzzer and as the CTest
// replay of saved inputs on both targets. The module's targets are in
// fuzz/targets.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The pixel limit the target holds headers to: small, so that each run
// stays fast. The large configuration (xpm_decode_large_fuzzer) holds them
// to the tool's default instead, so that the bounds a large image meets
// (the decode budget, the JPEG scan work, the encoders' memory) are fuzzed.
constexpr uint64_t kFuzzMaxPixels = 1u << 20;

// The input is a whole image file; its last byte's value picks the output
// format (mod 4: PNG, BMP, TGA, JPEG) of a file that decodes. Returns the
// broken rules found, empty when every check held.
std::string FuzzDecodeInput(const uint8_t* data, size_t size, uint64_t maxPixels = kFuzzMaxPixels);
