// The stand-in imaging kernel's host API: what hosts and tests use to drive
// the filter module (bitmaps, requests, row callbacks, in-memory files and
// instrumentation). The 13 operations the module imports are declared in
// abi/kernel_api.h and implemented here as well.
#pragma once

#include <cstdint>

#include "abi/flt_types.h"
#include "abi/kernel_api.h"

#if defined(_WIN32)
#if defined(KRN_BUILDING)
#define KRN_API __declspec(dllexport)
#else
#define KRN_API __declspec(dllimport)
#endif
#else
#define KRN_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------- settings
// A host's settings block: the defaults a fresh module block would get
// (default hooks, host words, temp path, state word).
KRN_API void KrnInitSettings(ThreadSettings* settings);

// A host's five file hooks and their user-data words, in the order of the
// block's fields (offsets 4 to 43).
struct KrnFileHooks {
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
};
// The same word for all five hooks, as most hosts pass one context.
inline KrnFileHooks KrnHooksWithUserData(OpenHookFn open, ReadHookFn read,
                                         WriteHookFn write, SeekHookFn seek,
                                         CloseHookFn close, uint32_t userData) {
    return {open, read, write, seek, close, userData, userData, userData, userData, userData};
}
// Puts the hooks and their words into a settings block; nothing else of it
// changes.
KRN_API void KrnInstallHooks(ThreadSettings* settings, const KrnFileHooks& hooks);

// ---------------------------------------------------------------- bitmaps
// A bitmap that owns its pixel rows (rows of width * bpp / 8 bytes, no
// padding; bpp 8, 16, 24 or 32; other depths get rows of ceil(width*bpp/8))
// and its palette (up to 256 entries of blue, green, red, 0).
KRN_API BitmapRecord* KrnBitmapCreate(uint32_t width, int32_t height,
                                      uint32_t bitsPerPixel, int32_t rowOrder);
KRN_API void KrnBitmapDestroy(BitmapRecord* bitmap);
KRN_API uint32_t KrnBitmapRowBytes(const BitmapRecord* bitmap);
// Row y of the pixel storage (0 <= y < height), or null.
KRN_API uint8_t* KrnBitmapRow(BitmapRecord* bitmap, int32_t y);
// Sets palette entries and colorCount, as a host filling a bitmap would.
KRN_API void KrnBitmapSetPalette(BitmapRecord* bitmap, const uint8_t* bgr0,
                                 uint32_t count);
// The kernel's palette copy (4 bytes per entry) and its entry count.
KRN_API const uint8_t* KrnBitmapPalette(const BitmapRecord* bitmap,
                                        uint32_t* count);
// Number of rows that putRow has stored since creation.
KRN_API int32_t KrnBitmapRowsStored(const BitmapRecord* bitmap);

// ---------------------------------------------------------------- callbacks
// putRow: stores the row into the bitmap (when row number is in range),
// returns 1. Its row numbers count from the top of the image, so with
// rowOrder 1 row r goes to KrnBitmapRow(r), with any other rowOrder to
// KrnBitmapRow(height - 1 - r) (row 0 of such a bitmap is the bottom row).
// beginRows/getRow/endRows: hand the bitmap's rows out through a row buffer
// obtained from krnAlloc and freed by endRows; getRow's row number is the
// storage row (KrnBitmapRow) as the writer asks for it.
extern "C" {
KRN_API int32_t FLT_STDCALL KrnPutRow(uint32_t putRowContext,
                                      BitmapRecord* bitmap, const uint8_t* row,
                                      int32_t flags, int32_t rowNumber,
                                      int32_t rowCount, uint32_t hostParam1);
KRN_API int32_t FLT_STDCALL KrnBeginRows(BitmapRecord* bitmap,
                                         uint32_t* rowState,
                                         int32_t bitsPerPixel,
                                         uint32_t* hostParam1,
                                         uint8_t** rowBuffer, int32_t one,
                                         uint32_t hostParam2,
                                         uint32_t hostParam3, uint32_t* rowAux);
KRN_API int32_t FLT_STDCALL KrnGetRow(BitmapRecord* bitmap, uint32_t rowState,
                                      uint8_t* rowBuffer, int32_t row,
                                      int32_t one, uint32_t hostParam1,
                                      uint32_t hostParam2, uint32_t hostParam3,
                                      uint32_t rowAux);
KRN_API int32_t FLT_STDCALL KrnEndRows(BitmapRecord* bitmap,
                                       uint32_t* rowState,
                                       uint32_t* hostParam1,
                                       uint8_t** rowBuffer, uint32_t* rowAux);
}

// ---------------------------------------------------------------- requests
// Each builder zeroes the whole record, then fills the fields the module
// reads. `settings` may be null.
KRN_API void KrnBuildInfoRequest(InfoRequest* request, int32_t fileHandle,
                                 FileInfoRecord* fileInfo,
                                 ThreadSettings* settings);
// putRow = KrnPutRow, putRowContext = 0, hostParam1 = 0.
KRN_API void KrnBuildLoadRequest(LoadRequest* request, const char* fileName,
                                 BitmapRecord* bitmap,
                                 ThreadSettings* settings);
// beginRows/getRow/endRows = the kernel's, host params 0.
KRN_API void KrnBuildSaveRequest(SaveRequest* request, const char* fileName,
                                 BitmapRecord* bitmap,
                                 ThreadSettings* settings);

// ---------------------------------------------------------------- memory files
// A process-local set of named in-memory files with their own five hooks.
// Install() puts those hooks into a settings block with the set as user
// data. Opening with 0x0102 creates or empties the file; with 0 it must
// exist. Thread-safe (one mutex per set).
struct KrnMemFs;
KRN_API KrnMemFs* KrnMemFsCreate();
KRN_API void KrnMemFsDestroy(KrnMemFs* fs);
KRN_API void KrnMemFsPut(KrnMemFs* fs, const char* name, const void* data,
                         uint32_t size);
// Points at the file's bytes (valid until the file next changes); false
// when it does not exist.
KRN_API bool KrnMemFsGet(KrnMemFs* fs, const char* name, const uint8_t** data,
                         uint32_t* size);
KRN_API void KrnMemFsInstall(KrnMemFs* fs, ThreadSettings* settings);
// Fault injection: the read of byte number k (0-based, counted over all
// reads since the last call) fails with 0, and so does every later read, as
// if the input ended there (a read that spans byte k gives the bytes before
// it); -1 disables.
KRN_API void KrnMemFsFailReadAt(KrnMemFs* fs, int64_t k);
// Opening fails (-1) while set.
KRN_API void KrnMemFsFailOpen(KrnMemFs* fs, bool fail);
struct KrnMemFsCounters {
    uint32_t opens, reads, writes, seeks, closes;
    uint64_t bytesRead, bytesWritten;
};
KRN_API KrnMemFsCounters KrnMemFsGetCounters(KrnMemFs* fs);
KRN_API int32_t KrnMemFsOpenHandles(KrnMemFs* fs);
// Hands a handle that reads `name` without going through open (for probes
// of a file the host already opened). -1 when missing. Close it with the
// set's close hook (KrnMemFsCloseHandle). Neither counts as an open or
// close call; reads through the handle count.
KRN_API int32_t KrnMemFsOpenHandle(KrnMemFs* fs, const char* name);
KRN_API void KrnMemFsCloseHandle(KrnMemFs* fs, int32_t handle);

// ---------------------------------------------------------------- instrumentation
// Live blocks from krnAlloc/krnAllocZeroed not yet freed.
KRN_API int32_t KrnLiveAllocations();
// Allocation attempts (a failed one included) since the process started or
// the last KrnResetCounters.
KRN_API uint32_t KrnAllocationCount();
// The n-th allocation from now (1-based) returns null; 0 disables. Applies
// to krnAlloc and krnAllocZeroed on every thread.
KRN_API void KrnFailAllocationAt(uint32_t n);
// Files the default hooks hold open.
KRN_API int32_t KrnOpenHandles();

struct KrnCounters {
    uint32_t startup, getStateWord, setStateWord;
    uint32_t setPalette, getPalette;
    uint32_t defaultOpen, defaultRead, defaultWrite, defaultSeek, defaultClose;
    uint32_t putRow, beginRows, getRow, endRows;
    uint32_t lastSetStateWord;
};
KRN_API KrnCounters KrnGetCounters();
// Zeroes the counters, KrnAllocationCount and the call log (not the live
// allocations, the fault injection or the state word).
KRN_API void KrnResetCounters();

// The call log: the first 65536 calls of the row callbacks and palette
// operations since the last KrnCallLogClear or KrnResetCounters, in order,
// made while the log is switched on. It starts off, so that a host that
// never reads it takes no process-wide lock on every row.
// args by kind:
//   PUT_ROW:     putRowContext, row pointer, flags, rowNumber, rowCount, hostParam1
//   BEGIN_ROWS:  &rowState, bitsPerPixel, &hostParam1, &rowBuffer, one, hostParam2, hostParam3
//   GET_ROW:     rowState, rowBuffer, row, one, hostParam1, hostParam2, hostParam3
//   END_ROWS:    &rowState, &hostParam1, &rowBuffer, &rowAux
//   SET_PALETTE: palette pointer, count
//   GET_PALETTE: first, count, area pointer
constexpr int32_t KRN_CALL_PUT_ROW = 1;
constexpr int32_t KRN_CALL_BEGIN_ROWS = 2;
constexpr int32_t KRN_CALL_GET_ROW = 3;
constexpr int32_t KRN_CALL_END_ROWS = 4;
constexpr int32_t KRN_CALL_SET_PALETTE = 5;
constexpr int32_t KRN_CALL_GET_PALETTE = 6;
struct KrnCallRecord {
    int32_t kind;
    BitmapRecord* bitmap;
    uint32_t args[7];
};
KRN_API uint32_t KrnCallLogSize();
KRN_API bool KrnCallLogGet(uint32_t index, KrnCallRecord* record);
KRN_API void KrnCallLogClear();
KRN_API void KrnCallLogEnable(bool on);

// Callback fault injection for the kernel's own row callbacks:
// putRow returns `value` for row number `row` (-1 disables);
// getRow returns 0 for row number `row` (-1 disables);
// beginRows returns `value` when value != 1 (1 disables).
KRN_API void KrnFailPutRowAt(int32_t row, int32_t value);
KRN_API void KrnFailGetRowAt(int32_t row);
KRN_API void KrnFailBeginRows(int32_t value);

// ---------------------------------------------------------------- filter module
// The filter's three exports, found in a module loaded by path (Windows:
// LoadLibrary, exports by ordinal 100-102; Linux: dlopen, by name).
struct KrnFilter {
    void* module;
    int32_t(FLT_STDCALL* info)(InfoRequest*);
    int32_t(FLT_STDCALL* load)(LoadRequest*);
    int32_t(FLT_STDCALL* save)(SaveRequest*);
};
// False (and a message in `error`, if given) when the module or an export
// is missing.
KRN_API bool KrnLoadFilter(const char* path, KrnFilter* filter,
                           char* error = nullptr, uint32_t errorSize = 0);
KRN_API void KrnUnloadFilter(KrnFilter* filter);
