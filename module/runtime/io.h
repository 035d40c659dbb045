// The module's only file operations: each forwards to the calling thread's
// hook with that hook's user-data word appended.
#pragma once

#include "abi/flt_types.h"
#include "runtime/current_settings.h"

int32_t IoOpen(const char* fileName, int32_t flags, int32_t mode);
// Inline: they run once for every byte the readers take and every piece
// the writer writes.
inline int32_t IoRead(int32_t handle, void* buffer, uint32_t count) {
    ThreadSettings* s = CurrentThreadSettings();
    return s->readHook(handle, buffer, count, s->readUserData);
}
inline int32_t IoWrite(int32_t handle, const void* data, uint32_t count) {
    ThreadSettings* s = CurrentThreadSettings();
    return s->writeHook(handle, data, count, s->writeUserData);
}
int32_t IoSeek(int32_t handle, int32_t offset, int32_t origin);
int32_t IoClose(int32_t handle);
