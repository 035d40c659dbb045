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
#include "kernel/default_io.h"

#include <cerrno>
#include <cstddef>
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
#include <unistd.h>
#endif

// The default read and write hooks' fast paths are written out in assembly
// for the 32-bit ELF build, where the compiler's version spends a third of
// its instructions on saving registers and finding the library's data; the
// sanitizer build and Windows keep the C++ version (the DLL needs no
// position-independent code to find its data).
#if defined(__i386__) && defined(__ELF__) && defined(__PIC__) && !defined(__SANITIZE_ADDRESS__)
#define KRN_ASM_HOOKS 1
#define KRN_DIRECT_FILES_NAME __asm__("krn_direct_files") __attribute__((used))
// The C++ hooks, which the assembly ones jump to for everything else.
#define KRN_READ_HOOK krnDefaultReadC
#define KRN_WRITE_HOOK krnDefaultWriteC
extern "C" {
__attribute__((visibility("hidden"))) int32_t FLT_STDCALL krnDefaultReadC(int32_t, void*, uint32_t,
                                                                          uint32_t);
__attribute__((visibility("hidden"))) int32_t FLT_STDCALL krnDefaultWriteC(int32_t, const void*,
                                                                           uint32_t, uint32_t);
}
#else
#define KRN_ASM_HOOKS 0
#define KRN_DIRECT_FILES_NAME
#define KRN_READ_HOOK krnDefaultRead
#define KRN_WRITE_HOOK krnDefaultWrite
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
};

// The assembly hooks read these fields at fixed offsets.
static_assert(offsetof(KrnFile, readPos) == 0 && offsetof(KrnFile, readLen) == 4 &&
                  offsetof(KrnFile, writeLen) == 8 && offsetof(KrnFile, writeFastEnd) == 12 &&
                  offsetof(KrnFile, reads) == 16 && offsetof(KrnFile, writes) == 20 &&
                  offsetof(KrnFile, buffer) == 29,
              "the layout the assembly hooks use");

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
std::atomic<KrnFile*> directFiles[kDirectFiles] KRN_DIRECT_FILES_NAME;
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
long SysSeek(int fd, long offset, int origin) { return _lseek(fd, offset, origin); }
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
long SysSeek(int fd, long offset, int origin) { return lseek(fd, offset, origin); }
int SysClose(int fd) { return close(fd); }
#endif

bool WriteAll(int fd, const uint8_t* data, uint32_t count) {
    while (count > 0) {
        int n = SysWrite(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

bool FlushWrites(KrnFile* file) {
    if (file->writeLen == 0) return true;
    bool ok = WriteAll(file->fd, file->buffer, file->writeLen);
    file->writeLen = 0;
    if (!ok) file->writeFailed = true;
    return ok;
}

// Gives the read-ahead back, so that the descriptor's position is the
// caller's position again.
void DropReadAhead(KrnFile* file) {
    if (file->readPos < file->readLen)
        SysSeek(file->fd, -static_cast<long>(file->readLen - file->readPos), SEEK_CUR);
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
        if (!WriteAll(file->fd, in, count)) {
            file->writeFailed = true;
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

extern "C" {

int32_t FLT_STDCALL krnDefaultOpen(const char* fileName, int32_t flags,
                                   int32_t /*mode*/, uint32_t /*userData*/) {
    KrnCount(&KrnCounterStripe::defaultOpen);
    if (fileName == nullptr) return -1;
    int fd = SysOpen(fileName, flags);
    if (fd < 0) return -1;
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
    Files& files = TheFiles();
    int32_t handle = files.table.Insert(file);
    if (handle < 0) {
        SysClose(fd);
        delete file;
        return -1;
    }
    const uint32_t index = static_cast<uint32_t>(handle);
    if (index < kDirectFiles) directFiles[index].store(file, std::memory_order_release);
    return handle;
}

// The fast paths: a handle of the direct index and one byte of the
// read-ahead, or one or two bytes of room for a write. Shaped for few
// instructions: the count is tested last, from where the caller put it.
int32_t FLT_STDCALL KRN_READ_HOOK(int32_t handle, void* buffer, uint32_t count,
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

int32_t FLT_STDCALL KRN_WRITE_HOOK(int32_t handle, const void* data, uint32_t count,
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
    long target = offset;
    if (origin == SEEK_CUR) target -= static_cast<long>(file->readLen - file->readPos);
    file->readPos = 0;
    SetReadLen(file, 0);
    return static_cast<int32_t>(SysSeek(file->fd, target, origin));
}

int32_t FLT_STDCALL krnDefaultClose(int32_t handle, uint32_t /*userData*/) {
    KrnCount(&KrnCounterStripe::defaultClose);
    Files& files = TheFiles();
    // The direct slot first: a stale handle then finds noFile, never a file
    // on its way out.
    const uint32_t index = static_cast<uint32_t>(handle);
    if (index < kDirectFiles && directFiles[index].load(std::memory_order_relaxed) != &noFile)
        directFiles[index].store(&noFile, std::memory_order_release);
    KrnFile* file = files.table.Remove(handle);
    if (file == nullptr) return -1;
    bool ok = FlushWrites(file) && !file->writeFailed;
    ok = SysClose(file->fd) == 0 && ok;
    KrnCount(&KrnCounterStripe::closedReads, file->reads);
    KrnCount(&KrnCounterStripe::closedWrites, file->writes);
    delete file;
    return ok ? 0 : -1;
}

}  // extern "C"

#if KRN_ASM_HOOKS
// krnDefaultRead and krnDefaultWrite: the C++ fast paths above, instruction
// for instruction, without the register saves. Anything but a handle of the
// direct index with one byte to read, or one or two bytes of room to
// write, jumps to the C++ hook with the arguments untouched on the stack.
static_assert(kDirectFiles == 259, "the assembly hooks' direct index");
__asm__(R"(
    .text
    .p2align 4
    .type krn_pc_thunk_cx, @function
krn_pc_thunk_cx:
    movl (%esp), %ecx
    ret
    .size krn_pc_thunk_cx, .-krn_pc_thunk_cx

    .p2align 4
    .globl krnDefaultRead
    .type krnDefaultRead, @function
krnDefaultRead:
    movl 4(%esp), %eax
    cmpl $258, %eax
    ja krnDefaultReadC
    call krn_pc_thunk_cx
    addl $_GLOBAL_OFFSET_TABLE_, %ecx
    movl krn_direct_files@GOTOFF(%ecx,%eax,4), %eax
    movl (%eax), %ecx
    cmpl 4(%eax), %ecx
    jae krnDefaultReadC
    cmpl $1, 12(%esp)
    jne krnDefaultReadC
    incl 16(%eax)
    movzbl 29(%eax,%ecx), %edx
    incl %ecx
    movl %ecx, (%eax)
    movl 8(%esp), %eax
    movb %dl, (%eax)
    movl $1, %eax
    ret $16
    .size krnDefaultRead, .-krnDefaultRead

    .p2align 4
    .globl krnDefaultWrite
    .type krnDefaultWrite, @function
krnDefaultWrite:
    movl 4(%esp), %eax
    cmpl $258, %eax
    ja krnDefaultWriteC
    call krn_pc_thunk_cx
    addl $_GLOBAL_OFFSET_TABLE_, %ecx
    movl krn_direct_files@GOTOFF(%ecx,%eax,4), %eax
    movl 8(%eax), %ecx
    cmpl 12(%eax), %ecx
    jae krnDefaultWriteC
    movl 8(%esp), %edx
    cmpl $1, 12(%esp)
    jne 1f
    incl 20(%eax)
    movzbl (%edx), %edx
    movb %dl, 29(%eax,%ecx)
    incl %ecx
    movl %ecx, 8(%eax)
    movl $1, %eax
    ret $16
1:
    cmpl $2, 12(%esp)
    jne krnDefaultWriteC
    incl 20(%eax)
    movzwl (%edx), %edx
    movw %dx, 29(%eax,%ecx)
    addl $2, %ecx
    movl %ecx, 8(%eax)
    movl $2, %eax
    ret $16
    .size krnDefaultWrite, .-krnDefaultWrite
)");
#endif
