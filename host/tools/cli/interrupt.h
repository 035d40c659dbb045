// Ending cleanly when interrupted: on SIGINT, SIGTERM or SIGHUP (Windows:
// a console control event) every temporary output file still in flight is
// removed, finished outputs stay, and the program ends with 128 + the
// signal's number (130 for an interrupt, 143 for TERM, 129 for a hang-up).
#pragma once

#include <shared_mutex>
#include <string>

// Call once, before any other thread starts: on POSIX the signals are
// blocked in every thread and taken by one thread of their own.
void InstallInterruptHandling();

// Held shared while a temporary file is created, renamed or removed, so
// that workers do that side by side, and taken exclusively, for good, by an
// interruption before it removes the temporaries: a file is never left
// half-renamed or created after the clean-up.
std::shared_mutex& TemporariesLock();
// Both with TemporariesLock held (shared is enough).
void AddTemporary(const std::string& path);
void ForgetTemporary(const std::string& path);

// What an interruption prints after its own line and before the program
// ends (a batch's summary), or nullptr for nothing. Set with
// TemporariesLock held shared: the interruption calls it holding the lock
// exclusively, so a report is never called once it has been taken back.
// The report must not wait for anything that waits for TemporariesLock.
void SetInterruptReport(void (*report)(void* context), void* context);
