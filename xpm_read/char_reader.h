// Reads XPM text one byte per IoRead, dropping comments outside quotes.
#pragma once

#include <cstdint>

struct XpmCharReader {
    int32_t pushedBack;  // 0-255, or -2 for none
    int32_t inQuote;     // 1 inside a double-quoted string
};

inline void XpmCharReaderStart(XpmCharReader* reader) {
    reader->pushedBack = -2;
    reader->inQuote = 0;
}

// The next character (0-255), or -1 at the end of the input.
int32_t ReadXpmChar(XpmCharReader* reader, int32_t handle);
