// The module's entry-point function: keeps the per-thread settings in step
// with thread and process detachment.
#include "filter/exports.h"
#include "runtime/thread_slots.h"

int32_t attachCount = 0;

extern "C" int32_t FLT_STDCALL DllMain(void* /*module*/, uint32_t reason, void* /*reserved*/) {
    switch (reason) {
        case kDllProcessAttach:
            ++attachCount;
            break;
        case kDllThreadDetach:
            ThreadSlotsDetach(kDetachThread);
            break;
        case kDllProcessDetach:
            if (--attachCount == 0) ThreadSlotsDetach(kDetachProcess);
            break;
        default:
            break;
    }
    // Loading never fails on our account.
    return 1;
}
