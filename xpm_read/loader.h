// The loader behind fltLoad.
#pragma once

#include "abi/flt_types.h"

// FLT_SUCCESS, a negative code, or the value putRow returned.
int32_t ReadXpm(LoadRequest* request);
