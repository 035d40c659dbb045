// Loading a filter module and finding its three exports, as a host does.
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/kernel_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {
#if defined(_WIN32)
// "error 126: The specified module could not be found.": the system's text
// beside the number, which is what a user can act on.
std::string SystemReason(DWORD code) {
    char text[512] = "";
    // IGNORE_INSERTS leaves placeholders such as %1 in the text as they are, since no arguments
    // are passed for them. On failure the length is 0, and the result is the number alone, "error
    // 126".
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    // System messages end in a line break, which would split the caller's message. Testing length
    // first keeps an empty text from being read at index -1.
    while (length > 0 &&
           (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = '\0';
    std::string reason = "error " + std::to_string(code);
    if (length > 0) reason += std::string(": ") + text;
    return reason;
}
#endif

// `detail` may be empty but not null, as its first character is read. A message longer than the
// buffer is cut and still terminated.
void SetError(char* error, uint32_t size, const char* what, const char* detail) {
    if (error == nullptr || size == 0) return;
    std::snprintf(error, size, "%s%s%s", what, detail[0] ? ": " : "", detail);
}
}  // namespace

// The record is zeroed first and filled only once all three exports are found, so after a false
// return KrnUnloadFilter does nothing with it.
KRN_API bool KrnLoadFilter(const char* path, KrnFilter* filter, char* error, uint32_t errorSize) {
    std::memset(filter, 0, sizeof *filter);
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        // Taken before any string is built, since later calls may overwrite the thread's error
        // code.
        const DWORD code = GetLastError();
        // The path too, as dlerror's text on Linux names it.
        const std::string detail = std::string(path) + ": " + SystemReason(code);
        SetError(error, errorSize, "cannot load the module", detail.c_str());
        return false;
    }
    // The exports are found by ordinal, as the kernel imports them.
    FARPROC info = GetProcAddress(module, MAKEINTRESOURCEA(100));
    FARPROC load = GetProcAddress(module, MAKEINTRESOURCEA(101));
    FARPROC save = GetProcAddress(module, MAKEINTRESOURCEA(102));
    if (info == nullptr || load == nullptr || save == nullptr) {
        SetError(error, errorSize, "the module lacks an export at ordinal 100, 101 or 102", "");
        FreeLibrary(module);
        return false;
    }
#else
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the module's symbols from resolving those of libraries loaded later.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* detail = dlerror();
        SetError(error, errorSize, "cannot load the module", detail ? detail : "");
        return false;
    }
    void* info = dlsym(module, "fltInfo");
    void* load = dlsym(module, "fltLoad");
    void* save = dlsym(module, "fltSave");
    if (info == nullptr || load == nullptr || save == nullptr) {
        SetError(error, errorSize, "the module lacks fltInfo, fltLoad or fltSave", "");
        // The handle has not reached `filter`, so the caller could not release it.
        dlclose(module);
        return false;
    }
#endif
    filter->module = reinterpret_cast<void*>(module);
    // Going through an integer lets one cast serve both FARPROC and dlsym's void*.
    filter->info =
        reinterpret_cast<int32_t(FLT_STDCALL*)(InfoRequest*)>(reinterpret_cast<uintptr_t>(info));
    filter->load =
        reinterpret_cast<int32_t(FLT_STDCALL*)(LoadRequest*)>(reinterpret_cast<uintptr_t>(load));
    filter->save =
        reinterpret_cast<int32_t(FLT_STDCALL*)(SaveRequest*)>(reinterpret_cast<uintptr_t>(save));
    return true;
}

KRN_API void KrnUnloadFilter(KrnFilter* filter) {
    if (filter == nullptr || filter->module == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(filter->module));
#else
    dlclose(filter->module);
#endif
    // Clears the now dangling export pointers, and makes a second unload return at the check
    // above.
    std::memset(filter, 0, sizeof *filter);
}
