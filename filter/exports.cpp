// fltInfo, fltLoad and fltSave: check the request, take over the caller's
// settings for this thread, run the worker and return its result unchanged.
#include "filter/exports.h"

#include "runtime/settings.h"
#include "platform/guard.h"
#include "xpm_read/loader.h"
#include "xpm_read/probe.h"
#include "xpm_write/writer.h"

namespace {

inline void NoteThreadUse() {
#if !defined(_WIN32)
    if (LifecycleThreadUsed) LifecycleThreadUsed();
#endif
}

// Runs inside the fault guard; C++ exceptions end here.
int32_t ReadXpmCatchingExceptions(void* request) {
    try {
        return ReadXpm(static_cast<LoadRequest*>(request));
    } catch (...) {
        return FLT_ERR_LOAD_FAULT;
    }
}

}  // namespace

int32_t LoadXpmGuarded(LoadRequest* request) {
    int32_t result = FLT_ERR_LOAD_FAULT;
    // After a fault nothing is released: the abandoned frames' clean-up is
    // skipped, and what ReadXpm held stays held.
    if (!PlatformRunGuarded(ReadXpmCatchingExceptions, request, &result))
        return FLT_ERR_LOAD_FAULT;
    return result;
}

int32_t SaveXpmWorker(SaveRequest* request) { return WriteXpm(request); }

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
    return SaveXpmWorker(request);
}
