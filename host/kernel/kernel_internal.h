// Shared between the stand-in kernel's source files.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/counters.h"
#include "kernel/default_io.h"
#include "kernel/handle_table.h"
#include "kernel/instrumentation.h"
#include "kernel/kernel.h"

// The value of the last krnSetStateWord (a value, not a count).
extern std::atomic<uint32_t> krnLastSetStateWord;

void KrnCallLogReset();
uint32_t KrnCurrentStateWord();

// The module keeps the hooks of its last call for the thread: a call that
// put the kernel's own hooks in front of the host's gives the host's block
// back to the module before those hooks go (null: the defaults).
void GiveBackHooks(const KrnFilter* filter, const ThreadSettings* host);
