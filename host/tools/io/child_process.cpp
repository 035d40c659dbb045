/*
 * Runs a helper program as a child and exchanges exact byte counts with it under absolute
 * deadlines. Each platform has its own half: a named pipe with overlapped transfers and a job
 * object on Windows, a non-blocking socket pair with poll elsewhere. Start sets the handles that
 * the other methods test and use. Send and Receive loop over partial transfers, and at the
 * deadline set timedOut and kill the child; after another failure they leave it alone, so that
 * Ending can collect how it ended.
 */
#include "tools/io/child_process.h"

#include <cstring>
#include <mutex>

#include "tools/io/host_os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// Rounded down to whole milliseconds and kept within 0 to the largest int: poll takes a negative
// timeout as no limit, so a deadline already past must give 0, which still checks once for
// readiness.
int MillisecondsLeft(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(left.count());
}

}  // namespace

#if defined(_WIN32)

namespace {

// One command-line argument as the C runtime's parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
    // An empty argument needs the quotes, or it would vanish from the line. Backslashes are
    // literal unless a quote follows them, so they are counted and written once the next character
    // is known.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote: one backslash
        // and a quote become three backslashes and a quote. Before another character the count
        // stays as it is.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    // Backslashes at the end meet the closing quote, so they are doubled too.
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

std::string SystemText(DWORD code) {
    wchar_t text[256] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, 256, nullptr);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.'))
        text[--n] = 0;
    return n == 0 ? Format("system error %lu", static_cast<unsigned long>(code)) : Narrow(text);
}

// Handles the child inherits are made inheritable only while this is
// held: a child started by another thread gets none of them.
std::mutex& InheritLock() {
    static std::mutex lock;
    return lock;
}

void CloseIf(void*& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

}  // namespace

// A failure part way leaves the handles made so far in the members, and the destructor closes
// them. The child is created suspended, so that it is assigned to the job before its first
// instruction runs.
bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         uint64_t memoryLimit, std::string* error) {
    static LONG serial = 0;
    const std::wstring name = Widen(Format("\\\\.\\pipe\\xpmtool-%lu-%ld",
                                           static_cast<unsigned long>(GetCurrentProcessId()),
                                           static_cast<long>(InterlockedIncrement(&serial))));
    // The process id and the serial keep names apart, as in xpmtool-1234-2 for the second start in
    // process 1234. FILE_FLAG_FIRST_PIPE_INSTANCE makes the call fail if a pipe of that name
    // exists already.
    channel = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    if (channel == INVALID_HANDLE_VALUE) {
        channel = nullptr;
        *error = "cannot make a pipe: " + SystemText(GetLastError());
        return false;
    }
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    job = CreateJobObjectW(nullptr, nullptr);
    if (event == nullptr || job == nullptr) {
        *error = "cannot make a job: " + SystemText(GetLastError());
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Closing the last handle to the job ends what runs in it, even when the tool itself dies
    // first. The second flag lets a crashing child end at once instead of waiting behind an error
    // dialog.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (memoryLimit != 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(memoryLimit);
    }
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    std::wstring line;
    for (const std::string& a : args) line += (line.empty() ? L"" : L" ") + Quoted(Widen(a));
    std::vector<wchar_t> lineBuffer(line.begin(), line.end());
    lineBuffer.push_back(0);
    PROCESS_INFORMATION pi = {};
    DWORD failure = 0;
    {
        std::lock_guard<std::mutex> hold(InheritLock());
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        // Opened without FILE_FLAG_OVERLAPPED, so the child can use plain blocking reads and
        // writes on its standard handles.
        HANDLE end = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
        if (end == INVALID_HANDLE_VALUE) failure = GetLastError();
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = end;
        si.hStdOutput = end;
        si.hStdError = nul;
        if (failure == 0 &&
            !CreateProcessW(Widen(program).c_str(), lineBuffer.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
            failure = GetLastError();
        // The tool must drop its copy of the child's end: while it stayed open, the pipe would not
        // break when the child ended, and a read would wait for the deadline.
        if (end != INVALID_HANDLE_VALUE) CloseHandle(end);
        if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    }
    if (failure != 0) {
        *error = "cannot start " + program + ": " + SystemText(failure);
        return false;
    }
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process = pi.hProcess;
    return true;
}

bool ChildProcess::Started() const { return process != nullptr; }

namespace {

// One overlapped read or write on the tool's end, waited for until the
// deadline; the bytes moved, or -1 (ended), or -2 (deadline).
long Transfer(HANDLE channel, HANDLE event, bool out, void* data, DWORD size, Deadline deadline) {
    OVERLAPPED o = {};
    o.hEvent = event;
    ResetEvent(event);
    DWORD done = 0;
    const BOOL ok =
        out ? WriteFile(channel, data, size, &done, &o) : ReadFile(channel, data, size, &done, &o);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(event, static_cast<DWORD>(MillisecondsLeft(deadline))) !=
        WAIT_OBJECT_0) {
        // Cancelling only asks. The kernel may still write to the local OVERLAPPED and to the
        // caller's buffer, so the waiting form of GetOverlappedResult (TRUE) holds the function
        // here until the operation is over.
        CancelIo(channel);
        GetOverlappedResult(channel, &o, &done, TRUE);
        return -2;
    }
    if (!GetOverlappedResult(channel, &o, &done, FALSE)) return -1;
    return done == 0 && !out ? -1 : static_cast<long>(done);
}

}  // namespace

bool ChildProcess::Send(const void* data, size_t size, Deadline deadline) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && channel != nullptr) {
        // At most 1 MiB at a time, so that the size fits a DWORD and the count a long. The
        // deadline is a point in time, so it covers all pieces together.
        const DWORD piece = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        const long n = Transfer(channel, event, true, const_cast<char*>(p), piece, deadline);
        if (n == -2) {
            timedOut = true;
            Kill();
            return false;
        }
        if (n < 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

bool ChildProcess::Receive(void* data, size_t size, Deadline deadline) {
    char* p = static_cast<char*>(data);
    while (size > 0 && channel != nullptr) {
        const DWORD piece = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        const long n = Transfer(channel, event, false, p, piece, deadline);
        if (n == -2) {
            timedOut = true;
            Kill();
            return false;
        }
        if (n < 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

// TerminateProcess returns before the process is gone, hence the wait, of at most 5 seconds. The
// handle stays open, so Ending can still read the exit status, 1 here.
void ChildProcess::Kill() {
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
}

std::string ChildProcess::Ending() {
    if (process == nullptr) return "it was not running";
    if (WaitForSingleObject(process, 2000) != WAIT_OBJECT_0) {
        Kill();
        return "it stopped answering";
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // Values from 0xC0000000 up are the system's error codes, such as 0xC0000005 for an access
    // violation.
    if (code >= 0xC0000000u)
        return Format("it ended on exception 0x%08lX", static_cast<unsigned long>(code));
    return Format("it exited with status %lu", static_cast<unsigned long>(code));
}

ChildProcess::~ChildProcess() {
    // Must come before the wait: the closed pipe is what tells an idle child to leave, and without
    // it the wait would run its full second and end in a kill.
    CloseIf(channel);
    if (process != nullptr && WaitForSingleObject(process, 1000) != WAIT_OBJECT_0) Kill();
    CloseIf(process);
    CloseIf(job);  // kills whatever is left in it
    CloseIf(event);
}

std::string ThisProgram() {
    wchar_t path[4096] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, 4095);
    return n == 0 || n >= 4095 ? std::string() : Narrow(path);
}

#else

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, uint64_t,
                         std::string* error) {
    // A socket pair rather than pipes: a write to a child that has ended
    // fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE.
    int ends[2];
    // SOCK_CLOEXEC closes both ends in other programs started meanwhile; the copies that dup2
    // makes as the child's 0 and 1 do not carry the flag and stay open.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = "cannot make a channel: " + ErrnoText(errno);
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // posix_spawn returns the error number itself, so status, not errno, gives the reason.
    const int status =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy still open, recv would never report the end of the stream when the child is
    // gone.
    close(ends[1]);
    if (status != 0) {
        close(ends[0]);
        *error = "cannot start " + program + ": " + ErrnoText(status);
        return false;
    }
    pid = child;
    channel = ends[0];
    // Only the tool's end becomes non-blocking, since the flag does not reach the other socket of
    // the pair; the child's reads and writes block as usual.
    fcntl(channel, F_SETFL, fcntl(channel, F_GETFL) | O_NONBLOCK);
    return true;
}

bool ChildProcess::Started() const { return pid > 0; }

namespace {

// Waits for the channel to be ready; false at the deadline.
bool Ready(int fd, short what, Deadline deadline) {
    for (;;) {
        pollfd p = {fd, what, 0};
        const int n = poll(&p, 1, MillisecondsLeft(deadline));
        // A hang-up or an error counts as ready too: the next send or recv then reports it. After
        // EINTR the loop asks again with the time that remains.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;  // the read or write says what is wrong
    }
}

}  // namespace

bool ChildProcess::Send(const void* data, size_t size, Deadline deadline) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && channel >= 0) {
        const ssize_t n = send(channel, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!Ready(channel, POLLOUT, deadline)) {
            timedOut = true;
            Kill();
            return false;
        }
    }
    return size == 0;
}

bool ChildProcess::Receive(void* data, size_t size, Deadline deadline) {
    char* p = static_cast<char*>(data);
    while (size > 0 && channel >= 0) {
        const ssize_t n = recv(channel, p, size, 0);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!Ready(channel, POLLIN, deadline)) {
            timedOut = true;
            Kill();
            return false;
        }
    }
    return size == 0;
}

void ChildProcess::Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping leaves no zombie behind. Afterwards pid is cleared, because the system may give the
    // number to another process, which a later kill would hit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

std::string ChildProcess::Ending() {
    // Kill clears pid, so this is the answer after a timeout.
    if (pid <= 0) return "it was killed";
    int status = 0;
    // It has closed its end: it is ending, if not already gone.
    for (int i = 0; i < 200; ++i) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        // Up to 200 tries 10 ms apart, about 2 seconds, before the child is killed.
        if (got == pid) {
            pid = -1;
            if (WIFSIGNALED(status)) {
                const int sig = WTERMSIG(status);
                const char* name = sig == SIGSEGV   ? " (SIGSEGV)"
                                   : sig == SIGABRT ? " (SIGABRT)"
                                   : sig == SIGKILL ? " (SIGKILL)"
                                   : sig == SIGBUS  ? " (SIGBUS)"
                                                    : "";
                return Format("it ended on signal %d%s", sig, name);
            }
            return Format("it exited with status %d", WEXITSTATUS(status));
        }
        if (got < 0 && errno != EINTR) break;
        usleep(10000);
    }
    Kill();
    return "it stopped answering";
}

ChildProcess::~ChildProcess() {
    if (channel >= 0) close(channel);
    channel = -1;
    if (pid <= 0) return;
    // A child waiting for its next request reads the end and leaves.
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        // 100 tries 2 ms apart give an idle child about 0.2 seconds to leave by itself; returning
        // here means that it has been reaped.
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(2000);
    }
    Kill();
}

std::string ThisProgram() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n <= 0 ? std::string() : std::string(path, static_cast<size_t>(n));
}

#endif
