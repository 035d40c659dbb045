// Reads XPM text one byte per IoRead, dropping comments outside quotes: the
// comment rule of xpm_text over the host's read hook.
#pragma once

#include <cstdint>

#include "runtime/io.h"
#include "xpm_text/text_chars.h"

// One byte through the host's read hook; anything but 1 ends the input.
struct IoBytes {
    using Handle = int32_t;
    static bool Next(int32_t handle, uint8_t* byte) { return IoRead(handle, byte, 1) == 1; }
};
// One copy of the comment path, in char_reader.cpp.
extern template int32_t XpmCharAfterSlash<IoBytes>(XpmCharReader* reader, int32_t handle);

// The next character (0-255), or -1 at the end of the input.
inline int32_t ReadXpmChar(XpmCharReader* reader, int32_t handle) {
    return XpmChar<IoBytes>(reader, handle);
}
