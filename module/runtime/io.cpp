// The module's file operations: the calling thread's hook with that hook's
// user-data word appended.
#include "runtime/io.h"

#include "runtime/current_settings.h"

int32_t IoOpen(const char* fileName, int32_t flags, int32_t mode) {
    ThreadSettings* s = CurrentThreadSettings();
    return s->openHook(fileName, flags, mode, s->openUserData);
}

int32_t IoSeek(int32_t handle, int32_t offset, int32_t origin) {
    ThreadSettings* s = CurrentThreadSettings();
    return s->seekHook(handle, offset, origin, s->seekUserData);
}

int32_t IoClose(int32_t handle) {
    ThreadSettings* s = CurrentThreadSettings();
    return s->closeHook(handle, s->closeUserData);
}
