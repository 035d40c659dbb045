// An output file that only appears under its real name once it is complete:
// everything goes to a temporary file in the same folder, which Commit()
// moves over the target. Dropping the object without Commit() removes the
// temporary file, so a failed conversion leaves nothing behind and an older
// file of the same name untouched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/kernel.h"

struct OutputFile {
    std::string target;
    std::string tempPath;
    FILE* file = nullptr;
    bool failed = false;  // a write, seek or close went wrong
    std::string failure;  // what went wrong, in words
    uint64_t bytesWritten = 0;
    bool committed = false;

    explicit OutputFile(const std::string& targetPath);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open();
    bool Write(const void* data, size_t size);
    // Closes the file and moves it over the target; false (with `failure`
    // set) when anything went wrong, in which case nothing is left.
    bool Commit();
};

// Puts the five I/O hooks of `settings` onto `out`: whatever name the
// module opens, its bytes land in the output file.
void InstallOutputHooks(OutputFile* out, ThreadSettings* settings);
