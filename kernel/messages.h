// What each export's result codes mean, in words: one table that hosts
// show to their users and that the README's message table repeats.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

enum KrnExport { kKrnInfo, kKrnLoad, kKrnSave };

// The text for `code` as `which` returns it. A code that export does not
// return gets the export's general text ("the loader stopped"); success
// gets null.
KRN_API const char* KrnResultMessage(KrnExport which, int32_t code);
