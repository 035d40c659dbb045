// The header probe behind fltInfo.
#pragma once

#include "filter/flt_types.h"

struct XpmHeader {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
};

// The values line's four numbers; what is not converted stays as it was.
void ScanValuesLine(const char* text, int32_t* width, int32_t* height,
                    uint32_t* numColors, int32_t* charsPerPixel);
// 1 with the header filled, or 0.
int ProbeXpmHeader(int32_t fileHandle, XpmHeader* header);
// FLT_SUCCESS or FLT_ERR_FILE_FORMAT.
int32_t InfoXpm(InfoRequest* request);
