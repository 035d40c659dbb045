// What each export's result codes mean, in words: one table that hosts
// show to their users and that xpmtool's manual repeats.
// Plain C99 as well as C++, like kernel.h.
#pragma once

#include <stdint.h>

#include "kernel/kernel.h"

typedef enum KrnExport { kKrnInfo, kKrnLoad, kKrnSave } KrnExport;

FLT_EXTERN_C_BEGIN

// The text for `code` as `which` returns it. A code that export does not
// return gets the export's general text ("the loader stopped"); success
// gets null.
KRN_API const char* KRN_CALL KrnResultMessage(KrnExport which, int32_t code);
// The same, but null for a code that export does not return: whether the
// table has words of its own for it.
KRN_API const char* KRN_CALL KrnKnownResultMessage(KrnExport which, int32_t code);

// The text for fltSave's `code` on `bitmap`: the writer's -27 covers both
// a depth it does not write and an 8-bit bitmap without a usable colour
// count, which only the bitmap tells apart. Otherwise KrnResultMessage's.
KRN_API const char* KRN_CALL KrnSaveResultMessage(int32_t code, const BitmapRecord* bitmap);

// The text for KrnLoadFile's or KrnLoadMemory's `code` on the `image` it
// filled: a code of the module's is the probe's until the probe passed
// (image->width 0; "not an XPM file" for -9), the loader's after it (-9:
// a fault); the KRN_ERR_* codes are the load's. Null for success.
KRN_API const char* KRN_CALL KrnLoadResultMessage(int32_t code, const KrnXpmImage* image);

FLT_EXTERN_C_END
