// Heap bytes in use by the whole process, for the memory benchmark.
// Linux: exact, from a malloc replacement in the benchmark program that
// keeps a live and a peak byte count. Windows: the busy bytes of every
// process heap, walked when MemProbeSample is called.
#pragma once

#include <cstdint>

// Starts a measurement: the current use becomes the baseline and the peak.
void MemProbeBegin();
// Takes a sample where the peak is only seen by sampling (Windows).
void MemProbeSample();
// Highest use since MemProbeBegin, less the baseline.
int64_t MemProbePeakAboveBaseline();
// Current use less the baseline.
int64_t MemProbeNowAboveBaseline();
// How the figure is obtained, for the table.
const char* MemProbeMethod();
// True when every allocation is seen (the peak is exact).
bool MemProbeExact();
