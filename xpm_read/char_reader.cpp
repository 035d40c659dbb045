#include "xpm_read/char_reader.h"

#include "filter/io.h"

namespace {

// One byte through the host's read hook; anything but 1 ends the input.
inline int32_t ReadByte(int32_t handle) {
    uint8_t byte;
    if (IoRead(handle, &byte, 1) != 1) return -1;
    return byte;
}

}  // namespace

int32_t ReadXpmChar(XpmCharReader* reader, int32_t handle) {
    if (reader->pushedBack != -2) {
        // Handed out unexamined: it was looked at when it was read ahead.
        const int32_t c = reader->pushedBack;
        reader->pushedBack = -2;
        return c;
    }
    const int32_t c = ReadByte(handle);
    if (c == '"') {
        reader->inQuote = reader->inQuote == 0 ? 1 : 0;
        return c;
    }
    if (c != '/' || reader->inQuote == 1) return c;  // -1 included

    const int32_t next = ReadByte(handle);
    if (next == -1) return -1;
    if (next != '*') {
        reader->pushedBack = next;
        return '/';
    }

    // Inside a comment: the opening "*" never counts towards the closing "*/".
    int32_t previous = ReadByte(handle);
    if (previous == -1) return -1;
    int32_t current = ReadByte(handle);
    if (current == -1) return -1;
    while (previous != '*' || current != '/') {
        previous = current;
        current = ReadByte(handle);
        if (current == -1) return -1;
    }
    // The byte after "*/" is returned as it is, without the quote and
    // comment checks.
    return ReadByte(handle);
}
