#include "tools/io/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "tools/cli/interrupt.h"
#include "tools/io/host_os.h"
#include "tools/io/memory_guard.h"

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

std::atomic<uint32_t> tempSequence{0};

// The module is handed the object's address as user data for every hook.
OutputFile* FromUserData(uint32_t userData) {
    return reinterpret_cast<OutputFile*>(static_cast<uintptr_t>(userData));
}

constexpr int32_t kOutputHandle = 1;
constexpr size_t kStreamBuffer = 65536;
const char kNoMemory[] = "not enough memory to write the file";

// The write hook's general way (standard output, a full buffer, pieces of
// more than two bytes); apart, so that the fast path sets up no frame for
// the exception handling.
__attribute__((noinline)) int32_t WriteOther(OutputFile* out, int32_t handle, const void* data,
                                             uint32_t count) {
    if (handle != kOutputHandle || !out->opened) return -1;
    int32_t written = HookWithoutThrow(&out->failure, kNoMemory, [&]() {
        return out->Write(data, count) ? static_cast<int32_t>(count) : -1;
    });
    if (written < 0) out->failed = true;  // the writer goes on after a failed write
    return written;
}

extern "C" {
int32_t FLT_STDCALL OutputOpen(const char*, int32_t, int32_t, uint32_t userData) {
    OutputFile* out = FromUserData(userData);
    if (out->opened) return -1;
    return HookWithoutThrow(&out->failure, kNoMemory,
                            [&]() { return out->Open() ? kOutputHandle : -1; });
}
int32_t FLT_STDCALL OutputRead(int32_t, void*, uint32_t, uint32_t) {
    return 0;  // the output is write-only
}
int32_t FLT_STDCALL OutputWrite(int32_t handle, const void* data, uint32_t count,
                                uint32_t userData) {
    OutputFile* out = FromUserData(userData);
#if defined(__GLIBC__)
    // The module writes a pixel at a time: a piece of one or two bytes
    // goes straight into the stream's buffer while it has room, as
    // putc_unlocked would put it, with no call and no frame (the file is
    // this thread's own). A set file means an open target.
    FILE* file = out->file;
    if (handle == kOutputHandle && file != nullptr && count - 1 < 2) {
        char* at = file->_IO_write_ptr;
        if (file->_IO_write_end - at >= 2) {
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            const char first = static_cast<char>(bytes[0]),
                       last = static_cast<char>(bytes[count - 1]);
            at[0] = first;
            at[1] = last;
            file->_IO_write_ptr = at + count;
            out->bytesWritten += count;
            return static_cast<int32_t>(count);
        }
    }
#endif
    return WriteOther(out, handle, data, count);
}
int32_t FLT_STDCALL OutputSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t userData) {
    OutputFile* out = FromUserData(userData);
    if (handle != kOutputHandle || !out->opened) return -1;
    int whence = origin == FLT_SEEK_END ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    int64_t at = out->Seek(offset, whence);
    return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}
int32_t FLT_STDCALL OutputClose(int32_t, uint32_t) {
    // The file stays open until Commit(), which checks that the final
    // flush succeeded; a close from the module only ends its use.
    return 0;
}
}

#if defined(_WIN32)
// Marks an open file for deletion when its last handle closes, or takes
// the mark back.
bool MarkForDeletion(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Shared for deletion, so that an interruption can remove it while a
// worker still writes; marked for deletion at once, so that a process that
// is killed outright leaves nothing either.
FILE* CreateTemporary(const std::string& path, std::string* error) {
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        *error = code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ? ErrnoText(ENOENT)
                 : code == ERROR_ACCESS_DENIED                                ? ErrnoText(EACCES)
                                               : Format("system error %lu", code);
        return nullptr;
    }
    MarkForDeletion(h, true);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(h);
        *error = ErrnoText(errno);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) {
        *error = ErrnoText(errno);
        _close(fd);
    }
    return f;
}
#else
FILE* CreateTemporary(const std::string& path, int keepBits, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return nullptr;
    }
    // An overwritten file keeps its permission bits, whatever the umask.
    if (keepBits >= 0) fchmod(fd, static_cast<mode_t>(keepBits));
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        *error = ErrnoText(errno);
        close(fd);
    }
    return f;
}
#endif

// What an existing target that is no regular file is: "" for a regular
// file or none, "stream" or "fifo" for one written in place, else words for
// a refusal.
std::string SpecialKind(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return std::string();
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISCHR(st.st_mode)) return "stream";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISDIR(st.st_mode)) return "a directory";
    return "not a regular file";
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string& targetPath, bool waitsForReader)
    : target(targetPath), waitForReader(waitsForReader) {
    if (IsStandardOutput(target)) {
        toStdout = true;
        return;
    }
#if !defined(_WIN32)
    // Most targets are new: one question then, not one for the links, one
    // for the kind and one for the permission bits.
    struct stat st;
    absent = lstat(target.c_str(), &st) != 0 && errno == ENOENT;
#endif
    finalPath = absent ? target : FollowLinks(target);
    const std::string kind = absent ? std::string() : SpecialKind(finalPath);
    if (kind == "stream" || kind == "fifo") {
        toStream = true;
        toFifo = kind == "fifo";
        return;
    }
    if (!kind.empty()) {
        refusal = "it is " + kind + ", which the tool does not write into or replace";
        return;
    }
    std::string suffix = Format(".%u-%u.part", static_cast<unsigned>(ProcessId()),
                                static_cast<unsigned>(tempSequence.fetch_add(1)));
    tempPath = JoinPath(DirName(finalPath), TemporaryName(BaseName(finalPath), suffix));
}

std::string TemporaryName(const std::string& name, const std::string& suffix) {
    // Counted in bytes, which are at least as many as a Windows name's
    // UTF-16 units; the name cut where a UTF-8 sequence begins.
    size_t keep = name.size();
    if (1 + keep + suffix.size() > kMaxNameBytes) {
        keep = kMaxNameBytes > 1 + suffix.size() ? kMaxNameBytes - 1 - suffix.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + name.substr(0, keep) + suffix;
}

OutputFile::~OutputFile() {
    if (!committed) Discard();
}

void OutputFile::Discard() {
    if (file == nullptr) return;
    if (toStream) {
        std::fclose(file);  // what went into a stream stays there
        file = nullptr;
        return;
    }
    std::shared_lock<std::shared_mutex> hold(TemporariesLock());
    std::fclose(file);
    file = nullptr;
    RemoveFile(tempPath);
    ForgetTemporary(tempPath);
}

bool OutputFile::Open() {
    if (!refusal.empty()) {
        failed = true;
        failure = refusal;
        return false;
    }
    opened = true;
    if (toStdout) return true;
    if (toStream) return OpenStream();
    std::string why;
    {
        std::shared_lock<std::shared_mutex> hold(TemporariesLock());
#if defined(_WIN32)
        file = CreateTemporary(tempPath, &why);
#else
        file = CreateTemporary(tempPath, absent ? -1 : PermissionBits(finalPath), &why);
#endif
        if (file != nullptr) AddTemporary(tempPath);
    }
    // An icon in one write, and no question of the file for a buffer size.
    if (file != nullptr) {
        streamBuffer.reset(new char[kStreamBuffer]);
        setvbuf(file, streamBuffer.get(), _IOFBF, kStreamBuffer);
    }
    if (file == nullptr) {
        failed = true;
        failure = why;
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (!opened) return false;
    if (toStdout) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        if (position_ + size > held.size()) held.resize(position_ + size);
        std::memcpy(held.data() + position_, p, size);
        position_ += size;
        bytesWritten += size;
        return true;
    }
    if (file == nullptr) return false;
    // The module writes a pixel at a time, one or two bytes: put one by one
    // (on POSIX without the stream's lock; the file is this thread's own),
    // not through fwrite's general path. A failed write of buffered bytes
    // shows as EOF here, or at the latest in Commit's flush.
    if (size <= 2) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
#if defined(_WIN32)
            const int put = std::fputc(p[i], file);
#else
            const int put = putc_unlocked(p[i], file);
#endif
            if (put == EOF) {
                if (!failed) failure = ErrnoText(errno);
                failed = true;
                return false;
            }
        }
        bytesWritten += size;
        return true;
    }
    // A short count is not the only sign: a failed write of buffered bytes
    // may only show in the error flag.
    if (size != 0 && (std::fwrite(data, 1, size, file) != size || std::ferror(file))) {
        if (!failed) failure = ErrnoText(errno);
        failed = true;
        return false;
    }
    bytesWritten += size;
    return true;
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    if (toStdout) {
        int64_t base = whence == SEEK_END   ? static_cast<int64_t>(held.size())
                       : whence == SEEK_CUR ? static_cast<int64_t>(position_)
                                            : 0;
        if (base + offset < 0) return -1;
        position_ = static_cast<size_t>(base + offset);
        return base + offset;
    }
    if (file == nullptr) return -1;
        // 64-bit positions on both systems.
#if defined(_WIN32)
    if (_fseeki64(file, offset, whence) != 0) return -1;
    return _ftelli64(file);
#else
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return -1;
    return static_cast<int64_t>(ftello(file));
#endif
}

bool OutputFile::Commit() {
    if (!opened) {
        if (!failed) failure = "nothing was written";
        failed = true;
        return false;
    }
    if (toStdout) {
        if (failed) return false;
#if defined(_WIN32)
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::fflush(stdout);
        bool ok = std::fwrite(held.data(), 1, held.size(), stdout) == held.size() &&
                  std::fflush(stdout) == 0;
        if (!ok) {
            failed = true;
            failure = ErrnoText(errno);
            return false;
        }
        committed = true;
        return true;
    }
    if (file == nullptr) return false;
    if (toStream) return CommitToStream();
    int flushed = std::fflush(file);
    if (std::ferror(file)) flushed = -1;
    int err = errno;
    if (flushed != 0) {
        if (!failed) failure = ErrnoText(err);
        failed = true;
    }
    if (failed) {
        Discard();
        return false;
    }
    std::shared_lock<std::shared_mutex> hold(TemporariesLock());
#if defined(_WIN32)
    MarkForDeletion(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), false);
#endif
    int closed = std::fclose(file);
    file = nullptr;
    std::string why;
    if (closed != 0) {
        why = ErrnoText(errno);
    } else if (MoveOverFile(tempPath, finalPath, &why)) {
        ForgetTemporary(tempPath);
        committed = true;
        return true;
    }
    failed = true;
    failure = why;
    RemoveFile(tempPath);
    ForgetTemporary(tempPath);
    return false;
}

bool OutputFile::OpenStream() {
#if defined(_WIN32)
    failed = true;
    failure = "it is not a regular file";
    return false;
#else
    // Opened as it is, written as it goes: no O_CREAT, so a stream that went
    // away is not made a file; a FIFO waits here for its reader, as a
    // shell's redirection does, unless the output may not wait: then a
    // FIFO that no program reads fails at once (ENXIO), and one that is
    // read is written as any other.
    const bool check = toFifo && !waitForReader;
    int fd = open(finalPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (check ? O_NONBLOCK : 0));
    if (fd < 0 && check && errno == ENXIO) {
        failed = true;
        failure = "it is a FIFO that no program reads, and a batch does not wait for one";
        return false;
    }
    if (fd >= 0 && check) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd >= 0) file = fdopen(fd, "wb");
    if (file == nullptr) {
        failed = true;
        failure = ErrnoText(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    return true;
#endif
}

bool OutputFile::CommitToStream() {
    int done = std::fflush(file);
    if (std::ferror(file)) done = -1;
    int err = errno;
    if (std::fclose(file) != 0 && done == 0) {
        done = -1;
        err = errno;
    }
    file = nullptr;
    if (done != 0 && !failed) failure = ErrnoText(err);
    if (done != 0) failed = true;
    if (failed) return false;
    committed = true;
    return true;
}

bool IsStandardOutput(const std::string& target) {
    return target == "-" || target == "/dev/stdout";
}

void InstallOutputHooks(OutputFile* out, ThreadSettings* settings) {
    uint32_t userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out));
    KrnInstallHooks(settings, KrnHooksWithUserData(OutputOpen, OutputRead, OutputWrite, OutputSeek,
                                                   OutputClose, userData));
}
