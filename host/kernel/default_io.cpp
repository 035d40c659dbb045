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
#define _FILE_OFFSET_BITS 64

#include "kernel/default_io.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/counters.h"
#include "kernel/handle_table.h"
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
constexpr int32_t kWinExclusive = 0x0400;

constexpr uint32_t kBufferSize = 16384;

constexpr int32_t kFirstHandle = 3;

// Aligned so that its busy read position shares a cache line with nothing
// another thread uses.
struct alignas(64) KrnFile {
    // Read-ahead: bytes [readPos, readLen) of buffer are the file's next
    // bytes. Pending writes: bytes [0, writeLen). Never both at once.
    uint32_t readPos;
    uint32_t readLen;
    uint32_t writeLen;
    // The one-byte and two-byte writes take the fast path while writeLen is
    // below this: kBufferSize - 1 while there is no read-ahead, else 0.
    uint32_t writeFastEnd;
    // Calls of this handle, bumped by its own thread (KrnOwnCountBump).
    uint32_t reads;
    uint32_t writes;
    int fd;
    bool writeFailed;
    uint8_t buffer[kBufferSize];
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

// The handle's file, or noFile. Inline for the direct index.
inline KrnFile* FileOf(int32_t handle) {
    const uint32_t index = static_cast<uint32_t>(handle);
    if (__builtin_expect(index < kDirectFiles, 1))
        return directFiles[index].load(std::memory_order_relaxed);
    KrnFile* file = TheFiles().table.Get(handle);
    return file ? file : &noFile;
}

void SetReadLen(KrnFile* file, uint32_t len) {
    file->readLen = len;
    file->writeFastEnd = len == 0 ? kBufferSize - 1 : 0;
}

#if defined(_WIN32)
// A name that is valid UTF-8 is taken as UTF-8 and opened by its wide
// name, so that hosts pass any name in one encoding; any other name is
// taken in the ANSI code page, as the narrow C runtime takes it. (A name
// in plain ASCII is both.)
int SysOpen(const char* name, int32_t flags) {
    int oflag = (flags & (kWinAccessMask | kWinAppend | kWinCreate | kWinTruncate |
                          kWinExclusive)) | _O_BINARY | _O_NOINHERIT;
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
#else
int SysOpen(const char* name, int32_t flags) {
    int oflag = O_CLOEXEC;
    switch (flags & kWinAccessMask) {
        case 0: oflag |= O_RDONLY; break;
        case 1: oflag |= O_WRONLY; break;
        default: oflag |= O_RDWR; break;
    }
    if (flags & kWinAppend) oflag |= O_APPEND;
    if (flags & kWinCreate) oflag |= O_CREAT;
    if (flags & kWinTruncate) oflag |= O_TRUNC;
    if (flags & kWinExclusive) oflag |= O_EXCL;
    if ((flags & kWinCreate) && (flags & kWinAccessMask) != 0) oflag |= O_TRUNC;
    // Owner read and write whatever mode was asked for; the umask applies.
    return open(name, oflag, 0666);
}
int SysRead(int fd, void* buffer, uint32_t count) {
    ssize_t n;
    do n = read(fd, buffer, count); while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}
int SysWrite(int fd, const void* data, uint32_t count) {
    ssize_t n;
    do n = write(fd, data, count); while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}
int64_t SysSeek(int fd, int64_t offset, int origin) { return lseek(fd, offset, origin); }
int SysSync(int fd) { return fsync(fd); }
int SysClose(int fd) { return close(fd); }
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

bool FlushWrites(KrnFile* file) {
    if (file->writeLen == 0) return true;
    const int error = WriteAll(file->fd, file->buffer, file->writeLen);
    file->writeLen = 0;
    if (error != 0) NoteWriteFailure(file, error);
    return error == 0;
}

// Gives the read-ahead back, so that the descriptor's position is the
// caller's position again.
void DropReadAhead(KrnFile* file) {
    if (file->readPos < file->readLen)
        SysSeek(file->fd, -static_cast<int64_t>(file->readLen - file->readPos), SEEK_CUR);
    file->readPos = 0;
    SetReadLen(file, 0);
}

// The default hooks' fast paths serve one or two bytes from the buffer and
// hand everything else to these, a handle that names no file included.
__attribute__((noinline)) int32_t ReadSlow(KrnFile* file, uint8_t* out, uint32_t count) {
    if (file == &noFile) return -1;
    KrnOwnCountBump(&file->reads);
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
        file->readPos = 0;
        SetReadLen(file, 0);
        int n;
        if (count - done >= kBufferSize) {
            n = SysRead(file->fd, out + done, count - done);
            if (n > 0) done += static_cast<uint32_t>(n);
        } else {
            n = SysRead(file->fd, file->buffer, kBufferSize);
            if (n > 0) SetReadLen(file, static_cast<uint32_t>(n));
        }
        if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        if (n == 0) break;
    }
    return static_cast<int32_t>(done);
}

__attribute__((noinline)) int32_t WriteSlow(KrnFile* file, const uint8_t* in, uint32_t count) {
    if (file == &noFile) return -1;
    KrnOwnCountBump(&file->writes);
    if (file->readLen != 0) DropReadAhead(file);
    if (count <= kBufferSize - file->writeLen) {
        std::memcpy(file->buffer + file->writeLen, in, count);
        file->writeLen += count;
        return static_cast<int32_t>(count);
    }
    if (!FlushWrites(file)) return -1;
    if (count >= kBufferSize) {
        if (const int error = WriteAll(file->fd, in, count)) {
            NoteWriteFailure(file, error);
            return -1;
        }
    } else {
        std::memcpy(file->buffer, in, count);
        file->writeLen = count;
    }
    return static_cast<int32_t>(count);
}

// Everything but the fast paths. In registers, so that the hooks need not
// keep their arguments for the call.
__attribute__((noinline, regparm(3))) int32_t ReadOther(int32_t handle, uint8_t* out,
                                                        uint32_t count) {
    return ReadSlow(FileOf(handle), out, count);
}

__attribute__((noinline, regparm(3))) int32_t WriteOther(int32_t handle, const uint8_t* in,
                                                         uint32_t count) {
    return WriteSlow(FileOf(handle), in, count);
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
    KrnFile* file = new (std::nothrow) KrnFile;
    if (file == nullptr) {
        SysClose(fd);
        return -1;
    }
    file->fd = fd;
    file->readPos = file->writeLen = 0;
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
        delete file;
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
    delete file;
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
// instructions: the count is tested last, from where the caller put it.
int32_t FLT_STDCALL krnDefaultRead(int32_t handle, void* buffer, uint32_t count,
                                  uint32_t /*userData*/) {
    const uint32_t index = static_cast<uint32_t>(handle);
    if (__builtin_expect(index < kDirectFiles, 1)) {
        KrnFile* file = directFiles[index].load(std::memory_order_relaxed);
        const uint32_t pos = file->readPos;
        if (__builtin_expect(pos < file->readLen && count == 1, 1)) {
            KrnOwnCountBump(&file->reads);
            *static_cast<uint8_t*>(buffer) = file->buffer[pos];
            file->readPos = pos + 1;
            return 1;
        }
    }
    return ReadOther(handle, static_cast<uint8_t*>(buffer), count);
}

int32_t FLT_STDCALL krnDefaultWrite(int32_t handle, const void* data, uint32_t count,
                                   uint32_t /*userData*/) {
    const uint32_t index = static_cast<uint32_t>(handle);
    if (__builtin_expect(index < kDirectFiles, 1)) {
        KrnFile* file = directFiles[index].load(std::memory_order_relaxed);
        const uint32_t len = file->writeLen;
        // The writer hands over a pixel at a time: one or two bytes for a
        // palette image, stored here rather than through a memcpy call.
        if (__builtin_expect(len < file->writeFastEnd, 1)) {
            const uint8_t* in = static_cast<const uint8_t*>(data);
            if (count == 1) {
                KrnOwnCountBump(&file->writes);
                file->buffer[len] = in[0];
                file->writeLen = len + 1;
                return 1;
            }
            if (count == 2) {
                KrnOwnCountBump(&file->writes);
                file->buffer[len] = in[0];
                file->buffer[len + 1] = in[1];
                file->writeLen = len + 2;
                return 2;
            }
        }
    }
    return WriteOther(handle, static_cast<const uint8_t*>(data), count);
}

int32_t FLT_STDCALL krnDefaultSeek(int32_t handle, int32_t offset, int32_t origin,
                                   uint32_t /*userData*/) {
    KrnCount(&KrnCounterStripe::defaultSeek);
    KrnFile* file = FileOf(handle);
    if (file == &noFile) return -1;
    if (!FlushWrites(file)) return -1;
    // The caller's position: the descriptor's, less the read-ahead.
    const int64_t ahead = file->readLen - file->readPos;
    const int64_t here = SysSeek(file->fd, -ahead, SEEK_CUR);
    file->readPos = 0;
    SetReadLen(file, 0);
    if (here < 0) return -1;
    const int64_t at = SysSeek(file->fd, offset, origin);
    // A position the 32-bit result cannot carry (the end of a file of
    // 2 GiB or more): refused, and the position stays, as the Windows C
    // runtime's 32-bit seek does. The loader's seek to the end ignores it.
    if (at > INT32_MAX) {
        SysSeek(file->fd, here, SEEK_SET);
        return -1;
    }
    return static_cast<int32_t>(at);
}

int32_t FLT_STDCALL krnDefaultClose(int32_t handle, uint32_t /*userData*/) {
    int error;
    return KrnDefaultCloseFile(handle, false, &error);
}

}  // extern "C"

