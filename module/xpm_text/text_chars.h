// The comment rule of XPM text, once for every reader of it: the module's
// loader and probe over IoRead, the kernel over bytes in memory.
//
// A byte source is a type with a `Handle` (a file handle, a pointer to a
// position) and `static bool Next(Handle, uint8_t* byte)`: the next byte,
// or false at the end of the input.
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

// A blank of the values and colour lines: space or tab.
inline bool IsBlank(int32_t c) { return c == ' ' || c == '\t'; }

// The next byte (0-255), or -1 at the end of the input.
template <typename Bytes>
inline int32_t XpmByte(typename Bytes::Handle bytes) {
    uint8_t byte;
    if (!Bytes::Next(bytes, &byte)) return -1;
    return byte;
}

// A "/" outside quotes has been read: a comment, or a "/" to hand out.
// Out of line: comments are rare, and the character read that calls it
// runs for every byte.
template <typename Bytes>
__attribute__((noinline)) int32_t XpmCharAfterSlash(XpmCharReader* reader,
                                                    typename Bytes::Handle bytes) {
    const int32_t next = XpmByte<Bytes>(bytes);
    if (next == -1) return -1;
    if (next != '*') {
        reader->pushedBack = next;
        return '/';
    }

    // Inside a comment: the opening "*" never counts towards the closing "*/".
    int32_t previous = XpmByte<Bytes>(bytes);
    if (previous == -1) return -1;
    int32_t current = XpmByte<Bytes>(bytes);
    if (current == -1) return -1;
    while (previous != '*' || current != '/') {
        previous = current;
        current = XpmByte<Bytes>(bytes);
        if (current == -1) return -1;
    }
    // The byte after "*/" is returned as it is, without the quote and
    // comment checks.
    return XpmByte<Bytes>(bytes);
}

// The next character (0-255) with comments outside quotes dropped, or -1
// at the end of the input.
template <typename Bytes>
inline int32_t XpmChar(XpmCharReader* reader, typename Bytes::Handle bytes) {
    if (reader->pushedBack != -2) {
        const int32_t c = reader->pushedBack;
        reader->pushedBack = -2;
        return c;
    }
    uint8_t byte;
    if (!Bytes::Next(bytes, &byte)) return -1;
    if (byte == '"') {
        reader->inQuote ^= 1;
        return byte;
    }
    if (byte != '/' || reader->inQuote == 1) return byte;
    return XpmCharAfterSlash<Bytes>(reader, bytes);
}

// A character source is what reads the text: `int32_t Read()`, XpmChar
// over its bytes. Reads on until a double quote; false when the input ends
// first.
template <typename Chars>
inline bool XpmSkipToQuote(Chars* s) {
    int32_t c;
    do {
        c = s->Read();
        if (c == -1) return false;
    } while (c != '"');
    return true;
}
