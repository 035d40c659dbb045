// The direct key index: one heap block per load, filled from the table's
// chains.
#include "color/key_index.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(XPM_TEST_SEAMS)
std::atomic<bool> failAllocation{false};
#endif

// Entry 0 of a block answers the character -1; entries 1 to 256 the
// characters 0 to 255.
constexpr uint32_t kBlockEntries = 257;

// Calls visit(record) for every record of the table. Equal keys share a
// chain, newest first, so the first record seen for a key is the one that
// PixelKeyTableFind returns.
template <typename Visit>
void ForEachRecord(const PixelKeyTable* table, Visit visit) {
    for (int32_t b = 0; b < table->bucketCount; ++b)
        for (const PixelKeyRecord* r = table->heads[b]; r != nullptr; r = r->next) visit(r);
}

// Length of a record's key, counted no further than 3.
int32_t ShortLength(const PixelKeyRecord* r) {
    int32_t n = 0;
    while (n < 3 && r->key[n] != 0) ++n;
    return n;
}

inline uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// Sets an entry unless a newer record of the same key set it already.
inline void Claim(PixelKeyEntry* entry, uint8_t colorIndex) {
    if (*entry == 0) *entry = static_cast<PixelKeyEntry>(kKeyEntryFound | colorIndex);
}

int BuildSingle(PixelKeyIndex* index, const PixelKeyTable* table) {
    PixelKeyEntry* block =
        static_cast<PixelKeyEntry*>(std::calloc(kBlockEntries, sizeof(PixelKeyEntry)));
    if (block == nullptr) return 0;
    PixelKeyEntry* byChar = block + 1;
    ForEachRecord(table, [&](const PixelKeyRecord* r) {
        // The empty key is what a pixel of the byte 0 looks up.
        const int32_t length = ShortLength(r);
        if (length <= 1) Claim(&byChar[Byte(r->key[0])], r->index);
    });
    index->memory = block;
    index->single = byChar;
    return 1;
}

int BuildDouble(PixelKeyIndex* index, const PixelKeyTable* table) {
    // A key is text up to its NUL: a pixel whose first character is 0 looks
    // up the empty key whatever its second one, and one whose second is 0
    // looks up the one-character key.
    bool used[256] = {};
    uint32_t blocks = 1;  // block 0: for first characters that begin no key
    ForEachRecord(table, [&](const PixelKeyRecord* r) {
        if (ShortLength(r) > 2) return;
        const uint8_t first = Byte(r->key[0]);
        if (!used[first]) {
            used[first] = true;
            ++blocks;
        }
    });

    const size_t pointerBytes = 256 * sizeof(PixelKeyEntry*);
    void* memory = std::calloc(1, pointerBytes + blocks * kBlockEntries * sizeof(PixelKeyEntry));
    if (memory == nullptr) return 0;
    PixelKeyEntry** byFirst = static_cast<PixelKeyEntry**>(memory);
    PixelKeyEntry* block =
        reinterpret_cast<PixelKeyEntry*>(static_cast<char*>(memory) + pointerBytes);
    PixelKeyEntry* noKeys = block + 1;
    for (uint32_t c = 0; c < 256; ++c) {
        if (used[c]) {
            block += kBlockEntries;
            byFirst[c] = block + 1;
        } else {
            byFirst[c] = noKeys;
        }
    }

    bool emptyKeyClaimed = false;
    ForEachRecord(table, [&](const PixelKeyRecord* r) {
        const int32_t length = ShortLength(r);
        if (length > 2) return;
        if (length == 0) {
            if (emptyKeyClaimed) return;
            emptyKeyClaimed = true;
            for (uint32_t c = 0; c < 256; ++c) Claim(&byFirst[0][c], r->index);
            return;
        }
        Claim(&byFirst[Byte(r->key[0])][Byte(r->key[1])], r->index);
    });
    index->memory = memory;
    index->byFirst = byFirst;
    return 1;
}

}  // namespace

int PixelKeyIndexBuild(PixelKeyIndex* index, const PixelKeyTable* table, int32_t keyLength) {
    index->keyLength = keyLength;
    index->single = nullptr;
    index->byFirst = nullptr;
    index->memory = nullptr;
#if defined(XPM_TEST_SEAMS)
    if (failAllocation.load(std::memory_order_relaxed)) return 0;
#endif
    if (keyLength == 1) return BuildSingle(index, table);
    if (keyLength == 2) return BuildDouble(index, table);
    return 0;
}

void PixelKeyIndexDestroy(PixelKeyIndex* index) {
    std::free(index->memory);
    index->memory = nullptr;
    index->single = nullptr;
    index->byFirst = nullptr;
}

#if defined(XPM_TEST_SEAMS)
void PixelKeyIndexFailAllocation(bool fail) {
    failAllocation.store(fail, std::memory_order_relaxed);
}
#endif
