// Linux shared library only: what the system loader does for a DLL on
// Windows. Loading the library is a process attach, unloading it a process
// detach, and the end of a thread that has called an export a thread detach.
#include <dlfcn.h>
#include <pthread.h>

#include "filter/exports.h"
#include "platform/guard.h"

namespace {

void* moduleHandle = nullptr;
pthread_key_t threadEndKey;
bool threadEndKeyMade = false;
// Whether this thread's end is already arranged (a thread_local is a plain
// memory access on Linux, so this costs nothing per call).
thread_local bool tlsThreadEndArmed = false;

// Runs on the ending thread, after its thread_local objects are gone but
// while its own storage still exists.
void ThreadEnded(void* /*value*/) {
    tlsThreadEndArmed = false;
    DllMain(moduleHandle, kDllThreadDetach, nullptr);
}

__attribute__((constructor)) void ModuleLoaded() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ModuleLoaded), &info) != 0) moduleHandle = info.dli_fbase;
    threadEndKeyMade = pthread_key_create(&threadEndKey, ThreadEnded) == 0;
    DllMain(moduleHandle, kDllProcessAttach, nullptr);
}

__attribute__((destructor)) void ModuleUnloading() {
    // Threads still running must not call into the code about to go away.
    if (threadEndKeyMade) pthread_key_delete(threadEndKey);
    threadEndKeyMade = false;
    DllMain(moduleHandle, kDllProcessDetach, nullptr);
    PlatformGuardShutdown();
}

}  // namespace

void LifecycleThreadUsed() {
    if (tlsThreadEndArmed || !threadEndKeyMade) return;
    tlsThreadEndArmed = true;
    // Any value other than null makes the key's destructor run.
    pthread_setspecific(threadEndKey, &threadEndKey);
}
