// Runs a program as a child process and collects its exit status and what
// it wrote to stdout and stderr.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

struct ToolRun {
    int status = -1;
    std::string out;     // text, with Windows line ends made plain
    std::string rawOut;  // the bytes as written
    std::string err;
};

// Arguments are UTF-8 (on Windows they reach the child as UTF-16).
// `fileSizeLimit` (POSIX only, -1 for none): no file the child writes may
// grow past this many bytes; a write beyond fails instead. `stdinPath`:
// a file for the child's standard input ("" for none).
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& scratchDir, long fileSizeLimit = -1,
                   const std::string& stdinPath = "");

// A folder of one test's own under the temp folder, named by the process
// and a serial so that parallel runs never meet; its "io" folder takes the
// child's stdout and stderr. Removed with everything in it at the end.
std::filesystem::path MakeScratchFolder(const std::string& prefix);
void RemoveScratchFolder(const std::filesystem::path& folder);
// Every name below `root`, relative to it, the child's "io" folder left out.
std::set<std::string> ListTree(const std::filesystem::path& root);

// A path of this machine's file system as the program under test names
// it (under Wine through the Z: drive).
std::string HostPath(const std::string& unixPath);
// A sample of the repository's samples/ folder.
std::string Sample(const std::string& name);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A file's bytes as text, and text written as a file's bytes.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// An image file decoded as RGBA by the tests' own stb build, a reader
// independent of the tool's; width 0 when it does not decode.
struct Pixels {
    int width = 0, height = 0, channels = 0;  // channels as stored in the file
    std::vector<uint8_t> rgba;
};
Pixels Decode(const std::string& path);
