// The module's entry points and the workers behind them.
#pragma once

#include "abi/flt_types.h"

// The reasons the system passes to DllMain.
enum DllReason : uint32_t {
    kDllProcessDetach = 0,
    kDllProcessAttach = 1,
    kDllThreadAttach = 2,
    kDllThreadDetach = 3,
};

extern "C" {
int32_t FLT_STDCALL DllMain(void* module, uint32_t reason, void* reserved);
int32_t FLT_STDCALL fltInfo(InfoRequest* request);
int32_t FLT_STDCALL fltLoad(LoadRequest* request);
int32_t FLT_STDCALL fltSave(SaveRequest* request);
}

// Process attachments not yet detached; changed only by DllMain.
extern int32_t attachCount;

// ReadXpm with every C++ exception and every processor fault that leaves it
// turned into FLT_ERR_FILE_FORMAT, the load's file closed and its blocks
// freed first.
int32_t LoadXpmGuarded(LoadRequest* request);

#if !defined(_WIN32)
// Defined only in the Linux shared library: arranges for the calling thread's
// end to reach DllMain as a thread detach. The static library has no
// definition; its hosts call DllMain themselves.
void LifecycleThreadUsed() __attribute__((weak));
#endif
