// POSIX side of the platform services.
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "platform/platform.h"

__thread uint32_t tlsPlatformThreadId __attribute__((tls_model("initial-exec"))) = 0;

uint32_t PlatformQueryThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void PlatformYield() { sched_yield(); }

__thread uint32_t tlsPlatformWords[kPlatformThreadWords]
    __attribute__((tls_model("initial-exec"))) = {};

void PlatformThreadWordsAttach() {}
void PlatformThreadWordsDetach() {}

void PlatformThreadWordSet(uint32_t word, uint32_t value) { tlsPlatformWords[word] = value; }

uint32_t PlatformTempPath(char* buffer, uint32_t size) {
    // Like GetTempPathA: TMPDIR (or /tmp) with a trailing separator. A
    // buffer too small gets nothing and a 0 result.
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
    size_t length = std::strlen(dir);
    bool addSlash = dir[length - 1] != '/';
    size_t total = length + (addSlash ? 1 : 0);
    if (buffer == nullptr || total + 1 > size) return 0;
    std::memcpy(buffer, dir, length);
    if (addSlash) buffer[length] = '/';
    buffer[total] = '\0';
    return static_cast<uint32_t>(total);
}

namespace {
// Stands in for the executable's module handle: one address per process.
char executableModuleMarker;

struct WindowClassSet {
    std::mutex lock;
    std::set<std::pair<std::string, void*>> names;
};
WindowClassSet& WindowClasses() {
    // Never destroyed: used from unload paths. Built in static storage, not
    // on the heap, so that unloading the shared library leaves no block
    // behind that nothing points to any more.
    alignas(WindowClassSet) static unsigned char storage[sizeof(WindowClassSet)];
    static WindowClassSet* set = new (storage) WindowClassSet;
    return *set;
}
}  // namespace

void* PlatformExecutableModule() { return &executableModuleMarker; }

// As RegisterClassA: registering a name twice for one instance fails.
int32_t PlatformRegisterWindowClass(const char* name, void* instance) {
    if (name == nullptr) return 0;
    WindowClassSet& set = WindowClasses();
    std::lock_guard<std::mutex> guard(set.lock);
    return set.names.emplace(name, instance).second ? 1 : 0;
}

int32_t PlatformUnregisterWindowClass(const char* name, void* instance) {
    if (name == nullptr) return 0;
    WindowClassSet& set = WindowClasses();
    std::lock_guard<std::mutex> guard(set.lock);
    return set.names.erase(std::make_pair(std::string(name), instance)) ? 1 : 0;
}

bool PlatformWindowClassRegistered(const char* name, void* instance) {
    if (name == nullptr) return false;
    WindowClassSet& set = WindowClasses();
    std::lock_guard<std::mutex> guard(set.lock);
    return set.names.count(std::make_pair(std::string(name), instance)) != 0;
}

uint64_t PlatformRandom64() {
    uint64_t bits = 0;
    // Never blocks: early in boot, before the pool is ready, it fails.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    static std::atomic<uint32_t> calls{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x =
        static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    x ^= static_cast<uint64_t>(calls.fetch_add(1, std::memory_order_relaxed)) << 40;
    x ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&bits)) << 8 ^ PlatformCurrentThreadId();
    // splitmix64's finish: every input bit reaches every output bit.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
