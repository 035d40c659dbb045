// Directly indexed lookup of pixel keys of one or two characters, made from
// a filled PixelKeyTable so that every key finds what PixelKeyTableFind
// finds: the newest record of equal keys, nothing for a key the table lacks.
// The row loop uses it instead of the table's hash and chain walk.
#pragma once

#include <cstdint>

#include "color/pixel_key_table.h"

// 0 for a key the table lacks, else kKeyEntryFound | the record's index.
using PixelKeyEntry = uint16_t;
constexpr PixelKeyEntry kKeyEntryFound = 0x100;

// Every block has 257 entries and is addressed from its second one, so a
// character of -1 (the end of the input) finds nothing without a test of
// its own.
struct PixelKeyIndex {
    int32_t keyLength;  // 1 or 2
    // keyLength 1: the one block. keyLength 2: 256 block pointers, one per
    // first character; characters that begin no key share an empty block.
    const PixelKeyEntry* single;
    const PixelKeyEntry* const* byFirst;
    void* memory;  // the one heap block behind both
};

// 1, or 0 when no memory could be had (nothing is held then). keyLength must
// be 1 or 2; the table must not change while the index is in use.
int PixelKeyIndexBuild(PixelKeyIndex* index, const PixelKeyTable* table, int32_t keyLength);
void PixelKeyIndexDestroy(PixelKeyIndex* index);

// c, c0 and c1 are characters as ReadXpmChar gives them: 0 to 255, or -1.
inline PixelKeyEntry PixelKeyIndexFind1(const PixelKeyIndex* index, int32_t c) {
    return index->single[c];
}
// c0 must be 0 to 255; c1 may be -1.
inline PixelKeyEntry PixelKeyIndexFind2(const PixelKeyIndex* index, int32_t c0, int32_t c1) {
    return index->byFirst[c0][c1];
}

#if defined(XPM_TEST_SEAMS)
// Only in the tests' build: makes the index's allocation fail, as an
// exhausted heap would, so that rows go through the table.
void PixelKeyIndexFailAllocation(bool fail);
#endif
