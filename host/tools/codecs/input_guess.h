// What an input is, from its first bytes: an image the tool decodes, a format
// the tool knows but does not read, or text for the module to judge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class InputKind {
    Module,       // no signature the tool knows: XPM or not, the module judges
    Decoder,      // one that the tool's decoders read
    Unsupported,  // an image or file format that the tool does not read
    Gzip,         // gzip data: decompressed, then guessed again
};
struct InputGuess {
    InputKind kind = InputKind::Module;
    const char* what = "";  // "a TIFF image", "a PNG image", ...
    const char* format =
        "";                 // a Decoder's format: "png", "bmp", "jpeg", "gif", "tga", "pnm", "svg"
    bool unknown = false;   // binary without a known signature
    bool olderXpm = false;  // XPM1 or XPM2, which the module does not read
};
// Reads the first kGuessBytes bytes, or all the file has.
InputGuess GuessInput(const uint8_t* head, size_t size);
// Enough for the first lines of a text file: an XPM1 file and an XBM
// bitmap both begin with #define lines, and their names differ.
constexpr size_t kGuessBytes = 256;

// A TGA header as the tool reads it: image type 1, 2, 3, 9, 10 or 11, a
// colour map that goes with the type, a known pixel depth and a size.
bool LooksLikeTga(const uint8_t* head, size_t size);
// An icon (type 1) or cursor (type 2) directory with at least one sane entry.
bool LooksLikeIconDirectory(const uint8_t* head, size_t size, int type);

// Whether the bytes begin with a header the tool reads (image_header.cpp,
// beside the header checks).
bool DecoderKnows(const std::vector<uint8_t>& bytes);
// For a PNG whose chunks run past the end of the file, or that ends
// before its IEND chunk: what is missing, in words; "" otherwise.
const char* PngCutShort(const std::vector<uint8_t>& bytes);
