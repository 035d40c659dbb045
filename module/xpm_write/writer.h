// The writer behind fltSave.
#pragma once

#include "abi/flt_types.h"

extern const char CodeAlphabet[65];

// FLT_SUCCESS, a negative code, or the value beginRows returned.
int32_t WriteXpm(SaveRequest* request);

#if defined(XPM_TEST_SEAMS)
// Only in the tests' build of the writer: makes the code table's allocation
// fail, as an exhausted heap would.
void WriterFailCodeTableAllocation(bool fail);
#endif
