// The sizes of the kernel's live blocks, so that putRow can tell how long a
// row it is handed is: the loader's row buffer is one block of one row.
#pragma once

#include <stdint.h>

void KrnBlockMade(const void* block, uint32_t size);
void KrnBlockFreed(const void* block);
// The size asked for when `block` was made; 0 when it is not a live block
// of the kernel's (a row buffer of the host's own, say).
uint32_t KrnBlockSize(const void* block);
