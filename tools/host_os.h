// The few operating-system services the tool needs, for Win32 and POSIX.
#pragma once

#include <cstdint>
#include <string>

// Folder of the running executable, with a trailing separator.
std::string ExecutableDir();
bool StderrIsTerminal();
uint32_t ProcessId();

// Moves `from` over `to`, replacing an existing file.
bool MoveOverFile(const std::string& from, const std::string& to, std::string* error);
void RemoveFile(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates the folder and any missing parents.
bool MakeDirectories(const std::string& path, std::string* error);
// Size in bytes, or -1 when the file cannot be examined.
int64_t FileSize(const std::string& path);

// Path parts, splitting at '/' (and '\\' and a drive colon on Windows).
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);  // "" when there is none
std::string JoinPath(const std::string& dir, const std::string& name);
// Extension in lower case without the dot, "" when there is none.
std::string LowerExtension(const std::string& path);
