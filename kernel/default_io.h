// What the rest of the kernel asks of its default file operations.
#pragma once

#include <cstdint>

// Default read/write calls of handles closed since the last reset, and of
// the ones still open.
void KrnDefaultIoCallCounts(uint32_t* reads, uint32_t* writes);
void KrnDefaultIoResetCounts();
