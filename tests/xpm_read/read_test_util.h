// Shared pieces of the reading tests: in-memory files behind the calling
// thread's hooks, and a putRow that records what it is given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "abi/flt_types.h"
#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "runtime/settings.h"

// A KrnMemFs installed as the calling thread's hooks for one test.
struct MemFiles {
    KrnMemFs* fs = KrnMemFsCreate();
    ThreadSettings settings;

    MemFiles() {
        KrnInitSettings(&settings);
        KrnMemFsInstall(fs, &settings);
        SyncThreadSettings(&settings);
    }
    ~MemFiles() {
        KrnMemFsFailReadAt(fs, -1);
        KrnMemFsFailOpen(fs, false);
        // Back to the default hooks, so no later test reads through a
        // destroyed set.
        ThreadSettings defaults;
        KrnInitSettings(&defaults);
        SyncThreadSettings(&defaults);
        KrnMemFsDestroy(fs);
    }
    MemFiles(const MemFiles&) = delete;
    MemFiles& operator=(const MemFiles&) = delete;

    void Put(const char* name, const std::string& text) {
        KrnMemFsPut(fs, name, text.data(), static_cast<uint32_t>(text.size()));
    }
};

struct LoggedRow {
    std::vector<uint8_t> bytes;
    int32_t flags;
    int32_t rowNumber;
    int32_t rowCount;
    uint32_t hostParam1;
    BitmapRecord* bitmap;
    int32_t liveAllocations;
    uint32_t paletteCalls;  // krnSetBitmapPalette calls so far
};

// putRowContext points at one of these.
struct RowLog {
    uint32_t rowBytes = 0;   // bytes of each row to keep
    int32_t stopAtRow = -1;  // the row whose call returns stopValue
    int32_t stopValue = 0;
    std::vector<LoggedRow> rows;
};

extern "C" inline int32_t FLT_STDCALL LoggingPutRow(uint32_t putRowContext, BitmapRecord* bitmap,
                                                    const uint8_t* row, int32_t flags,
                                                    int32_t rowNumber, int32_t rowCount,
                                                    uint32_t hostParam1) {
    RowLog* log = reinterpret_cast<RowLog*>(static_cast<uintptr_t>(putRowContext));
    log->rows.push_back({std::vector<uint8_t>(row, row + log->rowBytes), flags, rowNumber, rowCount,
                         hostParam1, bitmap, KrnLiveAllocations(), KrnGetCounters().setPalette});
    return rowNumber == log->stopAtRow ? log->stopValue : 1;
}

// A load request for `name` whose rows go to `log`.
inline void BuildLoggedRequest(LoadRequest* request, const char* name, BitmapRecord* bitmap,
                               RowLog* log, ThreadSettings* settings) {
    KrnBuildLoadRequest(request, name, bitmap, settings);
    request->putRow = LoggingPutRow;
    request->putRowContext = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(log));
    request->hostParam1 = 0x5EED0001u;
}

// Lines joined with line feeds, each with its line end.
inline std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// A path of this machine as the program's C runtime opens it: under Wine
// the Unix root is drive Z:.
inline std::string HostPath(const std::string& unixPath) {
#if defined(_WIN32)
    return "Z:" + unixPath;
#else
    return unixPath;
#endif
}

// Every *.xpm of the fvwm-icons package, sorted, as host paths.
std::vector<std::string> FvwmIconPaths();
