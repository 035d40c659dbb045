// The stand-in kernel's instrumentation, for tests of the module and of
// hosts: live blocks and open handles, call counters, a log of the row
// callbacks and palette operations, and fault injection. Apart from the
// host API (kernel/kernel.h), so that a host sees what it needs to host the
// module and includes this only in its tests. Plain C99 as well as C++,
// like kernel.h.
#pragma once

#include "kernel/kernel.h"

FLT_EXTERN_C_BEGIN

// ---------------------------------------------------------------- memory files
// Fault injection: the read of byte number k (0-based, counted over all
// reads since the last call) fails with 0, and so does every later read, as
// if the input ended there (a read that spans byte k gives the bytes before
// it); -1 disables.
KRN_API void KRN_CALL KrnMemFsFailReadAt(KrnMemFs* fs, int64_t k);
// Opening fails (-1) while set.
KRN_API void KRN_CALL KrnMemFsFailOpen(KrnMemFs* fs, bool fail);
typedef struct KrnMemFsCounters {
    uint32_t opens, reads, writes, seeks, closes;
    uint64_t bytesRead, bytesWritten;
} KrnMemFsCounters;
// Records are filled through a pointer: compilers disagree on who pops the
// hidden pointer of a record returned by value.
KRN_API void KRN_CALL KrnMemFsGetCounters(KrnMemFs* fs, KrnMemFsCounters* counters);
KRN_API int32_t KRN_CALL KrnMemFsOpenHandles(KrnMemFs* fs);

// ---------------------------------------------------------------- blocks, handles, calls
// Live blocks from krnAlloc/krnAllocZeroed not yet freed.
KRN_API int32_t KRN_CALL KrnLiveAllocations(void);
// Allocation attempts (a failed one included) since the process started or
// the last KrnResetCounters.
KRN_API uint32_t KRN_CALL KrnAllocationCount(void);
// The n-th allocation from now (1-based) returns null; 0 disables. Applies
// to krnAlloc and krnAllocZeroed on every thread.
KRN_API void KRN_CALL KrnFailAllocationAt(uint32_t n);
// Files the default hooks hold open.
KRN_API int32_t KRN_CALL KrnOpenHandles(void);
// The default read and write hooks count their calls (KrnCounters'
// defaultRead and defaultWrite) only while this is switched on; then every
// call takes their slow paths. Off at start, so that a host pays nothing
// for counts it never reads. Switch it while no other thread uses them.
KRN_API void KRN_CALL KrnCountDefaultIoCalls(bool on);

typedef struct KrnCounters {
    uint32_t startup, getStateWord, setStateWord;
    uint32_t setPalette, getPalette;
    uint32_t defaultOpen, defaultRead, defaultWrite, defaultSeek, defaultClose;
    uint32_t putRow, beginRows, getRow, endRows;
    uint32_t lastSetStateWord;
} KrnCounters;
KRN_API void KRN_CALL KrnGetCounters(KrnCounters* counters);
// Zeroes the counters, KrnAllocationCount and the call log (not the live
// allocations, the fault injection or the state word).
KRN_API void KRN_CALL KrnResetCounters(void);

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
#define KRN_CALL_PUT_ROW 1
#define KRN_CALL_BEGIN_ROWS 2
#define KRN_CALL_GET_ROW 3
#define KRN_CALL_END_ROWS 4
#define KRN_CALL_SET_PALETTE 5
#define KRN_CALL_GET_PALETTE 6
typedef struct KrnCallRecord {
    int32_t kind;
    BitmapRecord* bitmap;
    uint32_t args[7];
} KrnCallRecord;
KRN_API uint32_t KRN_CALL KrnCallLogSize(void);
KRN_API bool KRN_CALL KrnCallLogGet(uint32_t index, KrnCallRecord* record);
KRN_API void KRN_CALL KrnCallLogClear(void);
KRN_API void KRN_CALL KrnCallLogEnable(bool on);

// Callback fault injection for the kernel's own row callbacks:
// putRow returns `value` for row number `row` (-1 disables);
// getRow returns 0 for row number `row` (-1 disables);
// beginRows returns `value` when value != 1 (1 disables).
KRN_API void KRN_CALL KrnFailPutRowAt(int32_t row, int32_t value);
KRN_API void KRN_CALL KrnFailGetRowAt(int32_t row);
KRN_API void KRN_CALL KrnFailBeginRows(int32_t value);

// ---------------------------------------------------------------- saving
// Fault injection for the default hooks' writes: the system takes `byte`
// more bytes (counted over all files and threads from this call) and then
// every write fails with ENOSPC, as on a full disk; -1 disables.
KRN_API void KRN_CALL KrnFailWriteAt(int64_t byte);

FLT_EXTERN_C_END

#if defined(__cplusplus)
inline KrnMemFsCounters KrnMemFsGetCounters(KrnMemFs* fs) {
    KrnMemFsCounters counters;
    KrnMemFsGetCounters(fs, &counters);
    return counters;
}
inline KrnCounters KrnGetCounters() {
    KrnCounters counters;
    KrnGetCounters(&counters);
    return counters;
}
#endif
