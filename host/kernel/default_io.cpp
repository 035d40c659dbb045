// The kernel's default file operations: the C runtime's low-level I/O in
// binary mode, buffered per handle so that one-byte reads and writes make no
// system call. Flags and modes use the Windows C runtime's numbering.
//
// Two deliberate departures from a literal _open:
// - Opening for writing with create also empties an existing file, so a
//   save over a longer file never leaves its old tail behind.
// - A file that the open creates is readable and writable by its owner.
//   The mode the module passes (0x0100, _S_IREAD) would, taken literally,
//   create a read-only file, and the next save over it would fail.
//
// Files of any size: positions are 64-bit inside (large-file open on
// Linux), while the seek hook's result stays 32-bit. Every file opened for
// writing keeps the first failure of a write, of the flush of its buffer or
// of its close; the module ignores the write hook's result, so that failure
// is told to the host through the closing thread's save status.

// 64-bit file offsets on 32-bit Linux: open is the large-file open and
// lseek the 64-bit one. Before any header, whichever build compiles this.
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier): the C library's switch

#include "kernel/default_io.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/counters.h"
#include "kernel/handle_table.h"
#include "kernel/instrumentation.h"
#include "kernel/kernel.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <memory>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "64-bit file offsets");
#endif

namespace {

// Windows C runtime numbering of the open flags.
constexpr int32_t kWinAccessMask = 0x0003;  // _O_RDONLY 0, _O_WRONLY 1, _O_RDWR 2
constexpr int32_t kWinAppend = 0x0008;
constexpr int32_t kWinCreate = 0x0100;
constexpr int32_t kWinTruncate = 0x0200;

// A file's buffer starts at this size and doubles, up to the largest, each
// time a read fills it or a full one is written out: a small file costs one
// small buffer, a large one few system calls.
constexpr uint32_t kFirstBufferSize = 16384;
constexpr uint32_t kLargestBufferSize = 131072;

constexpr int32_t kFirstHandle = 3;

// Aligned so that its busy read position shares a cache line with nothing
// another thread uses.
struct alignas(64) KrnFile {
    // Read-ahead: bytes [readPos, readLen) of buffer are the file's next
    // bytes. Pending writes: bytes [0, writeLen). Never both at once.
    uint32_t readPos;
    uint32_t readLen;
    // The one-byte reads take the fast path while readPos is below this:
    // readLen, or 0 while calls are counted.
    uint32_t readFastEnd;
    uint32_t writeLen;
    // The one-byte and two-byte writes take the fast path while writeLen is
    // below this: capacity - 1 while there is no read-ahead and calls are
    // not counted, else 0.
    uint32_t writeFastEnd;
    // Calls of this handle while calls are counted (all of them take the
    // slow paths then), bumped by its own thread (KrnOwnCountBump).
    uint32_t reads;
    uint32_t writes;
    int fd;
    bool writeFailed;
    bool append;  // every write goes to the end, wherever the position is
    // The file offset of buffer[0]: the caller's position is base + readPos
    // with read-ahead, base + writeLen with pending writes, else base. Kept
    // here, so that a seek needs no system call unless it asks for the end.
    int64_t base;
    // The descriptor's offset as last left by a system call; -1 when not
    // known. A read or write that finds it away from base seeks first.
    int64_t fdPos;
    uint8_t* buffer;
    uint32_t capacity;  // of buffer
    bool grow;          // the buffer was found too small: larger before its next use
    // The first failure's errno, once writeFailed; what the save status
    // reports for a file opened for writing.
    int writeError;
    bool forWriting;
};

// What a free slot of the direct index names: no read-ahead and no room
// for a write, so that both fast paths fall through to the slow ones, which
// turn it down.
KrnFile noFile = {};

// The handles' files. The first ones are found by a direct index: one load
// at a fixed place, without a lock, a null test or a chunk pointer. It is
// indexed by the handle itself, the numbers below the first handle
// included, so that finding a slot takes no subtraction; noFile in every
// free slot. Written by the opening or closing thread (a handle is used by
// one thread at a time). The table numbers the handles and holds every
// file, the ones past the direct index too.
constexpr uint32_t kDirectFiles = 259;
std::atomic<KrnFile*> directFiles[kDirectFiles];
struct Files {
    KrnHandleTable<KrnFile> table{kFirstHandle};
    // Records of closed files, kept for the next opens: a host that opens
    // one small file after another does not pay for a record and its
    // buffer each time.
    std::mutex spareLock;
    KrnFile* spare[8] = {};
    uint32_t spareCount = 0;
    Files() {
        for (std::atomic<KrnFile*>& slot : directFiles)
            slot.store(&noFile, std::memory_order_relaxed);
    }
};

// Made when the kernel is loaded and never destroyed, so that a thread still
// closing a file at exit finds it; in static storage, without a
// guarded-static check.
alignas(Files) unsigned char filesStorage[sizeof(Files)];
Files* const filesMade = new (filesStorage) Files;
inline Files& TheFiles() { return *std::launder(reinterpret_cast<Files*>(filesStorage)); }

KrnFile* SpareOrNewFile() {
    Files& files = TheFiles();
    {
        std::lock_guard<std::mutex> guard(files.spareLock);
        if (files.spareCount > 0) return files.spare[--files.spareCount];
    }
    KrnFile* file = new (std::nothrow) KrnFile;
    if (file == nullptr) return nullptr;
    file->buffer = new (std::nothrow) uint8_t[kFirstBufferSize];
    if (file->buffer == nullptr) {
        delete file;
        return nullptr;
    }
    file->capacity = kFirstBufferSize;
    return file;
}

void KeepOrDeleteFile(KrnFile* file) {
    Files& files = TheFiles();
    {
        std::lock_guard<std::mutex> guard(files.spareLock);
        if (files.spareCount < sizeof files.spare / sizeof files.spare[0]) {
            files.spare[files.spareCount++] = file;
            return;
        }
    }
    delete[] file->buffer;
    delete file;
}

// The handle's file, or noFile. Inline for the direct index.
inline KrnFile* FileOf(int32_t handle) {
    const uint32_t index = static_cast<uint32_t>(handle);
    if (__builtin_expect(index < kDirectFiles, 1))
        return directFiles[index].load(std::memory_order_relaxed);
    KrnFile* file = TheFiles().table.Get(handle);
    return file ? file : &noFile;
}

// KrnCountDefaultIoCalls: while set, every read and write takes the slow
// paths, which count it, so that hosts that count nothing pay nothing on
// the fast paths.
std::atomic<bool> countingCalls{false};

void SetFastEnds(KrnFile* file) {
    const bool counting = countingCalls.load(std::memory_order_relaxed);
    file->readFastEnd = counting ? 0 : file->readLen;
    file->writeFastEnd = file->readLen == 0 && !counting ? file->capacity - 1 : 0;
}

void SetReadLen(KrnFile* file, uint32_t len) {
    file->readLen = len;
    SetFastEnds(file);
}

#if defined(_WIN32)
// A name that is valid UTF-8 is taken as UTF-8 and opened by its wide
// name, so that hosts pass any name in one encoding; any other name is
// taken in the ANSI code page, as the narrow C runtime takes it. (A name
// in plain ASCII is both.)
int SysOpen(const char* name, int32_t flags) {
    int oflag =
        (flags & (kWinAccessMask | kWinAppend | kWinCreate | kWinTruncate | FLT_OPEN_EXCLUSIVE)) |
        _O_BINARY | _O_NOINHERIT;
    if ((flags & kWinCreate) && (flags & kWinAccessMask) != 0) oflag |= _O_TRUNC;
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (wideLength <= 0) return _open(name, oflag, _S_IREAD | _S_IWRITE);
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[wideLength]);
    if (!wide) return -1;
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.get(), wideLength);
    return _wopen(wide.get(), oflag, _S_IREAD | _S_IWRITE);
}
int SysRead(int fd, void* buffer, uint32_t count) { return _read(fd, buffer, count); }
int SysWrite(int fd, const void* data, uint32_t count) { return _write(fd, data, count); }
int64_t SysSeek(int fd, int64_t offset, int origin) { return _lseeki64(fd, offset, origin); }
int SysSync(int fd) { return _commit(fd); }
int SysClose(int fd) { return _close(fd); }
bool SysRegularFileSize(int fd, int64_t* size) {
    struct _stati64 info;
    if (_fstati64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
    *size = info.st_size;
    return true;
}
#else
int SysOpen(const char* name, int32_t flags) {
    int oflag = O_CLOEXEC;
    switch (flags & kWinAccessMask) {
        case 0:
            oflag |= O_RDONLY;
            break;
        case 1:
            oflag |= O_WRONLY;
            break;
        default:
            oflag |= O_RDWR;
            break;
    }
    if (flags & kWinAppend) oflag |= O_APPEND;
    if (flags & kWinCreate) oflag |= O_CREAT;
    if (flags & kWinTruncate) oflag |= O_TRUNC;
    if (flags & FLT_OPEN_EXCLUSIVE) oflag |= O_EXCL;
    if ((flags & kWinCreate) && (flags & kWinAccessMask) != 0) oflag |= O_TRUNC;
    // Owner read and write whatever mode was asked for; the umask applies.
    return open(name, oflag, 0666);
}
int SysRead(int fd, void* buffer, uint32_t count) {
    ssize_t n;
    do n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}
int SysWrite(int fd, const void* data, uint32_t count) {
    ssize_t n;
    do n = write(fd, data, count);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}
int64_t SysSeek(int fd, int64_t offset, int origin) { return lseek(fd, offset, origin); }
int SysSync(int fd) { return fsync(fd); }
int SysClose(int fd) { return close(fd); }
bool SysRegularFileSize(int fd, int64_t* size) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = info.st_size;
    return true;
}
#endif

// KrnFailWriteAt: bytes the system may still take before a write fails as
// on a full disk; negative when no failure is set. On a line of its own:
// read by every flush, written by tests.
struct alignas(64) WriteFault {
    std::atomic<int64_t> bytesLeft{-1};
};
WriteFault writeFault;

// How many of `count` bytes the set failure lets through: all of them, or
// fewer when it strikes inside them (then it stays struck).
uint32_t BytesBeforeWriteFault(uint32_t count) {
    std::atomic<int64_t>& left = writeFault.bytesLeft;
    int64_t now = left.load(std::memory_order_relaxed);
    while (now >= 0) {
        const int64_t allowed = now < count ? now : count;
        if (left.compare_exchange_weak(now, now - allowed, std::memory_order_relaxed))
            return static_cast<uint32_t>(allowed);
    }
    return count;
}

// 0, or the errno of the failure. A short write is taken up again; a write
// that takes nothing counts as a full device.
int WriteAll(int fd, const uint8_t* data, uint32_t count) {
    const uint32_t allowed = BytesBeforeWriteFault(count);
    uint32_t left = allowed;
    while (left > 0) {
        int n = SysWrite(fd, data, left);
        if (n < 0) return errno != 0 ? errno : EIO;
        if (n == 0) return ENOSPC;
        data += n;
        left -= static_cast<uint32_t>(n);
    }
    return allowed == count ? 0 : ENOSPC;
}

void NoteWriteFailure(KrnFile* file, int error) {
    if (!file->writeFailed) file->writeError = error;
    file->writeFailed = true;
}

// While the buffer holds nothing: a larger one, if it was found too small
// (keeping the one it has when no memory can be had).
void GrowEmptyBuffer(KrnFile* file) {
    if (!file->grow) return;
    file->grow = false;
    if (file->capacity >= kLargestBufferSize) return;
    uint8_t* larger = new (std::nothrow) uint8_t[2 * file->capacity];
    if (larger == nullptr) return;
    delete[] file->buffer;
    file->buffer = larger;
    file->capacity *= 2;
    SetFastEnds(file);
}

// Puts the descriptor at base, the caller's position when the buffer holds
// nothing; 0 or the errno.
int PlaceDescriptor(KrnFile* file) {
    if (file->fdPos == file->base) return 0;
    if (SysSeek(file->fd, file->base, SEEK_SET) < 0) {
        file->fdPos = -1;
        return errno != 0 ? errno : EINVAL;
    }
    file->fdPos = file->base;
    return 0;
}

// After writing at the end of an appending file, the position is its end.
void FollowAppend(KrnFile* file) {
    file->fdPos = SysSeek(file->fd, 0, SEEK_CUR);
    if (file->fdPos >= 0) file->base = file->fdPos;
}

// 0, or the errno of the failure; the caller's position moves past the data.
int WriteAt(KrnFile* file, const uint8_t* data, uint32_t count) {
    // An appending descriptor writes at the end wherever it stands.
    int error = file->append ? 0 : PlaceDescriptor(file);
    if (error == 0) error = WriteAll(file->fd, data, count);
    if (error != 0) {
        file->fdPos = -1;
        return error;
    }
    file->base += count;
    file->fdPos = file->base;
    if (file->append) FollowAppend(file);
    return 0;
}

bool FlushWrites(KrnFile* file) {
    if (file->writeLen == 0) return true;
    const uint32_t len = file->writeLen;
    file->writeLen = 0;
    if (len >= file->capacity - 1) file->grow = true;
    const int error = WriteAt(file, file->buffer, len);
    if (error != 0) {
        // The position moves on as if written: the bytes are lost either way.
        file->base += len;
        NoteWriteFailure(file, error);
    }
    return error == 0;
}

// Gives the read-ahead up; the caller's position stays where it is.
void DropReadAhead(KrnFile* file) {
    file->base += file->readPos;
    file->readPos = 0;
    SetReadLen(file, 0);
}

// The default hooks' fast paths serve one or two bytes from the buffer and
// hand everything else to these, a handle that names no file included.
__attribute__((noinline)) int32_t ReadSlow(KrnFile* file, uint8_t* out, uint32_t count) {
    if (file == &noFile) return -1;
    if (countingCalls.load(std::memory_order_relaxed)) KrnOwnCountBump(&file->reads);
    if (count <= file->readLen - file->readPos) {
        std::memcpy(out, file->buffer + file->readPos, count);
        file->readPos += count;
        return static_cast<int32_t>(count);
    }
    if (!FlushWrites(file)) return -1;
    uint32_t done = 0;
    while (done < count) {
        uint32_t available = file->readLen - file->readPos;
        if (available > 0) {
            uint32_t n = count - done < available ? count - done : available;
            std::memcpy(out + done, file->buffer + file->readPos, n);
            file->readPos += n;
            done += n;
            continue;
        }
        DropReadAhead(file);
        if (PlaceDescriptor(file) != 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        int n;
        GrowEmptyBuffer(file);
        if (count - done >= file->capacity) {
            n = SysRead(file->fd, out + done, count - done);
            if (n > 0) {
                done += static_cast<uint32_t>(n);
                file->base += n;
            }
        } else {
            n = SysRead(file->fd, file->buffer, file->capacity);
            if (n > 0) SetReadLen(file, static_cast<uint32_t>(n));
            if (static_cast<uint32_t>(n) == file->capacity) file->grow = true;
        }
        if (n < 0) {
            file->fdPos = -1;
            return done > 0 ? static_cast<int32_t>(done) : -1;
        }
        file->fdPos = file->base + file->readLen;
        if (n == 0) break;
    }
    return static_cast<int32_t>(done);
}

__attribute__((noinline)) int32_t WriteSlow(KrnFile* file, const uint8_t* in, uint32_t count) {
    if (file == &noFile) return -1;
    if (countingCalls.load(std::memory_order_relaxed)) KrnOwnCountBump(&file->writes);
    if (file->readLen != 0) DropReadAhead(file);
    if (file->writeLen == 0) GrowEmptyBuffer(file);
    if (count <= file->capacity - file->writeLen) {
        std::memcpy(file->buffer + file->writeLen, in, count);
        file->writeLen += count;
        return static_cast<int32_t>(count);
    }
    if (!FlushWrites(file)) return -1;
    if (file->writeLen == 0) GrowEmptyBuffer(file);
    if (count >= file->capacity) {
        if (const int error = WriteAt(file, in, count)) {
            NoteWriteFailure(file, error);
            return -1;
        }
    } else {
        std::memcpy(file->buffer, in, count);
        file->writeLen = count;
    }
    return static_cast<int32_t>(count);
}

// Everything but the fast paths, with the hooks' own arguments: the fast
// paths jump here, so that they need no frame of their own.
__attribute__((noinline)) int32_t FLT_STDCALL ReadOther(int32_t handle, void* out, uint32_t count,
                                                        uint32_t) {
    return ReadSlow(FileOf(handle), static_cast<uint8_t*>(out), count);
}

__attribute__((noinline)) int32_t FLT_STDCALL WriteOther(int32_t handle, const void* in,
                                                         uint32_t count, uint32_t) {
    return WriteSlow(FileOf(handle), static_cast<const uint8_t*>(in), count);
}

}  // namespace

void KrnDefaultIoCallCounts(uint32_t* reads, uint32_t* writes) {
    uint32_t r = KrnCounterTotal(&KrnCounterStripe::closedReads);
    uint32_t w = KrnCounterTotal(&KrnCounterStripe::closedWrites);
    TheFiles().table.ForEach([&](KrnFile* file) {
        r += KrnOwnCountGet(&file->reads);
        w += KrnOwnCountGet(&file->writes);
    });
    *reads = r;
    *writes = w;
}

void KrnDefaultIoResetCounts() {
    KrnCounterZero(&KrnCounterStripe::closedReads);
    KrnCounterZero(&KrnCounterStripe::closedWrites);
    TheFiles().table.ForEach([](KrnFile* file) {
        KrnOwnCountSet(&file->reads, 0);
        KrnOwnCountSet(&file->writes, 0);
    });
}

KRN_API int32_t KrnOpenHandles() { return TheFiles().table.Count(); }

KRN_API void KrnCountDefaultIoCalls(bool on) {
    countingCalls.store(on, std::memory_order_relaxed);
    TheFiles().table.ForEach([](KrnFile* file) { SetFastEnds(file); });
}

namespace {

// The calling thread's save status: the last file it opened for writing
// through the default hooks, or what KrnSaveFile made of its save.
struct SaveStatus {
    int32_t result;
    int error;
};
thread_local SaveStatus saveStatus = {0, 0};
#if defined(_WIN32)
thread_local char saveReason[sizeof(KrnSaveStatus::reason)] = "";
#endif

}  // namespace

void KrnSetSaveStatus(int32_t result, int systemError) {
    saveStatus = {result, systemError};
#if defined(_WIN32)
    saveReason[0] = '\0';
#endif
}

#if defined(_WIN32)
void KrnSetSaveStatusWithReason(int32_t result, int systemError, const char* reason) {
    saveStatus = {result, systemError};
    std::snprintf(saveReason, sizeof saveReason, "%s", reason);
}
#endif

KRN_API void KrnLastSaveStatus(KrnSaveStatus* status) {
    const SaveStatus now = saveStatus;
    status->result = now.result;
    status->systemError = now.error;
    status->reason[0] = '\0';
    if (now.error == 0) return;
#if defined(_WIN32)
    if (saveReason[0] != '\0') {
        std::snprintf(status->reason, sizeof status->reason, "%s", saveReason);
        return;
    }
    if (strerror_s(status->reason, sizeof status->reason, now.error) != 0) status->reason[0] = '\0';
#else
    // The GNU strerror_r: its text may or may not be in the buffer.
    const char* text = strerror_r(now.error, status->reason, sizeof status->reason);
    if (text != status->reason) std::snprintf(status->reason, sizeof status->reason, "%s", text);
#endif
}

KRN_API void KrnFailWriteAt(int64_t byte) {
    writeFault.bytesLeft.store(byte < 0 ? -1 : byte, std::memory_order_relaxed);
}

int32_t KrnDefaultOpenFile(const char* fileName, int32_t flags, int* error) {
    KrnCount(&KrnCounterStripe::defaultOpen);
    *error = EINVAL;
    if (fileName == nullptr) return -1;
    const bool forWriting = (flags & kWinAccessMask) != 0;
    errno = 0;
    int fd = SysOpen(fileName, flags);
    if (fd < 0) {
        *error = errno != 0 ? errno : ENOENT;
        if (forWriting) KrnSetSaveStatus(FLT_ERR_FILE_OPEN, *error);
        return -1;
    }
    *error = ENOMEM;
    KrnFile* file = SpareOrNewFile();
    if (file == nullptr) {
        SysClose(fd);
        return -1;
    }
    file->fd = fd;
    file->append = (flags & kWinAppend) != 0;
    file->base = 0;
    file->fdPos = 0;
    file->readPos = file->writeLen = 0;
    file->grow = false;
    SetReadLen(file, 0);
    file->reads = file->writes = 0;
    file->writeFailed = false;
    file->writeError = 0;
    file->forWriting = forWriting;
    Files& files = TheFiles();
    int32_t handle = files.table.Insert(file);
    if (handle < 0) {
        *error = EMFILE;
        SysClose(fd);
        KeepOrDeleteFile(file);
        return -1;
    }
    const uint32_t index = static_cast<uint32_t>(handle);
    if (index < kDirectFiles) directFiles[index].store(file, std::memory_order_release);
    if (forWriting) KrnSetSaveStatus(0, 0);
    *error = 0;
    return handle;
}

int32_t KrnDefaultCloseFile(int32_t handle, bool sync, int* error) {
    KrnCount(&KrnCounterStripe::defaultClose);
    *error = EBADF;
    Files& files = TheFiles();
    // The direct slot first: a stale handle then finds noFile, never a file
    // on its way out.
    const uint32_t index = static_cast<uint32_t>(handle);
    if (index < kDirectFiles && directFiles[index].load(std::memory_order_relaxed) != &noFile)
        directFiles[index].store(&noFile, std::memory_order_release);
    KrnFile* file = files.table.Remove(handle);
    if (file == nullptr) return -1;
    FlushWrites(file);
    // A file system may report a full disk or a lost write only here.
    if (sync && !file->writeFailed && SysSync(file->fd) != 0) NoteWriteFailure(file, errno);
    if (SysClose(file->fd) != 0) NoteWriteFailure(file, errno);
    const bool ok = !file->writeFailed;
    *error = file->writeError;
    if (file->forWriting) KrnSetSaveStatus(ok ? FLT_SUCCESS : KRN_ERR_SAVE_WRITE, *error);
    KrnCount(&KrnCounterStripe::closedReads, file->reads);
    KrnCount(&KrnCounterStripe::closedWrites, file->writes);
    KeepOrDeleteFile(file);
    return ok ? 0 : -1;
}

extern "C" {

int32_t FLT_STDCALL krnDefaultOpen(const char* fileName, int32_t flags, int32_t /*mode*/,
                                   uint32_t /*userData*/) {
    int error;
    return KrnDefaultOpenFile(fileName, flags, &error);
}

// The fast paths: a handle of the direct index and one byte of the
// read-ahead, or one or two bytes of room for a write. Shaped for few
// instructions: the count is tested last, from where the caller put it;
// they count nothing (KrnCountDefaultIoCalls sends every call to the slow
// paths instead). The arguments are volatile (which leaves the type as
// declared) so that they are read where they stand on the stack rather than
// kept in saved registers: no frame, and the slow path is a jump.
int32_t FLT_STDCALL krnDefaultRead(volatile int32_t handle, void* volatile buffer,
                                   volatile uint32_t count, volatile uint32_t userData) {
    const uint32_t index = static_cast<uint32_t>(handle);
    if (__builtin_expect(index < kDirectFiles, 1)) {
        KrnFile* file = directFiles[index].load(std::memory_order_relaxed);
        const uint32_t pos = file->readPos;
        if (__builtin_expect(pos < file->readFastEnd && count == 1, 1)) {
            const uint8_t* at = file->buffer + pos;
            file->readPos = pos + 1;
            *static_cast<uint8_t*>(buffer) = *at;
            return 1;
        }
    }
    return ReadOther(handle, buffer, count, userData);
}

int32_t FLT_STDCALL krnDefaultWrite(volatile int32_t handle, const void* volatile data,
                                    volatile uint32_t count, volatile uint32_t userData) {
    const uint32_t index = static_cast<uint32_t>(handle);
    if (__builtin_expect(index < kDirectFiles, 1)) {
        KrnFile* file = directFiles[index].load(std::memory_order_relaxed);
        const uint32_t len = file->writeLen;
        // The writer hands over a pixel at a time: one or two bytes for a
        // palette image, stored here rather than through a memcpy call.
        if (__builtin_expect(len < file->writeFastEnd, 1)) {
            const uint8_t* in = static_cast<const uint8_t*>(data);
            const uint32_t n = count;  // one read of the volatile
            if (n == 1) {
                file->buffer[len] = in[0];
                file->writeLen = len + 1;
                return 1;
            }
            if (n == 2) {
                file->buffer[len] = in[0];
                file->buffer[len + 1] = in[1];
                file->writeLen = len + 2;
                return 2;
            }
        }
    }
    return WriteOther(handle, data, count, userData);
}

int32_t FLT_STDCALL krnDefaultSeek(int32_t handle, int32_t offset, int32_t origin,
                                   uint32_t /*userData*/) {
    KrnCount(&KrnCounterStripe::defaultSeek);
    KrnFile* file = FileOf(handle);
    if (file == &noFile) return -1;
    if (!FlushWrites(file)) return -1;
    const int64_t here = file->base + file->readPos;
    int64_t at;
    if (origin == SEEK_END) {
        // Only the system knows the end. A regular file's size leaves the
        // descriptor where it is, so that the loader's seek back to the
        // start after it needs no system call either.
        int64_t size;
        if (SysRegularFileSize(file->fd, &size)) {
            at = size + offset;
            if (at < 0) return -1;
        } else {
            at = SysSeek(file->fd, offset, SEEK_END);
            file->fdPos = at;
            if (at < 0) return -1;
        }
    } else if (origin == SEEK_SET || origin == SEEK_CUR) {
        at = (origin == SEEK_SET ? 0 : here) + offset;
        if (at < 0) return -1;
    } else {
        return -1;
    }
    // A position the 32-bit result cannot carry (the end of a file of
    // 2 GiB or more): refused, and the position stays, as the Windows C
    // runtime's 32-bit seek does. The loader's seek to the end ignores it.
    if (at > INT32_MAX) return -1;
    // Inside the read-ahead (a probe's seek back to the start, say): it
    // serves on, without reading the bytes again.
    if (file->readLen != 0 && at >= file->base && at <= file->base + file->readLen) {
        file->readPos = static_cast<uint32_t>(at - file->base);
        return static_cast<int32_t>(at);
    }
    file->readPos = 0;
    SetReadLen(file, 0);
    file->base = at;
    return static_cast<int32_t>(at);
}

int32_t FLT_STDCALL krnDefaultClose(int32_t handle, uint32_t /*userData*/) {
    int error;
    return KrnDefaultCloseFile(handle, false, &error);
}

}  // extern "C"
