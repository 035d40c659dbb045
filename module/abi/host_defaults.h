// What a fresh settings block holds, shared by the module
// (its own blocks and the fallback) and the kernel (a host's block).
#pragma once

#include "abi/flt_types.h"
#include "abi/kernel_api.h"

// The kernel's five default file operations, user data left as it is.
inline void SetDefaultHooks(ThreadSettings* block) {
    block->openHook = krnDefaultOpen;
    block->readHook = krnDefaultRead;
    block->writeHook = krnDefaultWrite;
    block->seekHook = krnDefaultSeek;
    block->closeHook = krnDefaultClose;
}

// hostWord1 .. hostWord9 of a fresh block.
constexpr int32_t kDefaultHostWords[9] = {7, 150, 150, 1, 0x7FFFFFFF, 0, 0, -100, 1};

inline void SetDefaultHostWords(ThreadSettings* block) {
    int32_t* words = &block->hostWord1;
    for (int i = 0; i < 9; ++i) words[i] = kDefaultHostWords[i];
}
