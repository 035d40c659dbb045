/*
 * Serves one input to a module that reads through file hooks, whether the bytes come from a
 * regular file, a pipe or memory. InstallInputHooks passes the InputFile's address as user data,
 * and each hook that needs the object turns that back into a pointer. Open, Seek and Read share
 * one picture of the file: a buffer, the stretch of the file it holds, and the offset where the
 * system's own file pointer stands. Seeking only changes that picture, and Read goes to the system
 * when the buffer has run out. Close ends one reading but keeps the descriptor, so a later Open
 * starts again cheaply; Release gives the descriptor back. ReadHead, ReadAll and TextPlace run the
 * same calls for the tool itself.
 */
#include "tools/io/input_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/io/host_os.h"
#include "tools/io/memory_guard.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Size of the buffer and also the threshold in Read: a request with at least this much left to
// fill bypasses the buffer.
constexpr uint32_t kBufferSize = 65536;
constexpr int32_t kInputHandle = 1;

#if defined(_WIN32)
int SysRead(int fd, void* into, uint32_t count) { return _read(fd, into, count); }
int64_t SysSeek(int fd, int64_t offset, int whence) { return _lseeki64(fd, offset, whence); }
int SysClose(int fd) { return _close(fd); }
// Two questions of the handle: _fstati64 asks five, which under Wine are
// each a call to the server.
bool RegularSize(int fd, int64_t* size) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER n;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &n))
        return false;
    *size = n.QuadPart;
    return true;
}
#else
// Tells regular files from pipes and devices. A false result sends Open down the path that takes
// the whole stream into memory, since neither a size nor seeking can be relied on there.
bool RegularSize(int fd, int64_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<int64_t>(st.st_size);
    return true;
}
// A signal can interrupt read before it delivers anything; that is no failure, so the call is made
// again.
int SysRead(int fd, void* into, uint32_t count) {
    ssize_t n;
    do {
        n = read(fd, into, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}
int64_t SysSeek(int fd, int64_t offset, int whence) { return lseek(fd, offset, whence); }
int SysClose(int fd) { return close(fd); }
#endif

// User data has 32 bits, so the InputFile must lie at an address that fits in them; the pointer
// made here is otherwise not the one InstallInputHooks was given.
InputFile* FromUserData(uint32_t userData) {
    return reinterpret_cast<InputFile*>(static_cast<uintptr_t>(userData));
}

const char kNoMemory[] = "not enough memory to read the file";

// Everything but a byte of the buffer; apart, so that the hook's fast path
// sets up no frame for the exception handling.
__attribute__((noinline)) int32_t ReadOther(InputFile* in, void* buffer, uint32_t count) {
    return HookWithoutThrow(&in->failure, kNoMemory, [&]() { return in->Read(buffer, count); });
}

extern "C" {
int32_t FLT_STDCALL InputOpen(const char* name, int32_t flags, int32_t, uint32_t userData) {
    // Read access only: the low two bits are the access mode.
    if ((flags & 3) != 0) return -1;
    InputFile* in = FromUserData(userData);
    return HookWithoutThrow(&in->failure, kNoMemory,
                            [&]() { return in->Open(name) ? kInputHandle : -1; });
}
int32_t FLT_STDCALL InputRead(int32_t handle, void* buffer, uint32_t count, uint32_t userData) {
    if (handle != kInputHandle) return -1;
    InputFile* in = FromUserData(userData);
    // The module reads a byte at a time: one of the buffer's, without the
    // general loop.
    const uint32_t pos = in->bufferPos;
    // bufferLen is already cut to the limit by Place and Read, so this path needs no limit check.
    // For input in memory the buffer is empty, and the byte comes through Read.
    if (count == 1 && pos < in->bufferLen) {
        *static_cast<uint8_t*>(buffer) = in->buffer[pos];
        in->bufferPos = pos + 1;
        return 1;
    }
    return ReadOther(in, buffer, count);
}
int32_t FLT_STDCALL InputWrite(int32_t, const void*, uint32_t, uint32_t) { return -1; }
int32_t FLT_STDCALL InputSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t userData) {
    if (handle != kInputHandle) return -1;
    // Origins other than the end and 1 count from the start of the file.
    int whence = origin == FLT_SEEK_END ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    InputFile* in = FromUserData(userData);
    ++in->seeks;
    int64_t at = in->Seek(offset, whence);
    // The hook's result has 32 bits: an offset above 2147483647 cannot be told to the module and
    // comes back as -1.
    return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}
int32_t FLT_STDCALL InputClose(int32_t handle, uint32_t userData) {
    if (handle != kInputHandle) return -1;
    FromUserData(userData)->Close();
    return 0;
}
}

}  // namespace

// The shift rounds down to whole units of 1048576 bytes: 1572864 gives "1 MB".
std::string MegabytesText(uint64_t bytes) {
    return Format("%llu MB", static_cast<unsigned long long>(bytes >> 20));
}

InputFile::~InputFile() { Release(); }

bool InputFile::TakeStandardInput() {
#if defined(_WIN32)
    // In text mode the C runtime would turn CR LF into LF and take Ctrl-Z for the end, so the
    // bytes would not be those sent.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    memory.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        // Checked before the bytes are added, so memory never grows past the maximum; input of
        // exactly that size is accepted.
        if (memory.size() + n > kMaxInputBytes) {
            failure = "standard input holds more than " + MegabytesText(kMaxInputBytes);
            return false;
        }
        memory.insert(memory.end(), chunk, chunk + n);
    }
    if (std::ferror(stdin)) {
        failure = "cannot read standard input: " + ErrnoText(errno);
        return false;
    }
    inMemory = true;
    return true;
}

// Release comes first, while inMemory is still unset for a file or stream: it closes the
// descriptor and empties the buffer, so that the one-byte path in InputRead finds nothing there.
void InputFile::TakeBytes(std::vector<uint8_t> bytes) {
    Release();
    memory = std::move(bytes);
    inMemory = true;
    position = 0;
}

// Starts a reading at offset 0. Bytes in memory are simply rewound; a descriptor or a whole file
// still held is used again; only otherwise is the path opened. A second Open during a file's
// reading is refused, because both would share one position.
bool InputFile::Open(const char* name) {
    atEnd = false;
    seeks = 0;
    if (inMemory) {
        position = 0;
        return true;
    }
    if (isOpen) return false;  // one reading at a time
    if (fd >= 0 || wholeHeld) {
        // Open since an earlier reading: from the start again, out of the
        // buffer when it still holds it.
        isOpen = true;
        Place(0);
        return true;
    }
    std::string why;
    fd = OpenForReading(name, &why);
    if (fd < 0) {
        // "No such file" of a link says nothing of the link.
        std::string target = DanglingLinkTarget(name);
        failure =
            "cannot open the file: " +
            (target.empty() ? why
                            : "it is a symbolic link to " + target + ", which does not exist");
        return false;
    }
    ++opens;
    if (!buffer) buffer.reset(new uint8_t[kBufferSize]);
    // The buffer's old contents belong to no offset of this descriptor, which starts at 0; heldLen
    // of 0 keeps Place from matching them.
    bufferPos = bufferLen = heldLen = 0;
    position = heldAt = sysPosition = 0;
    if (RegularSize(fd, &fileSize)) {
        isOpen = true;
        return true;
    }
    // A pipe or FIFO gives its bytes once: all of them into memory now,
    // and every later open reads them from there.
    std::vector<uint8_t> bytes;
    for (;;) {
        int n = SysRead(fd, buffer.get(), kBufferSize);
        if (n < 0) {
            failure = "cannot read the file: " + ErrnoText(errno);
            Release();
            return false;
        }
        if (n == 0) break;
        bytesRead += static_cast<uint64_t>(n);
        if (bytes.size() + static_cast<size_t>(n) > kMaxInputBytes) {
            failure = "the stream holds more than " + MegabytesText(kMaxInputBytes);
            Release();
            return false;
        }
        bytes.insert(bytes.end(), buffer.get(), buffer.get() + n);
    }
    // This also closes the descriptor, through Release. From here on the stream behaves like any
    // input in memory and can be sought and reopened.
    TakeBytes(std::move(bytes));
    fromStream = true;
    return true;
}

// How many of the held bytes lie below the limit. With 65536 bytes held from offset 65536 and a
// limit of 70000, that is 4464.
uint32_t InputFile::Readable() const {
    if (limit <= heldAt) return 0;
    return limit - heldAt < heldLen ? static_cast<uint32_t>(limit - heldAt) : heldLen;
}

// Makes `at` the next offset to be read. While bufferLen is not 0, position is the file offset of
// the buffer's first byte, not of the next one. An offset just behind the readable bytes still
// matches: bufferPos then equals bufferLen, and Read goes on at position + bufferLen, which is
// `at`.
void InputFile::Place(uint64_t at) {
    if (heldLen > 0 && at >= heldAt && at - heldAt <= Readable()) {
        position = heldAt;
        bufferLen = Readable();
        bufferPos = static_cast<uint32_t>(at - heldAt);
        return;
    }
    position = at;
    bufferPos = bufferLen = 0;
}

// Gives fewer bytes than asked only at the end, at the limit or when the system fails midway; 0
// means nothing is left, -1 that it failed before any byte.
int32_t InputFile::Read(void* into, uint32_t count) {
    uint8_t* out = static_cast<uint8_t*>(into);
    if (inMemory) {
        uint64_t end = memory.size() < limit ? memory.size() : limit;
        uint64_t left = position < end ? end - position : 0;
        uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
        if (n > 0) std::memcpy(out, memory.data() + position, n);
        position += n;
        atEnd = n == 0 && count > 0;
        return static_cast<int32_t>(n);
    }
    if (fd < 0 && !wholeHeld) return -1;
    // The count given back is an int32_t, where a larger one would turn negative and look like a
    // failure.
    if (count > INT32_MAX) count = INT32_MAX;
    uint32_t done = 0;
    while (done < count) {
        if (bufferPos == bufferLen) {
            // The offset after the buffer's bytes. After a direct read or a Place outside the held
            // bytes bufferLen is 0, and it is position itself.
            const uint64_t next = position + bufferLen;
            // The size at the open tells the end without a read that finds
            // it, and the bytes held stay for the next reading.
            const uint64_t end = limit < static_cast<uint64_t>(fileSize) ? limit : fileSize;
            // With wholeHeld and no descriptor the loop always stops here: the buffer has every
            // byte below `end`, so the system calls below are not reached with fd at -1.
            if (next >= end) break;
            // What is left of a large read goes straight to the caller, not
            // through the buffer.
            const bool direct = count - done >= kBufferSize;
            const uint64_t most = direct ? count - done : kBufferSize;
            // Never asks past `end`: in a file of 100000 bytes, a small read at offset 65536
            // fetches the remaining 34464 into the buffer.
            const uint32_t want = static_cast<uint32_t>(end - next < most ? end - next : most);
            // Reading straight on needs no seek, since sysPosition follows each read.
            if (sysPosition != next) {
                if (SysSeek(fd, static_cast<int64_t>(next), SEEK_SET) < 0) {
                    failure = "cannot read the file: " + ErrnoText(errno);
                    // Bytes already copied are handed over first; a caller that reads on meets the
                    // failure at its next call if it persists.
                    return done > 0 ? static_cast<int32_t>(done) : -1;
                }
                sysPosition = next;
            }
            int n = SysRead(fd, direct ? out + done : buffer.get(), want);
            if (n < 0) {
                failure = "cannot read the file: " + ErrnoText(errno);
                return done > 0 ? static_cast<int32_t>(done) : -1;
            }
            if (n == 0) break;  // cut since the open
            sysPosition += static_cast<uint64_t>(n);
            bytesRead += static_cast<uint64_t>(n);
            if (direct) {
                // The buffer keeps what it held; the reading is past it.
                position = next + static_cast<uint64_t>(n);
                bufferPos = bufferLen = 0;
                done += static_cast<uint32_t>(n);
                continue;
            }
            heldAt = position = next;
            heldLen = bufferLen = static_cast<uint32_t>(n);
            bufferPos = 0;
        }
        uint32_t n = bufferLen - bufferPos;
        if (n > count - done) n = count - done;
        std::memcpy(out + done, buffer.get() + bufferPos, n);
        bufferPos += n;
        done += n;
    }
    // Set only by a read that wanted bytes and got none, not by one that merely came up short.
    atEnd = done == 0 && count > 0;
    return static_cast<int32_t>(done);
}

// The end is that of the whole input, whatever the limit. An offset past it is accepted, and the
// next Read gives 0; one before the start is refused.
int64_t InputFile::Seek(int64_t offset, int whence) {
    if (inMemory) {
        int64_t base = whence == SEEK_END   ? static_cast<int64_t>(memory.size())
                       : whence == SEEK_CUR ? static_cast<int64_t>(position)
                                            : 0;
        if (base + offset < 0) return -1;
        position = static_cast<uint64_t>(base + offset);
        atEnd = false;
        return base + offset;
    }
    if (fd < 0 && !wholeHeld) return -1;
    atEnd = false;
    // No system call: the next read that needs the file goes there.
    const int64_t base = whence == SEEK_END   ? fileSize
                         : whence == SEEK_CUR ? static_cast<int64_t>(Consumed())
                                              : 0;
    if (base + offset < 0) return -1;
    Place(static_cast<uint64_t>(base + offset));
    return base + offset;
}

// Consumed depends on the buffer fields, so closedAt is taken here, before Release can clear them.
void InputFile::Close() {
    if (isOpen || inMemory) closedAt = Consumed();
    isOpen = false;
}

// wholeHeld is decided only while a descriptor is open, so a second Release leaves the first one's
// answer alone. A file of 5000 bytes read from its start fits the buffer in one go and stays held;
// one whose bytes went straight to the caller does not.
void InputFile::Release() {
    Close();
    // A small file read whole stays readable without the system: reading
    // it again (its None lines) opens it no more.
    if (fd >= 0)
        wholeHeld =
            !inMemory && fileSize > 0 && heldAt == 0 && heldLen == static_cast<uint64_t>(fileSize);
    if (fd >= 0) SysClose(fd);
    fd = -1;
    if (!wholeHeld) bufferPos = bufferLen = heldLen = 0;
}

// The offset is noted under the old limit, then placed again under the new one. Place recuts
// bufferLen, without which InputRead would hand out buffered bytes beyond a lowered limit.
void InputFile::SetLimit(uint64_t at) {
    const uint64_t here = Consumed();
    limit = at;
    if (!inMemory) Place(here);
}

// Ends with Close, not Release, so the reading that usually follows can start from the bytes
// already in the buffer.
bool ReadHead(InputFile* in, size_t count, std::vector<uint8_t>* bytes, std::string* error) {
    if (!in->Open(in->path.c_str())) {
        *error = in->failure;
        return false;
    }
    bytes->resize(count);
    int32_t n = in->Read(bytes->data(), static_cast<uint32_t>(count));
    in->Close();
    if (n < 0) {
        *error = in->failure;
        return false;
    }
    bytes->resize(static_cast<size_t>(n));
    return true;
}

bool ReadAll(InputFile* in, uint64_t limit, std::vector<uint8_t>* bytes, std::string* error) {
    if (in->inMemory) {
        *bytes = in->memory;
        return true;
    }
    if (!in->Open(in->path.c_str())) {
        *error = in->failure;
        return false;
    }
    if (in->inMemory) {  // a stream, read at its open
        in->Close();
        *bytes = in->memory;
        return true;
    }
    // Its size at the open is all that Read gives: read straight into room
    // of that size.
    const uint64_t size = static_cast<uint64_t>(in->fileSize);
    // Compared before any room is made, so an oversized file costs no memory.
    if (size > limit) {
        in->Release();
        *error = "the file is larger than " + MegabytesText(limit);
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    size_t done = 0;
    int32_t n = 0;
    while (done < size &&
           (n = in->Read(bytes->data() + done, static_cast<uint32_t>(size - done))) > 0)
        done += static_cast<size_t>(n);
    // All of it is here now.
    in->Release();
    // Read reports a failure after some bytes as a short count; the loop then asks again, and n
    // holds the result of that last call.
    if (n < 0) {
        *error = in->failure;
        return false;
    }
    bytes->resize(done);  // cut since the open
    return true;
}

bool TextPlace(InputFile* in, uint64_t offset, uint64_t* line, uint64_t* column) {
    *line = 1;
    *column = 1;
    const uint64_t keepLimit = in->limit;
    // The offset may lie beyond the limit in force, so it is lifted for the count and put back on
    // each way out.
    in->SetLimit(UINT64_MAX);
    if (!in->Open(in->path.c_str())) {
        in->SetLimit(keepLimit);
        return false;
    }
    uint8_t chunk[65536];
    uint64_t at = 0;
    bool ok = true;
    while (at < offset) {
        uint64_t want = offset - at < sizeof chunk ? offset - at : sizeof chunk;
        int32_t n = in->Read(chunk, static_cast<uint32_t>(want));
        if (n <= 0) {
            // An input that ends before the offset is no failure: the place given is then that of
            // its end.
            ok = n == 0;
            break;
        }
        for (int32_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                ++*line;
                *column = 1;
            } else {
                ++*column;
            }
        }
        at += static_cast<uint64_t>(n);
    }
    in->Close();
    in->SetLimit(keepLimit);
    return ok;
}

// The hooks keep only the address, so the InputFile must stay where it is, and alive, as long as
// the module may call them.
void InstallInputHooks(InputFile* in, ThreadSettings* settings) {
    uint32_t userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(in));
    KrnInstallHooks(settings, KrnHooksWithUserData(InputOpen, InputRead, InputWrite, InputSeek,
                                                   InputClose, userData));
}
