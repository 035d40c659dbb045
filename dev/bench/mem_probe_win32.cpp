// Busy bytes of every heap of the process, walked on demand. The module's
// heap blocks and the kernel's come from the C runtime's heap, which is one
// of them.
#include <windows.h>

#include <cstdint>

#include "bench/mem_probe.h"

namespace {

int64_t baselineBytes = 0;
int64_t peakBytes = 0;

int64_t HeapBusyBytes() {
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(256, heaps);
    if (count > 256) count = 256;
    int64_t total = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

}  // namespace

void MemProbeBegin() {
    baselineBytes = HeapBusyBytes();
    peakBytes = baselineBytes;
}
void MemProbeSample() {
    const int64_t now = HeapBusyBytes();
    if (now > peakBytes) peakBytes = now;
}
int64_t MemProbePeakAboveBaseline() { return peakBytes - baselineBytes; }
int64_t MemProbeNowAboveBaseline() { return HeapBusyBytes() - baselineBytes; }
const char* MemProbeMethod() { return "busy bytes of all heaps, walked at sampled rows"; }
bool MemProbeExact() { return false; }
