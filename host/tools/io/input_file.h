// The tool's own read hooks for the module: the module's `fileName` is the
// UTF-8 path the tool gave it, opened here by its wide name on Windows, so
// that names outside the ANSI code page work; or bytes already in memory:
// standard input, a pipe or FIFO (read once, at its first open, since it
// cannot be read again), or a decompressed .gz. Reads are buffered, since
// the module reads a byte at a time. A failure keeps its reason, for the
// message; the hooks also note what a message about the place where the
// module stopped needs (the bytes it took, whether the last read found the
// end, the seeks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"

struct InputFile {
    std::string path;             // "-" for standard input
    std::vector<uint8_t> memory;  // the bytes, when they are read into memory
    bool inMemory = false;
    bool fromStream = false;    // a pipe, FIFO or device, read into memory
    bool decompressed = false;  // `memory` holds a .gz file's contents
    // A file stays open from its first Open until Release: a later Open
    // (the guess, the probe, the load) starts again from the bytes already
    // in the buffer, so that the file is opened and read once.
    int fd = -1;
    bool isOpen = false;    // between Open and Close
    int64_t fileSize = -1;  // of a regular file, at its open
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t bufferPos = 0, bufferLen = 0;
    uint64_t position = 0;        // of buffer[0] in the file (memory: the read position)
    uint64_t sysPosition = 0;     // the descriptor's own offset
    uint64_t limit = UINT64_MAX;  // reads end here, as if the file did (SetLimit)
    bool atEnd = false;           // the last read found the end
    uint64_t closedAt = 0;        // Consumed() when the file was last closed
    uint32_t seeks = 0;           // through the hooks, since the last open
    std::string failure;          // why the last open or read failed
    uint32_t opens = 0;           // of the file by the system
    uint64_t bytesRead = 0;       // from the system

    explicit InputFile(const std::string& inputPath) : path(inputPath) {}
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads all of standard input into memory; false with `failure` set.
    bool TakeStandardInput();
    // From now on the input is these bytes.
    void TakeBytes(std::vector<uint8_t> bytes);
    // Bytes handed out since the last open or seek: the position after the
    // last byte read.
    uint64_t Consumed() const { return inMemory ? position : position + bufferPos; }
    // Opens `name` (ignored for memory, and once the file is open) for
    // reading, at its start; false with `failure` set.
    bool Open(const char* name);
    // Bytes read, 0 at the end, -1 on a failure.
    int32_t Read(void* into, uint32_t count);
    int64_t Seek(int64_t offset, int whence);
    // Ends this reading; the file itself stays open for the next one.
    void Close();
    // Closes the file itself: nothing more will be read of it (or it is
    // about to be replaced, which Windows refuses while it is open).
    void Release();
    // Reads end at `at` from now on (UINT64_MAX: at the file's end).
    void SetLimit(uint64_t at);

   private:
    uint64_t heldAt = 0;        // the file's bytes in `buffer`: from here,
    uint32_t heldLen = 0;       // this many
    uint32_t Readable() const;  // of the bytes held, below `limit`
    void Place(uint64_t at);    // the next read at `at`
};

// Opens, reads the first `count` bytes of and closes the input.
bool ReadHead(InputFile* in, size_t count, std::vector<uint8_t>* bytes, std::string* error);
// Reads the whole input (at most `limit` bytes).
bool ReadAll(InputFile* in, uint64_t limit, std::vector<uint8_t>* bytes, std::string* error);
// Line and column (from 1) of the byte at `offset`, counted again from
// the input's start; false when it cannot be read again.
bool TextPlace(InputFile* in, uint64_t offset, uint64_t* line, uint64_t* column);

// The most the tool reads of an input into memory.
constexpr uint64_t kMaxInputBytes = 256u << 20;
// "256 MB", for a message about such a cap.
std::string MegabytesText(uint64_t bytes);

// Puts the five I/O hooks of `settings` onto `in`.
void InstallInputHooks(InputFile* in, ThreadSettings* settings);
