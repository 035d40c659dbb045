// An output file that only appears under its real name once it is complete:
// everything goes to a temporary file in the same folder, which Commit()
// moves over the target. Dropping the object without Commit() removes the
// temporary file, so a failed conversion leaves nothing behind and an older
// file of the same name untouched; an interruption removes it too
// (tools/cli/interrupt.h), and on Windows the file is marked for deletion until
// Commit(), so that even a process killed outright leaves none.
//
// A target that is a symbolic link is written through to the file it
// names; an existing target keeps its permission bits. The target "-" is
// standard output: the bytes are held until Commit() writes them all.
// "/dev/stdout" is "-". An existing FIFO or character device (a pipe,
// /dev/null, a terminal) is written into as the bytes come, never replaced
// by a file; any other target that is not a regular file (a socket, a
// block device) is refused. A FIFO with no reader waits for one, or, for an
// output made with `waitForReader` false (a batch's), fails at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"

struct OutputFile {
    std::string target;     // as given
    std::string finalPath;  // the file that gets the bytes: target, links followed
    std::string tempPath;
    FILE* file = nullptr;
    std::unique_ptr<char[]> streamBuffer;  // the temporary's, set before its first write
    bool toStdout = false;
    bool toStream = false;      // finalPath is a FIFO or character device, written in place
    bool toFifo = false;        // finalPath is a FIFO
    bool waitForReader = true;  // a FIFO with no reader: wait for one, or fail
    std::string refusal;        // why the target cannot be written, or ""
    bool absent = false;        // no file of that name at the start: no bits to keep
    std::vector<uint8_t> held;  // standard output's bytes until Commit()
    bool opened = false;
    bool failed = false;  // a write, seek or close went wrong
    std::string failure;  // what went wrong, in words
    uint64_t bytesWritten = 0;
    bool committed = false;

    explicit OutputFile(const std::string& targetPath, bool waitsForReader = true);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open();
    bool Write(const void* data, size_t size);
    // Offset from the start, the end or the current position (SEEK_*):
    // the new position, or -1.
    int64_t Seek(int64_t offset, int whence);
    // Closes the file and moves it over the target; false (with `failure`
    // set) when anything went wrong, in which case nothing is left.
    bool Commit();

   private:
    void Discard();
    bool OpenStream();
    bool CommitToStream();
    size_t position_ = 0;  // in `held`
};

// The longest file name the tool makes: 255, the bytes of a name on
// Linux's file systems and the UTF-16 units of one on Windows'.
constexpr size_t kMaxNameBytes = 255;
// The temporary's name for a target named `name`: "." + name + suffix,
// the name shortened where that would pass kMaxNameBytes, so that every
// name the file system takes gets its temporary.
std::string TemporaryName(const std::string& name, const std::string& suffix);

// "-" and "/dev/stdout": standard output, held and written at Commit().
bool IsStandardOutput(const std::string& target);

// Puts the five I/O hooks of `settings` onto `out`: whatever name the
// module opens, its bytes land in the output file.
void InstallOutputHooks(OutputFile* out, ThreadSettings* settings);
