// Operating-system services the module needs, once for Win32 and once for
// POSIX. The hot ones (atomics, thread id, pause) are inline.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <intrin.h>
#else
#include <sched.h>
#endif

// Atomic increment / decrement of a 32-bit counter; each yields the new value.
inline int32_t PlatformAtomicIncrement(volatile int32_t* counter) {
    return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
}
inline int32_t PlatformAtomicDecrement(volatile int32_t* counter) {
    return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST);
}
inline int32_t PlatformAtomicLoad(const volatile int32_t* counter) {
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}

inline void PlatformCpuPause() { __builtin_ia32_pause(); }

// The calling thread's identifier. Never a system call per use.
#if defined(_WIN32)
inline uint32_t PlatformCurrentThreadId() {
    // TEB ClientId.UniqueThread (what GetCurrentThreadId returns).
    return __readfsdword(0x24);
}
#else
uint32_t PlatformQueryThreadId();  // the system call, made once per thread
// __thread with the initial-exec model: a plain %gs-relative load, without
// the __tls_get_addr call and init wrapper that a thread_local in a shared
// library would cost on every byte read.
extern __thread uint32_t tlsPlatformThreadId __attribute__((tls_model("initial-exec")));
inline uint32_t PlatformCurrentThreadId() {
    uint32_t id = tlsPlatformThreadId;
    if (__builtin_expect(id == 0, 0)) {
        id = PlatformQueryThreadId();
        tlsPlatformThreadId = id;
    }
    return id;
}
#endif

// Two words of per-thread storage, each read for a load or two on the
// per-byte path; every thread starts with 0 in both. Windows keeps them in
// TLS indexes taken when the module is loaded (PlatformThreadWordsAttach)
// and given back when it is unloaded; until then, or when none were left,
// they read 0 and ignore writes.
constexpr uint32_t kPlatformThreadWords = 2;
void PlatformThreadWordsAttach();
void PlatformThreadWordsDetach();
void PlatformThreadWordSet(uint32_t word, uint32_t value);
#if defined(_WIN32)
extern uint32_t platformTlsIndex[kPlatformThreadWords];  // 0xFFFFFFFF: none
uint32_t PlatformThreadWordGetSlow(uint32_t index);      // TlsGetValue
// A TLS index below 64 lives in the TEB's TlsSlots at fs:[0xE10]; higher
// ones behind the expansion pointer, which TlsGetValue reads.
inline uint32_t PlatformThreadWordGet(uint32_t word) {
    const uint32_t index = platformTlsIndex[word];
    if (__builtin_expect(index < 64, 1)) return __readfsdword(0xE10 + 4 * index);
    return PlatformThreadWordGetSlow(index);
}
#else
// Initial-exec, as the thread id: a plain %gs-relative load. Kept to a few
// words, since a loaded library's static TLS comes from a small surplus.
extern __thread uint32_t tlsPlatformWords[kPlatformThreadWords]
    __attribute__((tls_model("initial-exec")));
inline uint32_t PlatformThreadWordGet(uint32_t word) { return tlsPlatformWords[word]; }
#endif

// Gives up the rest of the time slice.
void PlatformYield();

// Writes the temporary directory path (NUL-terminated) into buffer; returns
// its length, 0 on failure. Like GetTempPathA.
uint32_t PlatformTempPath(char* buffer, uint32_t size);

// The process's executable module handle (GetModuleHandleA(NULL)).
void* PlatformExecutableModule();

// Window class with the default window procedure. Results: nonzero on
// success. On POSIX a process-wide set of registered (name, instance) pairs.
int32_t PlatformRegisterWindowClass(const char* name, void* instance);
int32_t PlatformUnregisterWindowClass(const char* name, void* instance);
// For tests: whether the class is registered for that instance.
bool PlatformWindowClassRegistered(const char* name, void* instance);

// 64 bits from the system's random source (getrandom, RtlGenRandom). When
// it gives none, bits mixed from a counter, the clock, the thread and an
// address: guessable with effort, so nothing may rely on them for more
// than spreading keys.
uint64_t PlatformRandom64();
