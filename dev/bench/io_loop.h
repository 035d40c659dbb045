// The bare per-byte path that the floor times and the instructions part
// counts: IoRead, with its settings lookup, one byte a call into the hook.
#pragma once

#include <cstdint>

// Reads the whole file a byte at a time; false when it cannot be opened.
// Out of line, as the module's own read loops are, so that the loop keeps
// its values in registers.
bool IoReadLoop(const char* path, uint32_t* bytes);
