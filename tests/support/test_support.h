// What the tests share: the writer's code alphabet and byte-code files built
// with it, an owner for the kernel's bitmaps, and worker threads.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/support/worker_thread.h"
#include "xpm_write/writer.h"

// The byte-code layout's key of one pixel byte, as the writer writes it.
inline std::string ByteCodeKey(int byte) {
    return {CodeAlphabet[byte / 64 % 64], CodeAlphabet[byte % 64]};
}

// A byte-code file: the values line, the 256 grey colour lines keyed by the
// writer's codes, then `rows` as they stand (quoted rows and the end, or a
// cut-off tail for bad-input cases).
inline std::string ByteCodeFileWithRows(const std::string& values, const std::string& rows) {
    std::string text = "/* XPM */\nstatic char *x[] = {\n\"" + values + "\",\n";
    for (int i = 0; i < 256; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "\"%s c #%02x00%02x00%02x00\",\n", ByteCodeKey(i).c_str(),
                      i, i, i);
        text += line;
    }
    return text + rows;
}

// The same with every row given as its pixel bytes, and the closing text.
inline std::string ByteCodeFile(const std::string& values,
                                const std::vector<std::vector<uint8_t>>& rows) {
    std::string text;
    for (size_t r = 0; r < rows.size(); ++r) {
        text += '"';
        for (uint8_t b : rows[r]) text += ByteCodeKey(b);
        text += r + 1 < rows.size() ? "\",\n" : "\"\n";
    }
    return ByteCodeFileWithRows(values, text + "};\n");
}

struct BitmapDeleter {
    void operator()(BitmapRecord* b) const { KrnBitmapDestroy(b); }
};
// A kernel bitmap destroyed with its owner.
using Bitmap = std::unique_ptr<BitmapRecord, BitmapDeleter>;
