// A helper program run as a child of the tool, without a shell: one
// two-way channel as its standard input and output, its standard error
// thrown away, and every exchange with a deadline, past which the child
// is killed. A child that misbehaves costs the file at hand, never the
// tool: it is isolated in a process of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Deadline = std::chrono::steady_clock::time_point;

struct ChildProcess {
    ChildProcess() = default;
    // Closes the channel (a child waiting for work then ends by itself);
    // one that does not is killed. Either way it is reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs `program` with `args` (args[0] is the program's name for itself).
    // Windows: in a job that limits its memory to `memoryLimit` bytes
    // (0: none); elsewhere the child bounds itself. False with the reason.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               uint64_t memoryLimit, std::string* error);
    bool Started() const;

    // All of `size` bytes out, or exactly `size` in, before `deadline`.
    // False when the child ended or the channel failed (`timedOut` false),
    // or when the deadline passed (`timedOut` true: the child is killed).
    bool Send(const void* data, size_t size, Deadline deadline);
    bool Receive(void* data, size_t size, Deadline deadline);
    bool timedOut = false;

    // Kills the child at once and reaps it.
    void Kill();
    // After a failed exchange: how the child ended, in words ("it ended
    // on signal 11", "it exited with status 3"); reaps it.
    std::string Ending();

#if defined(_WIN32)
    void* process = nullptr;  // HANDLE
    void* job = nullptr;
    void* channel = nullptr;  // the tool's end of the pipe, overlapped
    void* event = nullptr;
#else
    int pid = -1;
    int channel = -1;
#endif
};

// The running program's own path.
std::string ThisProgram();
