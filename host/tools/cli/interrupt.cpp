#include "tools/cli/interrupt.h"

#include <cstdio>
#include <set>
#include <thread>

#include "tools/io/host_os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

std::shared_mutex temporariesLock;
// The set itself, between workers holding temporariesLock shared.
std::mutex setLock;
// Never destroyed: an interruption may read it while the program ends.
std::set<std::string>* const temporaries = new std::set<std::string>();
// Both under temporariesLock.
void (*interruptReport)(void*) = nullptr;
void* interruptContext = nullptr;

// Takes the lock for good and removes what is still in flight. Returns
// with the lock held, so that no worker creates or renames anything more.
void RemoveTemporaries() {
    temporariesLock.lock();
    setLock.lock();
    for (const std::string& path : *temporaries) RemoveFile(path);
    std::fflush(stdout);
    // A progress line may stand unfinished on a terminal.
    std::fputs(StderrIsTerminal() ? "\nxpmtool: interrupted\n" : "xpmtool: interrupted\n", stderr);
    std::fflush(stderr);
    if (interruptReport != nullptr) interruptReport(interruptContext);
    std::fflush(stdout);
    std::fflush(stderr);
}

#if defined(_WIN32)
// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    RemoveTemporaries();
    // Ctrl-C and Ctrl-Break are interrupts; closing the console, logging
    // off and shutting down are the hang-ups of Windows.
    UINT status = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 129;
    // Ends every thread where it stands: no exit handler may wait on a
    // worker that waits on the lock held here.
    TerminateProcess(GetCurrentProcess(), status);
    return TRUE;
}
#else
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void WaitForStopSignal(sigset_t set) {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    RemoveTemporaries();
    // Ends by the signal itself, as a shell expects of a program that was
    // interrupted; it then reports 128 + the signal's number.
    struct sigaction deflt = {};
    deflt.sa_handler = SIG_DFL;
    sigaction(signal, &deflt, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    _exit(128 + signal);
}
#endif

}  // namespace

void InstallInterruptHandling() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    sigset_t set = StopSignals();
    // A signal ignored by whoever started us (nohup, a background job
    // without job control) stays ignored.
    struct sigaction current = {};
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigdelset(&set, s);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(WaitForStopSignal, set).detach();
#endif
}

std::shared_mutex& TemporariesLock() { return temporariesLock; }

void AddTemporary(const std::string& path) {
    std::lock_guard<std::mutex> hold(setLock);
    temporaries->insert(path);
}

void ForgetTemporary(const std::string& path) {
    std::lock_guard<std::mutex> hold(setLock);
    temporaries->erase(path);
}

void SetInterruptReport(void (*report)(void*), void* context) {
    interruptReport = report;
    interruptContext = context;
}
