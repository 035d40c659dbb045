// The 13 operations the module imports from the imaging kernel, by ordinal
// on Windows: each one's ordinal stands beside it.
#pragma once

#include "abi/flt_types.h"

// Gives the module C-linkage, stdcall access to kernel memory, palettes, a state word and file
// operations, the last with the hook signatures so that SetDefaultHooks can store them in a
// settings block.
FLT_EXTERN_C_BEGIN
void* FLT_STDCALL krnAlloc(uint32_t size);                      // 282
// Null is ignored; a block must come from krnAlloc or krnAllocZeroed, as Windows releases it with
// _aligned_free.
void FLT_STDCALL krnFree(void* block);                          // 283
// Clears only the bytes asked for: size 100 gets a 128-byte block whose last 28 bytes stay unset.
void* FLT_STDCALL krnAllocZeroed(uint32_t size, uint32_t one);  // 285
int32_t FLT_STDCALL krnSetBitmapPalette(BitmapRecord* bitmap, const uint8_t* palette,
                                        uint32_t count);  // 126
int32_t FLT_STDCALL krnGetBitmapPalette(BitmapRecord* bitmap, uint32_t first, uint32_t count,
                                        uint8_t* area);  // 128
void FLT_STDCALL krnStartup(void);                       // 327
uint32_t FLT_STDCALL krnGetStateWord(void);              // 98
// Replaces the one word that all threads share, which krnGetStateWord then returns.
void FLT_STDCALL krnSetStateWord(uint32_t word);         // 97
int32_t FLT_STDCALL krnDefaultOpen(const char* fileName, int32_t flags, int32_t mode,
                                   uint32_t userData);  // 181
int32_t FLT_STDCALL krnDefaultRead(int32_t handle, void* buffer, uint32_t count,
                                   uint32_t userData);  // 182
int32_t FLT_STDCALL krnDefaultWrite(int32_t handle, const void* data, uint32_t count,
                                    uint32_t userData);  // 185
int32_t FLT_STDCALL krnDefaultSeek(int32_t handle, int32_t offset, int32_t origin,
                                   uint32_t userData);                   // 184
int32_t FLT_STDCALL krnDefaultClose(int32_t handle, uint32_t userData);  // 176
FLT_EXTERN_C_END
