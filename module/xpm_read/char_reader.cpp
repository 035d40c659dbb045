#include "xpm_read/char_reader.h"

#include "runtime/io.h"

namespace {

// One byte through the host's read hook; anything but 1 ends the input.
inline int32_t ReadByte(int32_t handle) {
    uint8_t byte;
    if (IoRead(handle, &byte, 1) != 1) return -1;
    return byte;
}

}  // namespace

int32_t ReadXpmCharAfterSlash(XpmCharReader* reader, int32_t handle) {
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
