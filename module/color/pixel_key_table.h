// Chained hash table from pixel keys to colour records, one per load.
#pragma once

#include <cstdint>

struct PixelKeyRecord {
    char key[8];  // NUL-terminated, at most 7 characters
    uint8_t index;
    PixelKeyRecord* next;
};

constexpr int32_t kPixelKeyBuckets = 257;

// The table's copies come in blocks that double in size, so that a load
// of a few colours pays for a few records and its end for a few frees.
struct PixelKeyChunk;

struct PixelKeyTable {
    int32_t bucketCount;
    PixelKeyRecord** heads;
    PixelKeyChunk* chunks;  // the newest block, or null
};

// 1, or 0 when the bucket heads cannot be had (nothing held then).
int PixelKeyTableInit(PixelKeyTable* table);
inline int32_t PixelKeyHash(const char* key) {
    uint32_t sum = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p)
        sum += *p;
    return static_cast<int32_t>(sum % kPixelKeyBuckets);
}
// Links a copy of record in front of its bucket; 1, or 0 without memory.
int PixelKeyTableInsert(PixelKeyTable* table, const PixelKeyRecord* record);
// The newest record with that key, or null.
// Keys are short (the loader's are 1 to 7 characters): compared inline.
inline const PixelKeyRecord* PixelKeyTableFind(const PixelKeyTable* table, const char* key) {
    for (const PixelKeyRecord* r = table->heads[PixelKeyHash(key)]; r != nullptr; r = r->next) {
        const char* a = r->key;
        const char* b = key;
        while (*a == *b && *a != 0) {
            ++a;
            ++b;
        }
        if (*a == *b) return r;
    }
    return nullptr;
}
void PixelKeyTableDestroy(PixelKeyTable* table);

#if defined(XPM_TEST_SEAMS)
// Only in the tests' build: the n-th PixelKeyTableInsert from now (1 for
// the next one) fails as if no memory could be had for its copy; 0 disables.
void PixelKeyTableFailInsertAt(uint32_t n);
// Records linked in by PixelKeyTableInsert, on every thread, since the
// process started.
uint32_t PixelKeyTableInsertCount();
#endif
