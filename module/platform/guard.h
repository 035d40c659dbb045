// The load guard: runs one function so that a processor fault inside it
// (also one raised in a host callback that it calls) comes back as a plain
// "did not complete" instead of ending the process.
//
// Win32: an exception-registration record linked at fs:[0] for the duration
// of the call; its handler catches every exception that is not an unwind.
// POSIX: handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL that jump back to the
// innermost guard of the faulting thread, and pass the signal on to whatever
// handled it before when that thread has no guard running.
//
// After a fault the frames between the guard and the fault are abandoned:
// their destructors do not run and whatever they held stays held. C++
// exceptions are not this guard's business; catch them inside `fn`.
#pragma once

#include <cstdint>

typedef int32_t (*GuardedFn)(void* argument);

// 1 when fn returned (its result in *result), 0 when a fault ended it
// (*result untouched). Guards nest, on any number of threads.
int PlatformRunGuarded(GuardedFn fn, void* argument, int32_t* result);

// Gives the signal dispositions back to what they were before the first
// guard (POSIX; nothing on Win32). For a module about to be unloaded: no
// guard may be running on any thread.
void PlatformGuardShutdown();
