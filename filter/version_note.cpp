// The module's version on ELF targets, where there is no version resource:
// a note (owner "xpmfilter", type 1, four 32-bit words major, minor, patch,
// 0) in the loaded image, which a host finds among the module's program
// headers (the kernel's KrnFilterVersion). A note adds no symbol, so the
// module keeps exactly its four exports.
#include "abi/xpmfilter_version.h"

#if defined(__ELF__)
#define XPM_NOTE_STR2(x) #x
#define XPM_NOTE_STR(x) XPM_NOTE_STR2(x)
__asm__(
    "    .pushsection .note.xpmfilter.version, \"a\", @note\n"
    "    .balign 4\n"
    "    .long 10\n"  // owner's length, its NUL included
    "    .long 16\n"  // four words
    "    .long 1\n"   // type: the version
    "    .asciz \"xpmfilter\"\n"
    "    .balign 4\n"
    "    .long " XPM_NOTE_STR(XPMFILTER_VERSION_MAJOR) "\n"
    "    .long " XPM_NOTE_STR(XPMFILTER_VERSION_MINOR) "\n"
    "    .long " XPM_NOTE_STR(XPMFILTER_VERSION_PATCH) "\n"
    "    .long 0\n"
    "    .popsection\n");
#endif
