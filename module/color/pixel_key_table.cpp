// Chained hash table of pixel keys for one load: 257 buckets, byte-sum hash,
// copies (in doubling blocks) and bucket heads on the ordinary heap.
#include "color/pixel_key_table.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

#if defined(XPM_TEST_SEAMS)
// Inserts left until the one that fails; 0 or less when none is to fail.
// Exactly one caller sees the countdown go from 1 to 0.
std::atomic<int32_t> insertsUntilFailure{0};
std::atomic<uint32_t> insertsDone{0};

bool InsertFailsNow() {
    if (insertsUntilFailure.load(std::memory_order_relaxed) <= 0) return false;
    return insertsUntilFailure.fetch_sub(1, std::memory_order_relaxed) == 1;
}
void NoteInsert() { insertsDone.fetch_add(1, std::memory_order_relaxed); }
#else
constexpr bool InsertFailsNow() { return false; }
inline void NoteInsert() {}
#endif

constexpr int32_t kFirstChunkRecords = 16;

}  // namespace

struct PixelKeyChunk {
    PixelKeyChunk* older;
    int32_t capacity;
    int32_t used;
    PixelKeyRecord* Records() { return reinterpret_cast<PixelKeyRecord*>(this + 1); }
};
static_assert(sizeof(PixelKeyChunk) % alignof(PixelKeyRecord) == 0, "records follow aligned");

namespace {

// Room for one more copy: the newest block's, or a new block twice its size.
PixelKeyRecord* NewCopy(PixelKeyTable* table) {
    PixelKeyChunk* chunk = table->chunks;
    if (chunk == nullptr || chunk->used == chunk->capacity) {
        const int32_t capacity = chunk == nullptr ? kFirstChunkRecords : 2 * chunk->capacity;
        void* memory = ::operator new(
            sizeof(PixelKeyChunk) + static_cast<size_t>(capacity) * sizeof(PixelKeyRecord),
            std::nothrow);
        if (memory == nullptr) return nullptr;
        PixelKeyChunk* fresh = static_cast<PixelKeyChunk*>(memory);
        fresh->older = chunk;
        fresh->capacity = capacity;
        fresh->used = 0;
        table->chunks = chunk = fresh;
    }
    return &chunk->Records()[chunk->used++];
}

}  // namespace

int PixelKeyTableInit(PixelKeyTable* table) {
    table->bucketCount = kPixelKeyBuckets;
    table->chunks = nullptr;
    table->heads = new (std::nothrow) PixelKeyRecord*[kPixelKeyBuckets]();
    return table->heads != nullptr ? 1 : 0;
}

int PixelKeyTableInsert(PixelKeyTable* table, const PixelKeyRecord* record) {
    if (InsertFailsNow()) return 0;
    PixelKeyRecord* copy = NewCopy(table);
    if (copy == nullptr) return 0;
    std::memcpy(copy->key, record->key, sizeof copy->key);
    copy->key[sizeof copy->key - 1] = 0;  // a copy's key always ends inside the field
    copy->index = record->index;
    // Hashed from the copy, so that an insert and a later find see the same text.
    PixelKeyRecord*& head = table->heads[PixelKeyHash(copy->key)];
    copy->next = head;
    head = copy;
    NoteInsert();
    return 1;
}

void PixelKeyTableDestroy(PixelKeyTable* table) {
    if (table->heads == nullptr) return;
    while (PixelKeyChunk* chunk = table->chunks) {
        table->chunks = chunk->older;
        ::operator delete(chunk);
    }
    delete[] table->heads;
    table->heads = nullptr;
}

#if defined(XPM_TEST_SEAMS)
void PixelKeyTableFailInsertAt(uint32_t n) {
    insertsUntilFailure.store(static_cast<int32_t>(n), std::memory_order_relaxed);
}
uint32_t PixelKeyTableInsertCount() { return insertsDone.load(std::memory_order_relaxed); }
#endif
