// Chained hash table from pixel keys to colour records, one per load.
#pragma once

#include <cstdint>

struct PixelKeyRecord {
    char key[8];  // NUL-terminated, at most 7 characters
    uint8_t index;
    PixelKeyRecord* next;
};

constexpr int32_t kPixelKeyBuckets = 257;

struct PixelKeyTable {
    int32_t bucketCount;
    PixelKeyRecord** heads;
};

// 1, or 0 when the bucket heads cannot be had (nothing held then).
int PixelKeyTableInit(PixelKeyTable* table);
int32_t PixelKeyHash(const char* key);
// Links a copy of record in front of its bucket; 1, or 0 without memory.
int PixelKeyTableInsert(PixelKeyTable* table, const PixelKeyRecord* record);
// The newest record with that key, or null.
const PixelKeyRecord* PixelKeyTableFind(const PixelKeyTable* table, const char* key);
void PixelKeyTableDestroy(PixelKeyTable* table);
