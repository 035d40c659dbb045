/*
 * Counts a file's bytes with one IoRead call each, until a call no longer returns 1; the volatile
 * store keeps their sum from being optimised away.
 */
#include "bench/io_loop.h"

#include "runtime/io.h"

namespace {
volatile uint32_t gLoopSink;
}  // namespace

__attribute__((noinline)) bool IoReadLoop(const char* path, uint32_t* bytes) {
    const int32_t h = IoOpen(path, FLT_OPEN_READ, FLT_OPEN_MODE);
    if (h == -1) return false;
    uint8_t c = 0;
    uint32_t sum = 0, n = 0;
    while (IoRead(h, &c, 1) == 1) {
        sum += c;
        ++n;
    }
    IoClose(h);
    gLoopSink = sum;
    *bytes = n;
    return true;
}
