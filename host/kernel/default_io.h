// What the rest of the kernel asks of its default file operations.
#pragma once

#include <cstdint>

// Default read/write calls of handles closed since the last reset, and of
// the ones still open.
void KrnDefaultIoCallCounts(uint32_t* reads, uint32_t* writes);
void KrnDefaultIoResetCounts();

// krnDefaultOpen, with the errno of a failure in *error (0 on success).
int32_t KrnDefaultOpenFile(const char* fileName, int32_t flags, int* error);
// krnDefaultClose (0, or -1 when a write, the flush or the close failed),
// first syncing the file to its device when `sync` is set; *error is the
// errno of the file's first failure, 0 when none.
int32_t KrnDefaultCloseFile(int32_t handle, bool sync, int* error);
// Sets the calling thread's save status (KrnLastSaveStatus).
void KrnSetSaveStatus(int32_t result, int systemError);
#if defined(_WIN32)
// The same with the system's own text of a Windows error as the reason,
// in place of the C runtime's text for systemError.
void KrnSetSaveStatusWithReason(int32_t result, int systemError, const char* reason);
#endif
