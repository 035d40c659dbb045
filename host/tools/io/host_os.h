// The few operating-system services the tool needs, for Win32 and POSIX.
// Every path is UTF-8 text; on Windows it is turned into UTF-16 for the
// wide system calls, so names outside the ANSI code page work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Folder of the running executable, with a trailing separator.
std::string ExecutableDir();
// The module beside the running executable.
std::string DefaultModulePath();
bool StderrIsTerminal();
uint32_t ProcessId();

// Writes UTF-8 text to stdout or stderr: a Windows console gets it as
// UTF-16, anything else the bytes themselves. Control characters other
// than the line ends are shown escaped (Escaped), so that no name from an
// untrusted tree sends a terminal its sequences.
void PrintText(FILE* stream, const std::string& text);
// The text with its control characters shown: C0 and DEL as \xHH (\t,
// \n and \r as such), C1 (U+0080 to U+009F) as \uHHHH; `keepLineEnds`
// leaves \n and \r as they are, for text of several lines or a redrawn one.
std::string Escaped(const std::string& text, bool keepLineEnds = false);
// printf into a std::string (mingw: its own printf, which knows %zu).
#if defined(_WIN32)
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// Moves `from` over `to`, replacing an existing file.
bool MoveOverFile(const std::string& from, const std::string& to, std::string* error);
void RemoveFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);  // links followed
bool PathExists(const std::string& path);
// Creates the folder and any missing parents; `created` (if given) gets
// each folder made, parents first.
bool MakeDirectories(const std::string& path, std::string* error,
                     std::vector<std::string>* created = nullptr);
// Removes a folder if it is empty; false when it is not, or cannot be.
bool RemoveEmptyFolder(const std::string& path);
// Size in bytes, or -1 when the file cannot be examined.
int64_t FileSize(const std::string& path);
// Opens an existing file for reading (binary, not inherited): a C runtime
// file descriptor, or -1 with the reason in `error`.
int OpenForReading(const std::string& path, std::string* error);
// The reason for the last failed C runtime call, in words.
std::string ErrnoText(int err);

// Something that names one file whatever path leads to it (device and
// inode; volume and file index), or "" when the file cannot be examined.
std::string FileIdentity(const std::string& path);
// The file a chain of symbolic links ends at (the path itself when it is
// none); the end need not exist. Windows: the path unchanged.
std::string FollowLinks(const std::string& path);
// For a symbolic link whose chain ends at nothing: what the link names,
// as stored in it; "" for anything else (and always on Windows).
std::string DanglingLinkTarget(const std::string& path);
// Permission bits of an existing file (POSIX), or -1.
int PermissionBits(const std::string& path);

// Path parts, splitting at '/' (and '\\' and a drive colon on Windows).
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);  // "" when there is none
std::string JoinPath(const std::string& dir, const std::string& name);
// Extension in lower case without the dot, "" when there is none.
std::string LowerExtension(const std::string& path);
bool IsAbsolutePath(const std::string& path);
// The path made absolute against the working folder, with "." and ".."
// parts resolved by their text, separators as '/'.
std::string AbsolutePath(const std::string& path);
// The parts of an absolute path as AbsolutePath gives it ("C:" or "" first),
// split at '/' (and at '\\' on Windows).
std::vector<std::string> PathParts(const std::string& absolute);
// A name or path in the form the system compares: as it is on Linux, whose
// file systems tell letter case apart, and in one case on Windows, whose
// file systems do not.
std::string ComparedName(const std::string& name);
// AbsolutePath, compared as the system compares paths: equal for two
// spellings of one path (not for two links to one file: FileIdentity).
std::string PathKey(const std::string& path);

#if defined(_WIN32)
std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* wide);
#endif
