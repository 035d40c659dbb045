// A map from live block to its size. A few blocks per load, looked up once
// per load: a plain map under a mutex.
#include "kernel/block_sizes.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct BlockSizes {
    std::mutex lock;
    std::unordered_map<uintptr_t, uint32_t> sizes;
};

// Never destroyed: a block may be freed while the process exits.
BlockSizes& Blocks() {
    static BlockSizes* blocks = new BlockSizes;
    return *blocks;
}

uintptr_t Key(const void* block) { return reinterpret_cast<uintptr_t>(block); }

}  // namespace

void KrnBlockMade(const void* block, uint32_t size) {
    BlockSizes& blocks = Blocks();
    std::lock_guard<std::mutex> guard(blocks.lock);
    try {
        blocks.sizes[Key(block)] = size;
    } catch (const std::bad_alloc&) {
        // Unknown size: putRow then checks the height only.
    }
}

void KrnBlockFreed(const void* block) {
    BlockSizes& blocks = Blocks();
    std::lock_guard<std::mutex> guard(blocks.lock);
    blocks.sizes.erase(Key(block));
}

uint32_t KrnBlockSize(const void* block) {
    BlockSizes& blocks = Blocks();
    std::lock_guard<std::mutex> guard(blocks.lock);
    auto found = blocks.sizes.find(Key(block));
    return found != blocks.sizes.end() ? found->second : 0;
}
