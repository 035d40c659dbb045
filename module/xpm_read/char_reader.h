// Reads XPM text one byte per IoRead, dropping comments outside quotes.
#pragma once

#include <cstdint>

#include "runtime/io.h"

struct XpmCharReader {
    int32_t pushedBack;  // 0-255, or -2 for none
    int32_t inQuote;     // 1 inside a double-quoted string
};

inline void XpmCharReaderStart(XpmCharReader* reader) {
    reader->pushedBack = -2;
    reader->inQuote = 0;
}

// A "/" outside quotes has been read: a comment, or a "/" to hand out.
int32_t ReadXpmCharAfterSlash(XpmCharReader* reader, int32_t handle);

// The next character (0-255), or -1 at the end of the input.
inline int32_t ReadXpmChar(XpmCharReader* reader, int32_t handle) {
    if (reader->pushedBack != -2) {
        const int32_t c = reader->pushedBack;
        reader->pushedBack = -2;
        return c;
    }
    uint8_t byte;
    if (IoRead(handle, &byte, 1) != 1) return -1;
    if (byte == '"') {
        reader->inQuote ^= 1;
        return byte;
    }
    if (byte != '/' || reader->inQuote == 1) return byte;
    return ReadXpmCharAfterSlash(reader, handle);
}

// A blank of the values and colour lines: space or tab.
inline bool IsBlank(int32_t c) { return c == ' ' || c == '\t'; }
