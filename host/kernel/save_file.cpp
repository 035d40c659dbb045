// KrnSaveFile: a save that leaves either the whole new file or the old one.
// The module ignores what its write hook returns and creates its file
// before it asks for rows, so a save straight to the name can leave a
// cut-off file behind. Here the module writes a temporary file beside the
// target through the default hooks, whose every write, flush, sync and
// close is checked, and only a save that succeeded throughout is renamed
// into place.

// stat, rename and chmod of files of 2 GiB and more on 32-bit Linux.
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier): the C library's switch

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/kernel_internal.h"
#include "kernel/xpm_save.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace {

constexpr int kTemporaryTries = 100;

// A name's longest (bytes on Linux, UTF-16 units on Windows), and what the
// temporary adds to the target's name: ".", then ".PID-", a serial and
// ".tmp", at most 10 digits each. A target whose name is near the limit
// gets its temporary from the name's start.
constexpr size_t kMaxName = 255;
constexpr size_t kTemporaryExtra = 1 + 1 + 10 + 1 + 10 + 4;
constexpr size_t kTemporaryNameRoom = kMaxName - kTemporaryExtra;

// The save in progress on this thread. The hooks find it here rather than
// through their user-data words: the module keeps the hooks of the last
// request in its thread's own block, and a later call with a null settings
// pointer must not reach a context that is gone. Without a save they act
// as the default hooks.
struct SaveContext {
    std::string temporary;  // what the module's open creates; empty: write `target` itself
    std::string target;
    int32_t handle = -1;
    bool opened = false;
    bool closed = false;
    int error = 0;  // the first failure's errno
};
thread_local SaveContext* currentSave = nullptr;

std::atomic<uint32_t> temporarySerial{0};

// _O_WRONLY in the module's numbering: no create, no truncation.
constexpr int32_t kOpenWriteOnly = 0x0001;

// A name that is no regular file, written in place and write-only: a FIFO
// opened for reading too is its own reader, so that with no other the
// bytes were lost and the save returned 1, and a save larger than the
// pipe never returned. A FIFO with no reader is refused (ENXIO, "No such
// device or address") rather than waited on; with one, the open that
// checks stays open until the save's own is made, so that the reader
// never sees an end between them.
int32_t OpenInPlace(const std::string& target, int* error) {
#if !defined(_WIN32)
    struct stat info;
    if (stat(target.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        const int check = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (check < 0) {
            *error = errno;
            KrnSetSaveStatus(FLT_ERR_FILE_OPEN, *error);
            return -1;
        }
        const int32_t handle = KrnDefaultOpenFile(target.c_str(), kOpenWriteOnly, error);
        close(check);
        return handle;
    }
#endif
    return KrnDefaultOpenFile(target.c_str(), kOpenWriteOnly, error);
}

// Called from inside the module, where no exception may pass.
int32_t OpenFor(SaveContext* save) noexcept try {
    int error = 0;
    if (save->temporary.empty()) {
        save->handle = OpenInPlace(save->target, &error);
    } else {
        // A fresh name: never a file someone else has open.
        const std::string stem = save->temporary;
        for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
            save->temporary = stem + std::to_string(temporarySerial.fetch_add(1)) + ".tmp";
            save->handle = KrnDefaultOpenFile(
                save->temporary.c_str(), FLT_OPEN_READ_WRITE_CREATE | FLT_OPEN_EXCLUSIVE, &error);
            if (save->handle != -1 || error != EEXIST) break;
        }
        if (save->handle == -1) save->temporary.clear();  // nothing to remove
    }
    if (save->handle == -1) save->error = error;
    return save->handle;
} catch (...) {
    save->temporary.clear();
    save->error = ENOMEM;
    return -1;
}

int32_t FLT_STDCALL SaveOpen(const char* fileName, int32_t flags, int32_t mode, uint32_t userData) {
    SaveContext* save = currentSave;
    if (save == nullptr) return krnDefaultOpen(fileName, flags, mode, userData);
    if (save->opened) return -1;  // one file per save
    save->opened = true;
    return OpenFor(save);
}

int32_t FLT_STDCALL SaveClose(int32_t handle, uint32_t userData) {
    SaveContext* save = currentSave;
    if (save == nullptr || handle != save->handle || save->closed)
        return krnDefaultClose(handle, userData);
    save->closed = true;
    int error = 0;
    // A device or a pipe written in place has nothing to sync.
    const int32_t result = KrnDefaultCloseFile(handle, !save->temporary.empty(), &error);
    if (result != 0) save->error = error;
    return result;
}

#if defined(_WIN32)
// The default open's reading of a name: UTF-8 when it is valid UTF-8,
// else the ANSI code page.
std::wstring Wide(const std::string& name) {
    UINT page = CP_UTF8;
    int length = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        page = CP_ACP;
        length = MultiByteToWideChar(page, 0, name.c_str(), -1, nullptr, 0);
    }
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(page, 0, name.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], length, nullptr, nullptr);
    text.resize(static_cast<size_t>(length) - 1);
    return text;
}

// The target as the default open will read it, and the stem of a
// temporary name in its folder: "DIR\.NAME.PID-" (the serial follows).
// Made from the wide name, so that a separator is never the second byte
// of a double-byte character; in UTF-8, which the default open takes.
bool PrepareSave(const char* path, SaveContext* save) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) return false;
    const size_t cut = wide.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? L"" : wide.substr(0, cut + 1);
    const std::wstring name = cut == std::wstring::npos ? wide : wide.substr(cut + 1);
    if (name.empty()) return false;
    save->target = Utf8(wide);
    size_t keep = name.size() < kTemporaryNameRoom ? name.size() : kTemporaryNameRoom;
    if (keep < name.size() && keep > 0 && name[keep] >= 0xDC00 && name[keep] <= 0xDFFF) --keep;
    save->temporary = Utf8(folder + L"." + name.substr(0, keep) + L"." +
                           std::to_wstring(static_cast<unsigned>(_getpid())) + L"-");
    return true;
}

// A reader that has the target open without sharing its deletion (as the
// C runtime's open does) makes the replace fail until it lets go. Short
// pauses: a reader that opens the file again and again leaves only brief
// gaps (with 20 ms pauses, 8 of 40 saves beside such a reader still
// failed under Wine; with 1 ms, 2).
constexpr ULONGLONG kReplaceRetryMs = 1000;
constexpr DWORD kReplacePauseMs = 1;

bool MayBeHeldOpen(DWORD code, const std::wstring& target) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
    if (code != ERROR_ACCESS_DENIED) return false;
    // Denied for good: nothing to wait for.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

std::string SystemText(DWORD code) {
    char text[sizeof(KrnSaveStatus::reason)] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    return length > 0 ? std::string(text) : "system error " + std::to_string(code);
}

// The replace, tried again every kReplacePauseMs for up to kReplaceRetryMs
// while the target may be held open; 0, or the last error's code.
DWORD PutInPlace(const SaveContext& save) {
    const std::wstring temporary = Wide(save.temporary), target = Wide(save.target);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (MoveFileExW(temporary.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        const DWORD code = GetLastError();
        if (!MayBeHeldOpen(code, target) || GetTickCount64() - start >= kReplaceRetryMs)
            return code != 0 ? code : ERROR_GEN_FAILURE;
        Sleep(kReplacePauseMs);
    }
}

// The C runtime's errno for the codes a replace gives.
int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

int32_t FinishRename(DWORD code) {
    KrnSetSaveStatusWithReason(KRN_ERR_SAVE_RENAME, ErrnoOf(code), SystemText(code).c_str());
    return KRN_ERR_SAVE_RENAME;
}

void RemoveTemporary(const SaveContext& save) { DeleteFileW(Wide(save.temporary).c_str()); }
#else
// A symbolic link is written through to the file it names; a name that
// is no regular file (a device, a pipe) is written in place, since a
// rename would put a file where the device was.
bool PrepareSave(const char* path, SaveContext* save) {
    save->target = path;
    struct stat info;
    if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) != nullptr) save->target = resolved;
    }
    if (stat(save->target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return true;
    const size_t cut = save->target.rfind('/');
    const std::string folder = cut == std::string::npos ? "" : save->target.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? save->target : save->target.substr(cut + 1);
    if (name.empty()) return false;
    size_t keep = name.size() < kTemporaryNameRoom ? name.size() : kTemporaryNameRoom;
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    save->temporary = folder + "." + name.substr(0, keep) + "." + std::to_string(getpid()) + "-";
    return true;
}

int PutInPlace(const SaveContext& save) {
    // A file saved over keeps its permissions.
    struct stat info;
    if (stat(save.target.c_str(), &info) == 0) chmod(save.temporary.c_str(), info.st_mode & 07777);
    return rename(save.temporary.c_str(), save.target.c_str()) == 0 ? 0 : errno;
}

void RemoveTemporary(const SaveContext& save) { unlink(save.temporary.c_str()); }

int32_t FinishRename(int error) {
    KrnSetSaveStatus(KRN_ERR_SAVE_RENAME, error);
    return KRN_ERR_SAVE_RENAME;
}

// SIGXFSZ held back on the calling thread while the save writes, so that
// a write past the file size limit fails with EFBIG, which the save
// reports, rather than ending the process. The signal those writes raise
// is taken before the old mask is back; one that was already pending is
// left for the host. The host's handler or ignore is never touched.
class FileSizeSignalHold {
   public:
    FileSizeSignalHold() {
        sigemptyset(&only_);
        sigaddset(&only_, SIGXFSZ);
        held_ = pthread_sigmask(SIG_BLOCK, &only_, &old_) == 0;
        pendingBefore_ = held_ && Pending();
    }
    ~FileSizeSignalHold() {
        if (!held_) return;
        const int error = errno;
        if (!pendingBefore_ && Pending()) {
            const timespec now = {0, 0};
            while (sigtimedwait(&only_, nullptr, &now) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = error;
    }
    FileSizeSignalHold(const FileSizeSignalHold&) = delete;
    FileSizeSignalHold& operator=(const FileSizeSignalHold&) = delete;

   private:
    static bool Pending() {
        sigset_t pending;
        return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    }
    sigset_t only_;
    sigset_t old_;
    bool held_ = false;
    bool pendingBefore_ = false;
};
#endif

// The last component of the path, for the array name.
const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

int32_t Finish(int32_t result, int error) {
    KrnSetSaveStatus(result, error);
    return result;
}

}  // namespace

KRN_API int32_t KrnSaveFile(const KrnFilter* filter, SaveRequest* request, const char* path) {
    return KrnSaveFileWith(filter, request, path, nullptr);
}

KRN_API int32_t KrnSaveFileWith(const KrnFilter* filter, SaveRequest* request, const char* path,
                                const KrnXpmSaveOptions* options) try {
    if (filter == nullptr || filter->save == nullptr || request == nullptr || path == nullptr ||
        path[0] == '\0' || request->bitmap == nullptr)
        return FLT_ERR_INVALID_PARAMETER;
    PortableForm form;
    const int32_t made =
        MakePortableForm(options, request->fileName != nullptr ? request->fileName : BaseName(path),
                         request->bitmap, &form);
    if (made != FLT_SUCCESS) return made;
    SaveContext save;
    try {
        if (!PrepareSave(path, &save)) return Finish(FLT_ERR_SAVE_CREATE, EINVAL);
    } catch (...) {
        return Finish(FLT_ERR_SAVE_NO_MEMORY, ENOMEM);
    }

    // The caller's host words and state word, the kernel's file hooks.
    ThreadSettings settings;
    if (request->settings != nullptr)
        settings = *request->settings;
    else
        KrnInitSettings(&settings);
    const KrnFileHooks hooks = KrnHooksWithUserData(SaveOpen, krnDefaultRead, krnDefaultWrite,
                                                    krnDefaultSeek, SaveClose, 0);
    KrnInstallHooks(&settings, &hooks);

    const char* const arrayName = BaseName(path);
    ThreadSettings* const callerSettings = request->settings;
    const char* const callerName = request->fileName;
    if (request->fileName == nullptr) request->fileName = arrayName;
    request->settings = &settings;
    int32_t result;
    {
#if !defined(_WIN32)
        const FileSizeSignalHold quiet;
#endif
        SaveContext* const outer = currentSave;
        currentSave = &save;
        result = KrnSaveThrough(filter, request, form);
        currentSave = outer;
        request->settings = callerSettings;
        request->fileName = callerName;

        if (save.opened && !save.closed && save.handle != -1) {
            int error = 0;
            if (KrnDefaultCloseFile(save.handle, !save.temporary.empty(), &error) != 0)
                save.error = error;
            save.closed = true;
        }
    }
    const bool written = save.handle != -1 && save.error == 0;
    if (result == FLT_SUCCESS && !written) result = KRN_ERR_SAVE_WRITE;
    if (save.temporary.empty()) return Finish(result, save.error);
    if (result != FLT_SUCCESS) {
        RemoveTemporary(save);
        return Finish(result, save.error);
    }
    if (const auto error = PutInPlace(save)) {
        RemoveTemporary(save);
        return FinishRename(error);
    }
    return Finish(FLT_SUCCESS, 0);
} catch (...) {
    return Finish(FLT_ERR_SAVE_NO_MEMORY, ENOMEM);
}
