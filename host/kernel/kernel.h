// The stand-in imaging kernel's host API: what hosts use to drive the filter
// module (settings, bitmaps, requests, row callbacks, in-memory files,
// loading the module, saving). The 13 operations the module imports are
// declared in abi/kernel_api.h and implemented here as well; the counters,
// the call log and the fault injection that tests use are in
// kernel/instrumentation.h.
//
// Plain C99 as well as C++: every function has C linkage and states its
// calling convention (KRN_CALL, the C convention, caller pops; the row
// callbacks FLT_STDCALL, as the module calls them), so that a host built
// with any compiler links the kernel by these names. The C++ overloads at
// the end are header-only conveniences over the C functions.
#pragma once

#include <stdint.h>
#if !defined(__cplusplus)
#include <stdbool.h>
#endif

#include "abi/flt_types.h"
#include "abi/kernel_api.h"
#include "abi/xpmfilter_version.h"

#if defined(_WIN32)
#if defined(KRN_BUILDING)
#define KRN_API __declspec(dllexport)
#else
#define KRN_API __declspec(dllimport)
#endif
#else
#define KRN_API __attribute__((visibility("default")))
#endif

#if defined(_MSC_VER) || defined(_WIN32)
#define KRN_CALL __cdecl
#else
#define KRN_CALL __attribute__((cdecl))
#endif

FLT_EXTERN_C_BEGIN

// ---------------------------------------------------------------- settings
// A host's settings block: the defaults a fresh module block would get
// (default hooks, host words, temp path, state word).
KRN_API void KRN_CALL KrnInitSettings(ThreadSettings* settings);

// A host's five file hooks and their user-data words, in the order of the
// block's fields (offsets 4 to 43).
typedef struct KrnFileHooks {
    OpenHookFn open;
    ReadHookFn read;
    WriteHookFn write;
    SeekHookFn seek;
    CloseHookFn close;
    uint32_t openUserData;
    uint32_t readUserData;
    uint32_t writeUserData;
    uint32_t seekUserData;
    uint32_t closeUserData;
} KrnFileHooks;
// The same word for all five hooks, as most hosts pass one context.
static inline KrnFileHooks KrnHooksWithUserData(OpenHookFn open, ReadHookFn read, WriteHookFn write,
                                                SeekHookFn seek, CloseHookFn close,
                                                uint32_t userData) {
    KrnFileHooks hooks = {open,     read,     write,    seek,     close,
                          userData, userData, userData, userData, userData};
    return hooks;
}
// Puts the hooks and their words into a settings block; nothing else of it
// changes.
KRN_API void KRN_CALL KrnInstallHooks(ThreadSettings* settings, const KrnFileHooks* hooks);

// ---------------------------------------------------------------- bitmaps
// A bitmap that owns its pixel rows (rows of width * bpp / 8 bytes, no
// padding; bpp 8, 16, 24 or 32; other depths get rows of ceil(width*bpp/8))
// and its palette (up to 256 entries of blue, green, red, 0).
KRN_API BitmapRecord* KRN_CALL KrnBitmapCreate(uint32_t width, int32_t height,
                                               uint32_t bitsPerPixel, int32_t rowOrder);
KRN_API void KRN_CALL KrnBitmapDestroy(BitmapRecord* bitmap);
KRN_API uint32_t KRN_CALL KrnBitmapRowBytes(const BitmapRecord* bitmap);
// Row y of the pixel storage (0 <= y < height), or null.
KRN_API uint8_t* KRN_CALL KrnBitmapRow(BitmapRecord* bitmap, int32_t y);
// Sets palette entries and colorCount, as a host filling a bitmap would.
// A record the kernel did not make gets them where its `palette` points
// (room for 256 entries); with `palette` 0, only colorCount is set.
KRN_API void KRN_CALL KrnBitmapSetPalette(BitmapRecord* bitmap, const uint8_t* bgr0,
                                          uint32_t count);
// The kernel's palette copy (4 bytes per entry) and its entry count; for a
// record the kernel did not make, its own `palette`.
KRN_API const uint8_t* KRN_CALL KrnBitmapPalette(const BitmapRecord* bitmap, uint32_t* count);
// Number of rows that putRow has stored since creation.
KRN_API int32_t KRN_CALL KrnBitmapRowsStored(const BitmapRecord* bitmap);

// ---------------------------------------------------------------- callbacks
// putRow: stores the row into the bitmap and returns 1. Its row numbers
// count from the top of the image, so with rowOrder 1 row r goes to
// KrnBitmapRow(r), with any other rowOrder to KrnBitmapRow(height - 1 - r)
// (row 0 of such a bitmap is the bottom row). It stores nothing and
// returns 0, which ends the load with 0, for a row beyond the bitmap's
// height, for a row of the loader's whose length is not the bitmap's (a
// bitmap narrower or wider than the file, or of another depth) and for a
// record the kernel did not make.
// beginRows/getRow/endRows: hand the bitmap's rows out through a row buffer
// obtained from krnAlloc and freed by endRows; getRow's row number is the
// storage row (KrnBitmapRow) as the writer asks for it. getRow refuses (0)
// a record the kernel did not make: it has no pixels of the kernel's.
KRN_API int32_t FLT_STDCALL KrnPutRow(uint32_t putRowContext, BitmapRecord* bitmap,
                                      const uint8_t* row, int32_t flags, int32_t rowNumber,
                                      int32_t rowCount, uint32_t hostParam1);
KRN_API int32_t FLT_STDCALL KrnBeginRows(BitmapRecord* bitmap, uint32_t* rowState,
                                         int32_t bitsPerPixel, uint32_t* hostParam1,
                                         uint8_t** rowBuffer, int32_t one, uint32_t hostParam2,
                                         uint32_t hostParam3, uint32_t* rowAux);
KRN_API int32_t FLT_STDCALL KrnGetRow(BitmapRecord* bitmap, uint32_t rowState, uint8_t* rowBuffer,
                                      int32_t row, int32_t one, uint32_t hostParam1,
                                      uint32_t hostParam2, uint32_t hostParam3, uint32_t rowAux);
KRN_API int32_t FLT_STDCALL KrnEndRows(BitmapRecord* bitmap, uint32_t* rowState,
                                       uint32_t* hostParam1, uint8_t** rowBuffer, uint32_t* rowAux);

// ---------------------------------------------------------------- requests
// Each builder zeroes the whole record, then fills the fields the module
// reads. `settings` may be null.
KRN_API void KRN_CALL KrnBuildInfoRequest(InfoRequest* request, int32_t fileHandle,
                                          FileInfoRecord* fileInfo, ThreadSettings* settings);
// putRow = KrnPutRow, putRowContext = 0, hostParam1 = 0.
KRN_API void KRN_CALL KrnBuildLoadRequest(LoadRequest* request, const char* fileName,
                                          BitmapRecord* bitmap, ThreadSettings* settings);
// beginRows/getRow/endRows = the kernel's, host params 0.
KRN_API void KRN_CALL KrnBuildSaveRequest(SaveRequest* request, const char* fileName,
                                          BitmapRecord* bitmap, ThreadSettings* settings);

// ---------------------------------------------------------------- memory files
// A process-local set of named in-memory files with their own five hooks.
// Install() puts those hooks into a settings block with the set as user
// data. Opening with 0x0102 creates or empties the file; with 0 it must
// exist. Thread-safe (one mutex per set).
typedef struct KrnMemFs KrnMemFs;
KRN_API KrnMemFs* KRN_CALL KrnMemFsCreate(void);
KRN_API void KRN_CALL KrnMemFsDestroy(KrnMemFs* fs);
KRN_API void KRN_CALL KrnMemFsPut(KrnMemFs* fs, const char* name, const void* data, uint32_t size);
// Points at the file's bytes (valid until the file next changes); false
// when it does not exist.
KRN_API bool KRN_CALL KrnMemFsGet(KrnMemFs* fs, const char* name, const uint8_t** data,
                                  uint32_t* size);
KRN_API void KRN_CALL KrnMemFsInstall(KrnMemFs* fs, ThreadSettings* settings);
// Hands a handle that reads `name` without going through open (for probes
// of a file the host already opened). -1 when missing. Close it with the
// set's close hook (KrnMemFsCloseHandle). Neither counts as an open or
// close call; reads through the handle count.
KRN_API int32_t KRN_CALL KrnMemFsOpenHandle(KrnMemFs* fs, const char* name);
KRN_API void KRN_CALL KrnMemFsCloseHandle(KrnMemFs* fs, int32_t handle);

// ---------------------------------------------------------------- filter module
// The filter's three exports, found in a module loaded by path (Windows:
// LoadLibrary, exports by ordinal 100-102; Linux: dlopen, by name).
typedef struct KrnFilter {
    void* module;
    int32_t(FLT_STDCALL* info)(InfoRequest*);
    int32_t(FLT_STDCALL* load)(LoadRequest*);
    int32_t(FLT_STDCALL* save)(SaveRequest*);
} KrnFilter;
// False (and a message in `error`, if given) when the module or an export
// is missing.
KRN_API bool KRN_CALL KrnLoadFilter(const char* path, KrnFilter* filter, char* error,
                                    uint32_t errorSize);
KRN_API void KRN_CALL KrnUnloadFilter(KrnFilter* filter);

// The version of the kernel (the XPMFILTER_VERSION_* macros it was built
// with) and of a loaded module: on Windows the file version of the
// module's version resource (major, minor, patch, build from FILEVERSION),
// on Linux its ELF note (owner "xpmfilter", type 1). The module's record
// stays zero, and the result is false, when the module carries no version.
typedef struct KrnVersionNumbers {
    uint32_t major, minor, patch, build;
} KrnVersionNumbers;
KRN_API void KRN_CALL KrnVersion(KrnVersionNumbers* version);
KRN_API bool KRN_CALL KrnFilterVersion(const KrnFilter* filter, KrnVersionNumbers* version);

// ---------------------------------------------------------------- saving
// The module ignores what the write hook returns, and it creates its file
// before it asks for rows: a save that fails part way (a full disk, a file
// size limit) returns 1 or stops with a cut-off file at the name. The
// default hooks keep, per file opened for writing, the first failure of a
// write, of the flush of its buffer or of its close, and the kernel offers
// two ways to see it.
//
// Codes of the kernel's own, which no export returns:
#define KRN_ERR_SAVE_WRITE (-100)   // a write, the flush, the sync or the close failed
#define KRN_ERR_SAVE_RENAME (-101)  // the written file could not be put in place

// The calling thread's save status. `result`:
//   0                   no file opened for writing on this thread yet, or
//                       the last one is still open
//   1                   every write and the close of that file succeeded
//   KRN_ERR_SAVE_WRITE  a write, the flush of its buffer or its close failed
//   FLT_ERR_FILE_OPEN   its open failed
// after KrnSaveFile, that function's result. `systemError` is the errno of
// the first failure (ENOSPC, EFBIG, ...; 0 when none) and `reason` the
// system's text for it ("No space left on device"; empty when none).
typedef struct KrnSaveStatus {
    int32_t result;
    int32_t systemError;
    char reason[120];
} KrnSaveStatus;
// Of the last file that the default hooks opened for writing on this
// thread (or of the last KrnSaveFile on it): ask it after fltSave.
KRN_API void KRN_CALL KrnLastSaveStatus(KrnSaveStatus* status);

// Saves request->bitmap at `path` so that `path` holds either the whole
// new file or what it held before. The module writes a new temporary file
// beside `path` (".NAME.PID-N.tmp", created exclusively; a NAME of more
// than 228 bytes, on Windows UTF-16 units, is cut to them, so that the
// temporary stays within a name's 255) through the
// kernel's default hooks, whatever hooks request->settings holds (its host
// words and state word are passed on; null: KrnInitSettings's); every write,
// the flush, a sync to the device and the close are checked, and only when
// the module returned 1 and all of them succeeded is the file renamed onto
// `path` (a file saved over keeps its permissions on Linux). Otherwise the
// temporary file is removed and `path` is untouched.
// - request->fileName names the array in the file, as for fltSave; null
//   takes the last component of `path`. The request comes back with its
//   own settings and fileName.
// - On Linux a symbolic link is written through to the file it names, and
//   a name that exists but is no regular file (a device, a FIFO) is opened
//   write-only and written in place, with the same checks: a rename would
//   replace the device. A FIFO with no reader is refused at once: -14,
//   with ENXIO as its system error.
// Returns 1; or the module's result (what a row callback returned
// included; -14: the temporary file could not be created); or
// KRN_ERR_SAVE_WRITE, KRN_ERR_SAVE_RENAME; or -13 for a null filter,
// request or path. KrnLastSaveStatus then holds the same result and the
// system's reason. KrnSaveResultMessage gives the text of each.
KRN_API int32_t KRN_CALL KrnSaveFile(const KrnFilter* filter, SaveRequest* request,
                                     const char* path);

FLT_EXTERN_C_END

// Loads with None, hotspot, extensions and name; portable saves.
#include "kernel/xpm_files.h"

#if defined(__cplusplus)
inline void KrnInstallHooks(ThreadSettings* settings, const KrnFileHooks& hooks) {
    KrnInstallHooks(settings, &hooks);
}
#endif
