// The loader behind fltLoad.
#pragma once

#include "abi/flt_types.h"
#include "color/key_index.h"
#include "color/pixel_key_table.h"
#include "color/wide_key_index.h"

// What one load has obtained and not yet given back. It lives in the
// caller's frame, outside the load's own: a fault abandons the load's frames
// and their destructors, and the caller then gives back what is left here.
struct LoadHoldings {
    int32_t handle;  // -1: no file open
    // Kernel blocks: the row buffer, the colour records, the palette.
    uint8_t* row;
    PixelKeyRecord* records;
    uint8_t* palette;
    PixelKeyTable table;
    bool tableLive;
    PixelKeyIndex index;
    bool indexLive;
    WideKeyIndex wide;
    bool wideLive;
};

void LoadHoldingsStart(LoadHoldings* holdings);
// Gives back whatever is still held, the file last; each entry is cleared
// before it is released, so a release that faults is not repeated.
void LoadHoldingsRelease(LoadHoldings* holdings);

// FLT_SUCCESS, a negative code, or the value putRow returned. Everything the
// load obtains is recorded in *holdings and given back before it returns.
int32_t ReadXpm(LoadRequest* request, LoadHoldings* holdings);
// The same with holdings of its own.
int32_t ReadXpm(LoadRequest* request);
