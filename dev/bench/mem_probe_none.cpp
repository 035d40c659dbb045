// No heap accounting (sanitizer builds own malloc).
#include "bench/mem_probe.h"

void MemProbeBegin() {}
void MemProbeSample() {}
int64_t MemProbePeakAboveBaseline() { return 0; }
int64_t MemProbeNowAboveBaseline() { return 0; }
const char* MemProbeMethod() { return "not measured in this build"; }
bool MemProbeExact() { return false; }
