// Palette BMP and colour-mapped TGA, rewritten in memory before stb reads
// them: stb leaves the palette entries a file does not give uninitialised
// (BMP) or takes entry 0 for them (TGA), and reads a TGA map that does not
// start at index 0 from the wrong place. The rewritten file has a full
// palette from index 0 (every index of its pixel depth has an entry),
// with the file's entries where its map puts them and black elsewhere, so
// an index past the palette is black, as the PNG and GIF readers give it.
#pragma once

#include <cstdint>
#include <vector>

// `bytes` is a BMP or TGA whose header has passed ReadImageHeader. True
// with `out` filled when the file has a palette to fill; false (and `out`
// untouched) for any other, which stb reads as it is.
bool FillBmpPalette(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out);
bool FillTgaColourMap(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out);

// The TGA's right-to-left bit (the descriptor's bit 4), which stb ignores.
bool TgaRightToLeft(const std::vector<uint8_t>& bytes);
