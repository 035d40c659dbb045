// Drives the module's three exports over in-memory files and checks what
// every call must leave behind: a documented result code, the kernel's live
// allocations back where they were, no file left open, and the row and
// callback protocol kept. Shared by the fuzz targets and the robustness
// tests; nothing here aborts, every broken rule is added to a Problems list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abi/flt_types.h"
#include "kernel/instrumentation.h"
#include "kernel/kernel.h"

extern "C" {
int32_t FLT_STDCALL fltInfo(InfoRequest* request);
int32_t FLT_STDCALL fltLoad(LoadRequest* request);
int32_t FLT_STDCALL fltSave(SaveRequest* request);
}

struct Problems {
    std::string text;
    void Add(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    bool Empty() const { return text.empty(); }
};

// One host: its own in-memory file set and a settings block whose hooks
// reach it. globalChecks compares process-wide counters (live allocations,
// kernel call counters) before and after each call, which is only sound
// while no other thread uses the kernel.
struct XpmHost {
    KrnMemFs* fs;
    ThreadSettings settings;
    bool globalChecks;
    KrnFilter exports;  // the three exports a host calls: those linked in, or a loaded module's
};

// exports: null for the linked-in module.
void HostInit(XpmHost* host, bool globalChecks, const KrnFilter* exports = nullptr);
void HostDestroy(XpmHost* host);
void HostPut(XpmHost* host, const std::string& name, const void* data, size_t size);
inline void HostPut(XpmHost* host, const std::string& name, const std::string& text) {
    HostPut(host, name, text.data(), text.size());
}
// Makes the calling thread's settings block exist before anything is
// measured, so that the block and its registry records do not count as a
// call's allocations.
void HostWarmUp(XpmHost* host);

// ---------------------------------------------------------------- probe
struct ProbeResult {
    int32_t result;
    int32_t width, height, bitsPerPixel;
    uint32_t imageSize;
};
// failReadAt: the read of byte k (counted from the probe's first read)
// fails; -1 for none.
ProbeResult HostProbe(XpmHost* host, const std::string& name, Problems* problems,
                      int64_t failReadAt = -1);

// ---------------------------------------------------------------- load
// kLoadFailRead: from read k on every read fails, as at a cut or a dead
// device. kLoadFailReadOnce: read k alone fails and the next one delivers
// the byte it would have, as after a transient error. kLoadFailIndexAlloc:
// the wide key index's own heap block number k (the linked-in module only).
enum LoadFaultKind {
    kLoadNoFault,
    kLoadFailAlloc,
    kLoadFailRead,
    kLoadFailReadOnce,
    kLoadFailPutRow,
    kLoadFailOpen,
    kLoadFailIndexAlloc
};
struct LoadFault {
    LoadFaultKind kind;
    int64_t at;     // allocation number (1-based), byte index, row number
    int32_t value;  // what putRow returns at that row
};
inline LoadFault NoLoadFault() { return LoadFault{kLoadNoFault, 0, 0}; }

struct LoadResult {
    int32_t result;
    int32_t rowsDelivered;        // putRow calls
    uint32_t rowBytes;            // bytes kept per row; 0 when unknown
    std::vector<uint8_t> pixels;  // rows delivered, rowBytes each
    uint32_t allocations;         // kernel allocations the call made
    uint32_t indexAllocations;    // heap blocks of the wide key index (global checks)
    uint64_t bytesRead;
    int32_t paletteCalls;          // krnSetBitmapPalette calls (global checks)
    uint32_t paletteCount;         // entries the bitmap got
    std::vector<uint8_t> palette;  // 4 bytes per entry
};
// header: the probe of the same bytes, or null. When it succeeded, the row
// length and the row count are known and checked.
LoadResult HostLoad(XpmHost* host, const std::string& name, const ProbeResult* header,
                    LoadFault fault, Problems* problems);

// ---------------------------------------------------------------- save
// kSaveFailCodeTable: the writer's own heap block for two-character codes
// (the linked-in module only).
enum SaveFaultKind {
    kSaveNoFault,
    kSaveFailGetRow,
    kSaveFailBeginRows,
    kSaveFailOpen,
    kSaveFailAlloc,
    kSaveFailCodeTable
};
struct SaveFault {
    SaveFaultKind kind;
    int32_t at;     // row number for getRow, allocation number
    int32_t value;  // what beginRows returns
};
inline SaveFault NoSaveFault() { return SaveFault{kSaveNoFault, 0, 0}; }

struct SaveResult {
    int32_t result;
    int32_t beginRowsResult;  // 0 when beginRows was not called
    int32_t beginRowsCalls, getRowCalls, endRowsCalls;
    std::vector<uint8_t> output;  // the file's bytes afterwards
};
SaveResult HostSave(XpmHost* host, const std::string& name, BitmapRecord* bitmap, SaveFault fault,
                    Problems* problems);

// Saves the bitmap, loads the file back and compares: rows (palette indices
// taken modulo the colour count, top row first), palette, probe values.
// Returns the save's result.
int32_t HostRoundTrip(XpmHost* host, const std::string& name, BitmapRecord* bitmap,
                      Problems* problems);

// Bytes of one row as the loader delivers it, for a depth the probe gave.
inline uint32_t RowBytesFor(int32_t width, int32_t bitsPerPixel) {
    return static_cast<uint32_t>(width) * static_cast<uint32_t>(bitsPerPixel / 8);
}
