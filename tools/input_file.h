// The tool's own read hooks for the module: the module's `fileName` is the
// UTF-8 path the tool gave it, opened here by its wide name on Windows, so
// that names outside the ANSI code page work; or bytes already in memory
// (standard input). Reads are buffered, since the module reads a byte at a
// time. A failure keeps its reason, for the message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"

struct InputFile {
    std::string path;             // "-" for standard input
    std::vector<uint8_t> memory;  // standard input's bytes
    bool inMemory = false;
    int fd = -1;
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t bufferPos = 0, bufferLen = 0;
    uint64_t position = 0;  // of buffer[bufferPos] in the file (memory: the read position)
    std::string failure;    // why the last open or read failed

    explicit InputFile(const std::string& inputPath) : path(inputPath) {}
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads all of standard input into memory; false with `failure` set.
    bool TakeStandardInput();
    // Opens `name` (ignored for memory) for reading; false with `failure` set.
    bool Open(const char* name);
    // Bytes read, 0 at the end, -1 on a failure.
    int32_t Read(void* into, uint32_t count);
    int64_t Seek(int64_t offset, int whence);
    void Close();
};

// Opens, reads the first `count` bytes of and closes the input.
bool ReadHead(InputFile* in, size_t count, std::vector<uint8_t>* bytes, std::string* error);
// Reads the whole input (at most `limit` bytes).
bool ReadAll(InputFile* in, uint64_t limit, std::vector<uint8_t>* bytes, std::string* error);

// Puts the five I/O hooks of `settings` onto `in`.
void InstallInputHooks(InputFile* in, ThreadSettings* settings);
