/*
 * Wraps a few system calls for Win32 and POSIX, and splits paths by their text alone. The path
 * functions share IsSeparator, so a backslash or colon parts a path only on Windows.
 * MakeDirectories climbs with DirName and stops where that returns a root unchanged; ExecutableDir
 * puts back the trailing separator that DirName strips.
 */
#include "tools/host_os.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <cstdio>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace {

bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

#if defined(_WIN32)
// Reads the code first, since a later system call may replace it. System messages end in a line
// break, which the loop trims; a code without a message is shown as its number.
std::string LastErrorText() {
    char text[256] = {};
    DWORD code = GetLastError();
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) {
        text[--n] = 0;
    }
    if (n == 0) {
        std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
    }
    return text;
}
#endif

}  // namespace

std::string ExecutableDir() {
    char path[4096] = {};
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path - 1);
    if (n == 0 || n >= sizeof path - 1) return std::string();
#else
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    // readlink adds no terminating zero. It was given one byte less than the array, so n is a
    // valid index.
    path[n] = 0;
#endif
    std::string dir = DirName(path);
    if (!dir.empty() && !IsSeparator(dir.back())) dir += '/';
    return dir;
}

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

uint32_t ProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

// Neither call copies data, so both paths have to be on one volume or file system; otherwise the
// move fails and `from` stays.
bool MoveOverFile(const std::string& from, const std::string& to, std::string* error) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    if (error) *error = LastErrorText();
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
#endif
}

void RemoveFile(const std::string& path) {
#if defined(_WIN32)
    DeleteFileA(path.c_str());
#else
    unlink(path.c_str());
#endif
}

bool IsDirectory(const std::string& path) {
#if defined(_WIN32)
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool MakeDirectories(const std::string& path, std::string* error) {
    // An empty path means the current folder; DirName gives one for a bare name.
    if (path.empty() || IsDirectory(path)) return true;
    std::string parent = DirName(path);
    // For a/b/c this creates a, then a/b. Comparing parent with path ends the recursion at a root.
    if (!parent.empty() && parent != path && !MakeDirectories(parent, error)) return false;
#if defined(_WIN32)
    if (CreateDirectoryA(path.c_str(), nullptr) || IsDirectory(path)) return true;
    if (error) *error = LastErrorText();
#else
    // mkdir also fails on a folder that exists, perhaps made by another process since the first
    // test; the second IsDirectory turns that into success.
    if (mkdir(path.c_str(), 0777) == 0 || IsDirectory(path)) return true;
    if (error) *error = std::strerror(errno);
#endif
    return false;
}

int64_t FileSize(const std::string& path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The high half is widened before the shift: high 1 and low 0 give 4294967296.
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
#endif
}

// Trailing separators are skipped first, so dir/sub/ gives sub; a bare "/" gives "".
std::string BaseName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && IsSeparator(path[end - 1]) && path[end - 1] != ':') --end;
    size_t start = end;
    while (start > 0 && !IsSeparator(path[start - 1])) --start;
    return path.substr(start, end - start);
}

// Cuts after the last separator, then drops the separators at the end: a//b gives a, /a gives "/",
// and dir/sub/ gives dir/sub.
std::string DirName(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    if (end == 0) return std::string();
    // Keep a root ("/" or "C:\") and a drive ("C:") whole.
    size_t keep = end;
    while (keep > 1 && IsSeparator(path[keep - 1]) && path[keep - 1] != ':' &&
           !(keep >= 2 && path[keep - 2] == ':')) {
        --keep;
    }
    return path.substr(0, keep);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (IsSeparator(dir.back())) return dir + name;
    return dir + "/" + name;
}

// Taking the base name first keeps a dot in a folder name out of it. Only the last dot counts:
// a.tar.GZ gives gz, and .png gives "".
std::string LowerExtension(const std::string& path) {
    std::string base = BaseName(path);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string ext = base.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}
