// libspng contexts for png_file.cpp and png_write.cpp, allocating through
// the same watched functions as stb (stb_memory.h), so that running out of
// memory reads as such, a decode's budget bounds them and the test knob
// reaches them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "spng.h"
#include "tools/codecs/stb_memory.h"

namespace png_context {

inline void* SPNG_CDECL Malloc(size_t size) { return XpmtoolStbMalloc(size); }
inline void* SPNG_CDECL Realloc(void* block, size_t size) { return XpmtoolStbRealloc(block, size); }
inline void* SPNG_CDECL Calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = XpmtoolStbMalloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}
inline void SPNG_CDECL Free(void* block) { XpmtoolStbFree(block); }

struct CtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace png_context

using PngCtxPtr = std::unique_ptr<spng_ctx, png_context::CtxDeleter>;

// Null when there is no memory for it.
inline PngCtxPtr NewPngContext(int flags) {
    spng_alloc alloc = {png_context::Malloc, png_context::Realloc, png_context::Calloc,
                        png_context::Free};
    return PngCtxPtr(spng_ctx_new2(&alloc, flags));
}

// "what" followed by libspng's words for `err`.
inline std::string PngFailure(const char* what, int err) {
    return std::string(what) + spng_strerror(err);
}

inline uint32_t PngBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
