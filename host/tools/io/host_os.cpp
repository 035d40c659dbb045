/*
 * Puts one set of functions over Windows and POSIX for files, names and console output. On Windows
 * paths are held as UTF-8, widened just before a system call and narrowed after it. Functions such
 * as DirName and JoinPath work on the text alone, while FileIdentity asks the file system which
 * file a path reaches. AbsolutePath builds on the working folder and PathParts, and PathKey on
 * AbsolutePath and ComparedName. The working folder, the process id and the kinds of the standard
 * streams are asked once and kept, so later changes to them go unnoticed.
 */
#include "tools/io/host_os.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The colon counts on Windows because a drive ends a folder part as well: C:x has the folder C:
// and the base name x.
bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// A separator between the parts of a path: '\\' only on Windows; on Linux
// it is a character of a name like any other.
bool IsPartSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

#if defined(_WIN32)
std::string LastErrorText() {
    wchar_t text[256] = {};
    DWORD code = GetLastError();
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, 256, nullptr);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' ||
                     text[n - 1] == L'.')) {
        text[--n] = 0;
    }
    if (n == 0) return Format("system error %lu", static_cast<unsigned long>(code));
    return Narrow(text);
}
#endif

}  // namespace

#if defined(_WIN32)
std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const wchar_t* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // Given -1, the call counts the closing null too: "ab" gives 3, an empty or failed conversion
    // at most 1. The second call writes that null onto the string's own.
    if (n <= 1) return std::string();
    std::string text(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], n, nullptr, nullptr);
    return text;
}
#endif

std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return std::string();
    // vsnprintf returns the length it needed, without the null. 1023 characters still fit the
    // buffer; from 1024 on the text is printed again into a string of the right size, and va_start
    // must be repeated because the first pass used up the arguments.
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    return text;
}

#if defined(_WIN32)
namespace {

enum class StreamKind { Console, Device, Other };

StreamKind KindOf(FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE) return StreamKind::Other;
    // A console is a character device too, so it has to be asked about first, or it would be taken
    // for a Device.
    if (GetConsoleMode(handle, &mode)) return StreamKind::Console;
    return GetFileType(handle) == FILE_TYPE_CHAR ? StreamKind::Device : StreamKind::Other;
}

// Asked once for the standard streams: each question is a system call,
// under Wine a call to its server.
StreamKind StreamKindOf(FILE* stream) {
    if (stream == stdout) {
        static const StreamKind kind = KindOf(stdout);
        return kind;
    }
    if (stream == stderr) {
        static const StreamKind kind = KindOf(stderr);
        return kind;
    }
    return KindOf(stream);
}

}  // namespace
#endif

// Shows control characters as visible escapes and copies the rest unchanged: a tab becomes \t,
// byte 1b becomes \x1b. With keepLineEnds, line feeds and carriage returns pass as they are.
std::string Escaped(const std::string& text, bool keepLineEnds) {
    auto plain = [&](unsigned char c, unsigned char next) {
        if (c == 0x7F) return false;
        if (c == 0xC2) return next < 0x80 || next > 0x9F;
        return c >= 0x20 || (keepLineEnds && (c == '\n' || c == '\r'));
    };
    size_t i = 0;
    const size_t n = text.size();
    auto at = [&](size_t k) { return k < n ? static_cast<unsigned char>(text[k]) : 0; };
    while (i < n && plain(at(i), at(i + 1))) ++i;
    if (i == n) return text;  // the usual case: nothing to show otherwise
    std::string out = text.substr(0, i);
    for (; i < n; ++i) {
        const unsigned char c = at(i);
        if (plain(c, at(i + 1))) {
            out += static_cast<char>(c);
        } else if (c == 0xC2) {
            out += Format("\\u%04x", at(++i));
        } else if (c == '\t' || c == '\n' || c == '\r') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
        } else {
            out += Format("\\x%02x", c);
        }
    }
    return out;
}

// Escapes first, so a control character in a file name or message appears as text instead of
// acting on the terminal. The direct writes below bypass stdio's buffer, hence the flush before
// each, which keeps the output in order.
void PrintText(FILE* stream, const std::string& raw) {
    const std::string text = Escaped(raw, true);
#if defined(_WIN32)
    switch (StreamKindOf(stream)) {
        case StreamKind::Console: {
            // A console shows 8-bit text in its own code page; UTF-16 is
            // shown as it is meant.
            std::fflush(stream);
            HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
            std::wstring wide = Widen(text);
            DWORD written = 0;
            WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            return;
        }
        case StreamKind::Device:
            // The C runtime writes to a character device (NUL; under Wine
            // /dev/null too) unbuffered, a system call per byte: one for
            // the whole text.
            std::fflush(stream);
            _write(_fileno(stream), text.data(), static_cast<unsigned>(text.size()));
            return;
        case StreamKind::Other:
            break;
    }
#endif
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::string ExecutableDir() {
#if defined(_WIN32)
    wchar_t path[4096] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 4095);
    if (n == 0 || n >= 4095) return std::string();
    std::string dir = DirName(Narrow(path));
#else
    char path[4096] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = 0;
    std::string dir = DirName(path);
#endif
    if (!dir.empty() && !IsSeparator(dir.back())) dir += '/';
    return dir;
}

std::string DefaultModulePath() {
#if defined(_WIN32)
    return ExecutableDir() + "VFXPM14s.dll";
#else
    return ExecutableDir() + "libVFXPM14s.so";
#endif
}

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

uint32_t ProcessId() {
    // Asked once: every output's temporary name carries it.
#if defined(_WIN32)
    static const uint32_t id = GetCurrentProcessId();
#else
    static const uint32_t id = static_cast<uint32_t>(getpid());
#endif
    return id;
}

std::string ErrnoText(int err) {
    // The C runtime's wording, without its trailing full stop where it has one.
    std::string text = std::strerror(err);
    while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
    return text;
}

// An existing file at the new path is replaced. Both system calls fail when the two paths lie on
// different volumes, so a temporary file belongs next to its target.
bool MoveOverFile(const std::string& from, const std::string& to, std::string* error) {
#if defined(_WIN32)
    if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    if (error) *error = LastErrorText();
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if (error) *error = ErrnoText(errno);
    return false;
#endif
}

void RemoveFile(const std::string& path) {
#if defined(_WIN32)
    DeleteFileW(Widen(path).c_str());
#else
    unlink(path.c_str());
#endif
}

bool IsDirectory(const std::string& path) {
#if defined(_WIN32)
    DWORD a = GetFileAttributesW(Widen(path).c_str());
    // The failure value has every bit set, so the folder bit alone would make a missing path a
    // folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool IsRegularFile(const std::string& path) {
#if defined(_WIN32)
    DWORD a = GetFileAttributesW(Widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool PathExists(const std::string& path) {
#if defined(_WIN32)
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0;
#endif
}

// Works from the top down through recursion: for a/b/c with only a present, a/b is made and then
// a/b/c. The created list gets the folders this call made, outermost first, so they can be undone
// from the back with RemoveEmptyFolder; those made before a failure stay listed.
bool MakeDirectories(const std::string& path, std::string* error,
                     std::vector<std::string>* created) {
    if (path.empty() || IsDirectory(path)) return true;
    std::string parent = DirName(path);
    if (!parent.empty() && parent != path && !MakeDirectories(parent, error, created)) return false;
#if defined(_WIN32)
    // The reason is the failed creation's: the check after it (made by
    // another process meanwhile?) would put its own in place.
    const bool made = CreateDirectoryW(Widen(path).c_str(), nullptr) != 0;
    std::string why = made ? std::string() : LastErrorText();
#else
    const bool made = mkdir(path.c_str(), 0777) == 0;
    std::string why = made ? std::string() : ErrnoText(errno);
#endif
    if (made) {
        if (created) created->push_back(path);
        return true;
    }
    // Another process may have made the folder since the first check; that is success, but the
    // folder is not added to the created list.
    if (IsDirectory(path)) return true;
    if (error) *error = why;
    return false;
}

bool RemoveEmptyFolder(const std::string& path) {
#if defined(_WIN32)
    return RemoveDirectoryW(Widen(path).c_str()) != 0;
#else
    return rmdir(path.c_str()) == 0;
#endif
}

int64_t FileSize(const std::string& path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
#endif
}

int OpenForReading(const std::string& path, std::string* error) {
#if defined(_WIN32)
    int fd = _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    // O_CLOEXEC, like _O_NOINHERIT on Windows, keeps the descriptor out of child programs started
    // while it is open. The caller closes it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0 && error) *error = ErrnoText(errno);
    return fd;
}

// Two paths with equal results reach the same file, whatever their spelling, by hard link or
// through a symbolic link. An empty result means that the file could not be asked, so callers must
// not take two empty results as a match.
std::string FileIdentity(const std::string& path) {
#if defined(_WIN32)
    // No access is requested, which suffices for asking attributes, and FILE_FLAG_BACKUP_SEMANTICS
    // is what lets CreateFileW open a folder.
    HANDLE h =
        CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    // One question of the file: GetFileInformationByHandle asks its volume
    // too, about 0.7 ms a file under Wine, where a batch asks twice a file.
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        CloseHandle(h);
        std::string text = Format("%llx:", static_cast<unsigned long long>(id.VolumeSerialNumber));
        for (BYTE b : id.FileId.Identifier) text += Format("%02x", b);
        return text;
    }
    // Before Windows 8, or a file system without 128-bit ids.
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::string();
    return Format("v%lx:%lx:%lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string();
    return Format("%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
#endif
}

// Returns the path where a chain of links ends, which need not exist: a missing file stops the
// loop just as an ordinary one does.
std::string FollowLinks(const std::string& path) {
#if defined(_WIN32)
    return path;
#else
    std::string current = path;
    // As the system does, give up on a loop after 40 links.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // One byte more than the link's stated length: a result that fills the buffer means the
        // link has grown since, and is not used. Some file systems state 0, hence 255.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return current;
        std::string next(target.data(), static_cast<size_t>(n));
        // A relative target counts from the folder of the link: /a/l pointing to b/c leads to
        // /a/b/c.
        current = IsAbsolutePath(next) ? next : JoinPath(DirName(current), next);
    }
    return current;
#endif
}

std::string DanglingLinkTarget(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return std::string();
#else
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
    // Only ENOENT counts as dangling; a loop of links or a target behind a closed folder gives an
    // empty result, like a link that works.
    if (stat(path.c_str(), &st) == 0 || errno != ENOENT) return std::string();
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::string();
    return std::string(target, static_cast<size_t>(n));
#endif
}

int PermissionBits(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return -1;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int>(st.st_mode & 07777);
#endif
}

std::string BaseName(const std::string& path) {
    // Trailing separators are passed over, so a/b/ gives b; a root has no name and gives an empty
    // one.
    size_t end = path.size();
    while (end > 1 && IsSeparator(path[end - 1]) && path[end - 1] != ':') --end;
    size_t start = end;
    while (start > 0 && !IsSeparator(path[start - 1])) --start;
    return path.substr(start, end - start);
}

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
#if defined(_WIN32)
    // One separator style in a path: the folder's, when it has only one.
    const bool back = dir.find('\\') != std::string::npos;
    const bool forward = dir.find('/') != std::string::npos;
    // Unequal means that just one style occurs: C:\a and b/c give C:\a\b\c. With both or neither
    // the name is appended unchanged.
    if (back != forward) {
        const char sep = back ? '\\' : '/';
        std::string tail = name;
        for (char& c : tail) {
            if (c == '/' || c == '\\') c = sep;
        }
        return IsSeparator(dir.back()) ? dir + tail : dir + sep + tail;
    }
#endif
    if (IsSeparator(dir.back())) return dir + name;
    return dir + "/" + name;
}

std::string LowerExtension(const std::string& path) {
    std::string base = BaseName(path);
    size_t dot = base.rfind('.');
    // A leading dot marks a hidden name, not an extension: .xpm gives an empty result, a.XPM.GZ
    // gives gz.
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string ext = base.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

bool IsAbsolutePath(const std::string& path) {
#if defined(_WIN32)
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) return true;
    // A path such as \x lacks a drive but must not be joined to the working folder; AbsolutePath
    // puts the drive before it.
    return !path.empty() && (path[0] == '/' || path[0] == '\\');
#else
    return !path.empty() && path[0] == '/';
#endif
}

namespace {
std::string AskWorkingFolder() {
#if defined(_WIN32)
    wchar_t buffer[4096] = {};
    DWORD n = GetCurrentDirectoryW(4096, buffer);
    if (n == 0 || n >= 4096) return std::string();
    return Narrow(buffer);
#else
    char buffer[4096] = {};
    if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
    return buffer;
#endif
}

// The tool never changes folder: one question a run, not one a path.
const std::string& WorkingFolder() {
    static const std::string folder = AskWorkingFolder();
    return folder;
}

// No ".", "..", empty part or (on Windows) backslash after the first
// part: already in the form the parts would give back.
bool AlreadyPlain(const std::string& full) {
    size_t i = 0;
    while (i < full.size() && !IsPartSeparator(full[i])) ++i;
    if (i == full.size() || full[i] != '/') return false;
    while (i < full.size()) {
        size_t j = i + 1;
        while (j < full.size() && !IsPartSeparator(full[j])) ++j;
        if (j < full.size() && full[j] != '/') return false;
        const size_t n = j - i - 1;
        // A length of 0 is a doubled or a closing separator; the root alone ends here too, and
        // AbsolutePath rebuilds it from its parts. Names such as .x and ..x pass.
        if (n == 0 || (full[i + 1] == '.' && (n == 1 || (n == 2 && full[i + 2] == '.'))))
            return false;
        i = j;
    }
    return true;
}
}  // namespace

std::vector<std::string> PathParts(const std::string& absolute) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the end to close the last part. /a/b gives an empty part, a and b, and
    // empty input gives one empty part, so the result is never empty.
    for (size_t i = 0; i <= absolute.size(); ++i) {
        if (i == absolute.size() || IsPartSeparator(absolute[i])) {
            parts.emplace_back(absolute, start, i - start);
            start = i + 1;
        }
    }
    return parts;
}

std::string ComparedName(const std::string& name) {
#if defined(_WIN32)
    // The system's own case mapping, which covers letters beyond ASCII.
    std::wstring wide = Widen(name);
    if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    std::string folded = wide.empty() ? std::string() : Narrow(wide.c_str());
    for (char& c : folded) {
        if (c == '\\') c = '/';
    }
    return folded;
#else
    return name;
#endif
}

// Compares places by name, also for files that do not exist yet, which FileIdentity cannot
// identify. On Windows C:\A and c:/a both give C:/A.
std::string PathKey(const std::string& path) { return ComparedName(AbsolutePath(path)); }

// A ".." is resolved in the text alone, without looking at links: /a/l/../b gives /a/b even where
// l is a link to another folder.
std::string AbsolutePath(const std::string& path) {
    std::string full = IsAbsolutePath(path) ? path : JoinPath(WorkingFolder(), path);
#if defined(_WIN32)
    // "\x" on Windows means the working folder's drive.
    if (!full.empty() && (full[0] == '/' || full[0] == '\\')) {
        std::string cwd = WorkingFolder();
        if (cwd.size() >= 2 && cwd[1] == ':') full = cwd.substr(0, 2) + full;
    }
#endif
    if (AlreadyPlain(full)) return full;
    std::vector<std::string> in = PathParts(full), out;
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& p = in[i];
        // The first part is "" for "/", or the drive.
        if (i > 0 && (p.empty() || p == ".")) continue;
        if (i > 0 && p == "..") {
            // The first part is never removed, so ".." at the root stays there: /../x gives /x.
            if (out.size() > 1) out.pop_back();
            continue;
        }
        out.push_back(p);
    }
    std::string result = out[0];
    for (size_t i = 1; i < out.size(); ++i) result += "/" + out[i];
    // A root alone needs its slash back: the single part is empty on POSIX and a drive such as C:
    // on Windows.
    if (out.size() == 1) result += "/";
    return result;
}
