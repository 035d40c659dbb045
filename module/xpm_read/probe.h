// The header probe behind fltInfo.
#pragma once

#include "abi/flt_types.h"
#include "xpm_text/values_line.h"

struct XpmHeader {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
};

// FLT_SUCCESS with the header filled; FLT_ERR_NOT_XPM without a signature
// or values line; CheckValuesLine's code for values the loader refuses.
int32_t ProbeXpmHeader(int32_t fileHandle, XpmHeader* header);
// ProbeXpmHeader's result; the record is filled only on success.
int32_t InfoXpm(InfoRequest* request);

// Reads on to the first double quote, then the text up to the next one into
// text (NUL-terminated). 1, or 0 when the input ends first or the line does
// not close within kValuesLineMax characters.
int ReadValuesLine(XpmCharReader* reader, int32_t handle, char (&text)[kValuesLineMax + 1]);
