// Win32 side of the platform services.
#include <windows.h>

#include "platform/platform.h"

// Wraps Win32 calls behind the shared platform interface. The two per-thread words live in TLS
// indexes held in platformTlsIndex, which attach fills and detach empties; set and get consult
// that array on each use, so both must fall between the two calls to have effect.
void PlatformYield() { SwitchToThread(); }

uint32_t platformTlsIndex[kPlatformThreadWords] = {TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES};

void PlatformThreadWordsAttach() {
    // TlsAlloc reports failure with the same value that marks an empty entry, so a failed entry
    // needs no extra handling and a repeated attach retries only the empty ones.
    for (uint32_t& index : platformTlsIndex)
        if (index == TLS_OUT_OF_INDEXES) index = TlsAlloc();
}

void PlatformThreadWordsDetach() {
    for (uint32_t& index : platformTlsIndex) {
        if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
        // Without this reset a later set would write through an index that may by then belong to
        // other code.
        index = TLS_OUT_OF_INDEXES;
    }
}

void PlatformThreadWordSet(uint32_t word, uint32_t value) {
    const uint32_t index = platformTlsIndex[word];
    if (index != TLS_OUT_OF_INDEXES) TlsSetValue(index, reinterpret_cast<void*>(value));
}

uint32_t PlatformThreadWordGetSlow(uint32_t index) {
    // The inline getter's index < 64 test sends 0xFFFFFFFF here too, not just indexes from 64 up.
    if (index == TLS_OUT_OF_INDEXES) return 0;
    return reinterpret_cast<uint32_t>(TlsGetValue(index));
}

uint32_t PlatformTempPath(char* buffer, uint32_t size) { return GetTempPathA(size, buffer); }

void* PlatformExecutableModule() { return GetModuleHandleA(nullptr); }

int32_t PlatformRegisterWindowClass(const char* name, void* instance) {
    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = static_cast<HINSTANCE>(instance);
    windowClass.lpszClassName = name;
    return RegisterClassA(&windowClass) != 0 ? 1 : 0;
}

int32_t PlatformUnregisterWindowClass(const char* name, void* instance) {
    return UnregisterClassA(name, static_cast<HINSTANCE>(instance)) ? 1 : 0;
}

bool PlatformWindowClassRegistered(const char* name, void* instance) {
    WNDCLASSA windowClass;
    return GetClassInfoA(static_cast<HINSTANCE>(instance), name, &windowClass) != 0;
}

// RtlGenRandom, as advapi32 exports it.
extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

uint64_t PlatformRandom64() {
    uint64_t bits = 0;
    if (SystemFunction036(&bits, sizeof bits)) return bits;
    static volatile LONG calls = 0;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    uint64_t x = static_cast<uint64_t>(now.QuadPart);
    // Separates calls that read the same counter tick: the first flips bit 40, the second bit 41.
    // Only the count's low 24 bits survive the shift.
    x ^= static_cast<uint64_t>(static_cast<uint32_t>(InterlockedIncrement(&calls))) << 40;
    x ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&bits)) << 8 ^ PlatformCurrentThreadId();
    // splitmix64's finish: every input bit reaches every output bit.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
