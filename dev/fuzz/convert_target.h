// The tool's whole conversion as a fuzz target: ConvertInput in process,
// on bytes in memory, through the guess, the decode (or the module's
// load), the resize, the reduction to a palette, the module's save with
// its portable pass, and the encoders, into a file of a scratch folder;
// with the options a command line gives, drawn from the input's last
// bytes. The same code runs under libFuzzer and as the CTest replay of its
// seeds and finds on both targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel.h"

// The pixel limit the target's conversions run under, for inputs and, as
// in the tool, for resized outputs: small, so that each run stays fast and
// the bounds of a large result are met often.
constexpr uint64_t kFuzzConvertMaxPixels = 1u << 20;

// The options' bytes at the input's end: format and flags, two sides,
// colours, alpha threshold, a key colour. An input shorter than this is
// converted to PNG with no options.
constexpr size_t kConvertOptionBytes = 10;

// The options a trailer gives, as command-line text (for a failure's
// report and the seeds' names): "--to xpm --resize 256x".
std::string ConvertOptionsText(const uint8_t* data, size_t size);

// Converts the input (less its trailer) in `folder`, which must exist and
// hold nothing of the caller's. Returns the broken rules found, empty when
// every check held: a conversion that succeeded wrote one file that the
// tool reads back, of a size within its format's and the limit's bounds
// (the one asked, where a resize asks for one); one that failed said why
// and left nothing; no kernel allocation or handle outlived it.
std::string FuzzConvertInput(const KrnFilter& filter, const uint8_t* data, size_t size,
                             const std::string& folder, uint64_t maxPixels = kFuzzConvertMaxPixels);

// The trailer that asks for these options, for making seeds: `format` 0
// XPM, 1 PNG, 2 BMP, 3 TGA, 4 JPEG; `resize` 0 none, 1 --size A, 2
// --resize AxB, 3 --resize Ax, 4 --resize xB.
std::string ConvertTrailer(int format, int resize, uint32_t a, uint32_t b, bool byteCode = false,
                           bool transparent = false, uint32_t colours = 0,
                           uint32_t threshold = 128);

// The target's seeds, each an image file and its options' trailer: the
// crafted cases (strips whose side through "Wx" or "xH" has no bound of
// its own, a dot enlarged past the limit and past what an XPM holds) and
// the tree's small images (the decoders' fixtures, the tool's, the
// samples) under a few option sets. `root` is the source tree.
struct ConvertSeed {
    std::string name;
    std::string bytes;
};
std::vector<ConvertSeed> ConvertSeeds(const std::string& root);
