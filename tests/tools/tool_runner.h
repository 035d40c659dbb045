// Runs a program as a child process and collects its exit status and what
// it wrote to stdout and stderr.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// `fileSizeLimit` (POSIX only, -1 for none): no file the child writes may
// grow past this many bytes; a write beyond fails instead.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& scratchDir, long fileSizeLimit = -1);
