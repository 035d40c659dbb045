// The writer behind fltSave.
#pragma once

#include "filter/flt_types.h"

extern const char CodeAlphabet[65];

// FLT_SUCCESS, a negative code, or the value beginRows returned.
int32_t WriteXpm(SaveRequest* request);

// For tests: makes the code table's allocation fail, as an exhausted heap
// would.
void WriterFailCodeTableAllocation(bool fail);
