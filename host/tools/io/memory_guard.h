// Exhausted memory is a failure of the file at hand, never an abort: each
// conversion runs under a guard that turns std::bad_alloc into that file's
// message, nulls from stb and the kernel get a message of their own, and
// anything that still escapes is caught at the top of the program and of
// each thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "tools/codecs/image_file.h"
#include "tools/filter/convert.h"

// ConvertInput, with any exception from anywhere in it (std::bad_alloc,
// std::length_error, any std::exception, anything else) reported as the
// failure of each target not yet written: the file fails alone and the
// batch goes on. Its text is copied while the exception is alive.
// Whatever the conversion held, the temporary output file included, is
// given back by the unwinding.
void ConvertInputGuarded(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                         std::vector<ConvertTarget>* targets, ImageFormat outputFormat,
                         const ConvertOptions& options);

// Each target not yet done fails with `text` ("" or no memory for it:
// "out of memory"), named after `file`.
void FailUnfinished(std::vector<ConvertTarget>* targets, const std::string& file,
                    const char* text) noexcept;

// Whether a target failed for want of memory (a std::bad_alloc, a null
// from an allocator, a library's "insufficient memory"), which may not
// happen again with more of it free, rather than for the file itself.
bool AnyFailedForMemory(const std::vector<ConvertTarget>& targets);

// Runs `body` (no arguments, an int result) and gives its result, or 1
// when an exception escapes it, which is reported on stderr without
// allocating, while the exception is still alive.
template <class Body>
int RunWithoutAbort(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        std::fputs("xpmtool: not enough memory to go on\n", stderr);
    } catch (const std::exception& e) {
        std::fputs("xpmtool: ", stderr);
        std::fputs(e.what(), stderr);
        std::fputs("\n", stderr);
    } catch (...) {
        std::fputs("xpmtool: an unexpected error stopped the run\n", stderr);
    }
    return 1;
}

// Adds a thread running `body` to `pool`; false when none can be started
// (no memory, or the system refuses one), and the caller goes on with the
// threads it has.
template <class Body>
bool StartThread(std::vector<std::thread>* pool, Body& body) {
    try {
        pool->emplace_back(body);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The body of a file hook the module calls: no exception may cross the
// module, so a std::bad_alloc becomes the hook's -1, with `failure` saying
// why when there is room for it.
template <class Body>
int32_t HookWithoutThrow(std::string* failure, const char* what, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
    }
    try {
        *failure = what;
    } catch (const std::bad_alloc&) {
    }
    return -1;
}
