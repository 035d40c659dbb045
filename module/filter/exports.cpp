// fltInfo, fltLoad and fltSave: check the request, take over the caller's
// settings for this thread, run the worker and return its result unchanged.
#include "filter/exports.h"

#include "platform/guard.h"
#include "runtime/settings.h"
#include "xpm_read/loader.h"
#include "xpm_read/probe.h"
#include "xpm_write/writer.h"

namespace {

inline void NoteThreadUse() {
#if !defined(_WIN32)
    if (LifecycleThreadUsed) LifecycleThreadUsed();
#endif
}

struct GuardedLoad {
    LoadRequest* request;
    LoadHoldings holdings;
};

// Runs inside the fault guard; C++ exceptions end here.
int32_t ReadXpmCatchingExceptions(void* argument) {
    GuardedLoad* load = static_cast<GuardedLoad*>(argument);
    try {
        return ReadXpm(load->request, &load->holdings);
    } catch (...) {
        return FLT_ERR_LOAD_FAULT;
    }
}

}  // namespace

int32_t LoadXpmGuarded(LoadRequest* request) {
    // The holdings live here, outside the guarded frames: after a fault,
    // whichever callback or hook it was in, the file the load opened is
    // closed and its blocks are freed before -9 goes back.
    GuardedLoad load;
    load.request = request;
    LoadHoldingsStart(&load.holdings);
    int32_t result = FLT_ERR_LOAD_FAULT;
    if (!PlatformRunGuarded(ReadXpmCatchingExceptions, &load, &result)) {
        LoadHoldingsRelease(&load.holdings);
        return FLT_ERR_LOAD_FAULT;
    }
    return result;
}

extern "C" int32_t FLT_STDCALL fltInfo(InfoRequest* request) {
    if (request == nullptr) return FLT_ERR_INVALID_PARAMETER;
    NoteThreadUse();
    SyncThreadSettings(request->settings);
    return InfoXpm(request);
}

extern "C" int32_t FLT_STDCALL fltLoad(LoadRequest* request) {
    if (request == nullptr) return FLT_ERR_INVALID_PARAMETER;
    NoteThreadUse();
    SyncThreadSettings(request->settings);
    return LoadXpmGuarded(request);
}

extern "C" int32_t FLT_STDCALL fltSave(SaveRequest* request) {
    if (request == nullptr) return FLT_ERR_INVALID_PARAMETER;
    NoteThreadUse();
    // The record is packed: the pointer is read as a value, never by address.
    ThreadSettings* settings = request->settings;
    SyncThreadSettings(settings);
    return WriteXpm(request);
}
