/*
 * Collects the bytes that the module's I/O hooks deliver in a temporary file and moves it over the
 * target on Commit(). InstallOutputHooks passes the object's address as user data, and the open,
 * write and seek hooks turn it back into the object. Once set, `failed` is not cleared, so one
 * failed write makes a later Commit() return false.
 */
#include "tools/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tools/host_os.h"

namespace {

// Shared by all threads; the atomic step gives two objects made at the same moment different
// numbers, and so different temporary names.
std::atomic<uint32_t> tempSequence{0};

// The module is handed the object's address as user data for every hook.
OutputFile* FromUserData(uint32_t userData) {
    return reinterpret_cast<OutputFile*>(static_cast<uintptr_t>(userData));
}

constexpr int32_t kOutputHandle = 1;

extern "C" {
int32_t FLT_STDCALL OutputOpen(const char*, int32_t, int32_t, uint32_t userData) {
    OutputFile* out = FromUserData(userData);
    // One object holds one file: a second open while it is in use would lose the first FILE
    // pointer, so it is refused.
    if (out->file != nullptr || !out->Open()) return -1;
    return kOutputHandle;
}
int32_t FLT_STDCALL OutputRead(int32_t, void*, uint32_t, uint32_t) {
    return 0;  // the output is write-only
}
int32_t FLT_STDCALL OutputWrite(int32_t handle, const void* data, uint32_t count,
                                uint32_t userData) {
    OutputFile* out = FromUserData(userData);
    if (handle != kOutputHandle || out->file == nullptr) return -1;
    return out->Write(data, count) ? static_cast<int32_t>(count) : -1;
}
int32_t FLT_STDCALL OutputSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t userData) {
    OutputFile* out = FromUserData(userData);
    if (handle != kOutputHandle || out->file == nullptr) return -1;
    // An origin that is neither FLT_SEEK_END nor 1 counts from the start of the file.
    int whence = origin == FLT_SEEK_END ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    if (std::fseek(out->file, offset, whence) != 0) return -1;
    return static_cast<int32_t>(std::ftell(out->file));
}
int32_t FLT_STDCALL OutputClose(int32_t, uint32_t) {
    // The file stays open until Commit(), which checks that the final
    // flush succeeded; a close from the module only ends its use.
    return 0;
}
}

}  // namespace

OutputFile::OutputFile(const std::string& targetPath) : target(targetPath) {
    char suffix[64];
    // For target a.png, process 1234 and sequence 0 the name is .a.png.1234-0.part.
    std::snprintf(suffix, sizeof suffix, ".%u-%u.part", static_cast<unsigned>(ProcessId()),
                  static_cast<unsigned>(tempSequence.fetch_add(1)));
    tempPath = JoinPath(DirName(target), "." + BaseName(target) + suffix);
}

OutputFile::~OutputFile() {
    // Closed before removal, because Windows does not delete a file that fopen still holds open.
    if (file != nullptr) std::fclose(file);
    if (!committed) RemoveFile(tempPath);
}

bool OutputFile::Open() {
    file = std::fopen(tempPath.c_str(), "wb");
    if (file == nullptr) {
        failed = true;
        failure = std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (file == nullptr) return false;
    // A short count is not the only sign: a failed write of buffered bytes
    // may only show in the error flag.
    if (size != 0 && (std::fwrite(data, 1, size, file) != size || std::ferror(file))) {
        if (!failed) failure = std::strerror(errno);
        failed = true;
        return false;
    }
    // Counts bytes passed in, so data rewritten after a seek counts twice.
    bytesWritten += size;
    return true;
}

bool OutputFile::Commit() {
    if (file == nullptr) {
        if (!failed) failure = "nothing was written";
        failed = true;
        return false;
    }
    int flushed = std::fflush(file);
    if (std::ferror(file)) flushed = -1;
    // Saved before fclose, which may change errno and hide why the flush failed.
    int err = errno;
    int closed = std::fclose(file);
    if (closed != 0) err = errno;
    // fclose ends the stream even when it fails, so the destructor must not close it again.
    file = nullptr;
    if (flushed != 0 || closed != 0) {
        if (!failed) failure = std::strerror(err);
        failed = true;
    }
    if (failed) return false;
    std::string why;
    if (!MoveOverFile(tempPath, target, &why)) {
        failed = true;
        failure = why;
        return false;
    }
    committed = true;
    return true;
}

void InstallOutputHooks(OutputFile* out, ThreadSettings* settings) {
    uint32_t userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out));
    KrnInstallHooks(settings, KrnHooksWithUserData(OutputOpen, OutputRead, OutputWrite,
                                                   OutputSeek, OutputClose, userData));
}
