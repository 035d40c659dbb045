// Load guard on POSIX: one process-wide handler for the fault signals,
// installed by the first guard, that jumps back to the innermost guard of the
// faulting thread. With no guard running on that thread the signal goes on to
// the disposition that was in place before ours (a sanitizer's or the host's
// handler, or the default action).
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include "platform/guard.h"

namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kGuardedSignalCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);

pthread_mutex_t installLock = PTHREAD_MUTEX_INITIALIZER;
bool handlersInstalled = false;  // written under installLock
struct sigaction previousActions[kGuardedSignalCount];

// The innermost running guard of this thread, or null. Initial-exec: the
// handler reads it on whatever thread faults, and must not be the first to
// touch a shared library's thread storage there (that may allocate).
__thread sigjmp_buf* volatile tlsGuardResume __attribute__((tls_model("initial-exec"))) = nullptr;

int SignalIndex(int signalNumber) {
    for (int i = 0; i < kGuardedSignalCount; ++i)
        if (kGuardedSignals[i] == signalNumber) return i;
    return -1;
}

void PassSignalOn(int signalNumber, siginfo_t* info, void* context) {
    int index = SignalIndex(signalNumber);
    if (index < 0) return;
    const struct sigaction& previous = previousActions[index];
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signalNumber, info, context);
        return;
    }
    // A real fault re-executes its instruction when the handler returns, so
    // it cannot be ignored; a sent signal can.
    bool sent = info == nullptr || info->si_code <= 0;
    if (previous.sa_handler == SIG_IGN && sent) return;
    if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL) {
        previous.sa_handler(signalNumber);
        return;
    }
    // Default action: put it back and let the signal take it.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    if (sent) raise(signalNumber);
}

void GuardSignalHandler(int signalNumber, siginfo_t* info, void* context) {
    sigjmp_buf* resume = tlsGuardResume;
    if (resume != nullptr) siglongjmp(*resume, 1);
    PassSignalOn(signalNumber, info, context);
}

void InstallHandlers() {
    if (__atomic_load_n(&handlersInstalled, __ATOMIC_ACQUIRE)) return;
    pthread_mutex_lock(&installLock);
    if (!handlersInstalled) {
        struct sigaction action = {};
        action.sa_sigaction = GuardSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kGuardedSignalCount; ++i) {
            // Recorded before ours goes in, so a signal arriving meanwhile
            // finds something to pass on to.
            sigaction(kGuardedSignals[i], nullptr, &previousActions[i]);
            sigaction(kGuardedSignals[i], &action, nullptr);
        }
        __atomic_store_n(&handlersInstalled, true, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&installLock);
}

}  // namespace

int PlatformRunGuarded(GuardedFn fn, void* argument, int32_t* result) {
    InstallHandlers();
    sigjmp_buf resume;
    sigjmp_buf* volatile outer = tlsGuardResume;
    if (sigsetjmp(resume, 1) != 0) {
        tlsGuardResume = outer;
        return 0;
    }
    tlsGuardResume = &resume;
    int32_t value = fn(argument);
    tlsGuardResume = outer;
    *result = value;
    return 1;
}

void PlatformGuardShutdown() {
    pthread_mutex_lock(&installLock);
    if (handlersInstalled) {
        for (int i = 0; i < kGuardedSignalCount; ++i) {
            struct sigaction current;
            if (sigaction(kGuardedSignals[i], nullptr, &current) != 0) continue;
            // Someone who came after us and chains to us keeps their handler.
            bool ours =
                (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == GuardSignalHandler;
            if (ours) sigaction(kGuardedSignals[i], &previousActions[i], nullptr);
        }
        __atomic_store_n(&handlersInstalled, false, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&installLock);
}
