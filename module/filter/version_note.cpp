// The module's version on ELF targets, where there is no version resource:
// a note (owner "xpmfilter", type 1, four 32-bit words major, minor, patch,
// 0) in the loaded image, which a host finds among the module's program
// headers (the kernel's KrnFilterVersion). A note adds no symbol, so the
// module keeps exactly its four exports.
#include <cstdint>

#include "abi/xpmfilter_version.h"

#if defined(__ELF__)
namespace {

struct VersionNote {
    uint32_t nameSize;  // the owner's length, its NUL included
    uint32_t descSize;
    uint32_t type;
    char name[12];  // padded to 4 bytes
    uint32_t version[4];
};
static_assert(sizeof(VersionNote) == 40, "a note's words with nothing between them");

// A section whose name begins with ".note" gets the note type, so the
// linker places it in the image's note segment.
__attribute__((section(".note.xpmfilter.version"), used, aligned(4)))
const VersionNote kVersionNote = {
    10,
    16,
    1,
    "xpmfilter",
    {XPMFILTER_VERSION_MAJOR, XPMFILTER_VERSION_MINOR, XPMFILTER_VERSION_PATCH, 0}};

}  // namespace
#endif
