// In-memory files with their own five hooks, for tests and fuzzers: named
// files, per-handle positions, counters and fault injection.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "kernel/kernel_internal.h"

namespace {

// The bytes of one file, held by the name table and by each handle opened on it, so a file whose
// name has been given new contents lives on until its last handle goes.
struct MemFile {
    std::vector<uint8_t> data;
};

// The state of one open. The position may lie past the end of the data after a seek: a read there
// gives 0 bytes, and a write fills the gap with zeros.
struct MemHandle {
    std::shared_ptr<MemFile> file;
    uint32_t position;
    bool writable;
    // Calls of the read and write hooks on this handle and their bytes.
    std::atomic<uint32_t> reads{0}, writes{0};
    std::atomic<uint64_t> bytesRead{0}, bytesWritten{0};
};

// An open with both of these low bits clear gives a read-only handle; either bit makes it
// writable.
constexpr int32_t kAccessMask = 0x0003;
constexpr int32_t kCreate = 0x0100;
constexpr int32_t kTruncate = 0x0200;

}  // namespace

struct KrnMemFs {
    std::mutex lock;  // guards files and the counters of closed handles
    std::map<std::string, std::shared_ptr<MemFile>> files;
    KrnHandleTable<MemHandle> handles{1000};
    std::atomic<bool> failOpen{false};
    // Byte number whose read fails, -1 for none, and the bytes read since
    // it was set (counted only while it is set).
    std::atomic<int64_t> failReadAt{-1};
    std::atomic<int64_t> bytesSinceFailSet{0};
    // These count calls of the hooks, refused ones included, since each hook adds to them before
    // it checks its arguments.
    std::atomic<uint32_t> opens{0}, seeks{0}, closes{0};
    // Totals taken over from handles as they are removed; without them, deleting a handle would
    // lose its counts.
    uint32_t closedReads = 0, closedWrites = 0;
    uint64_t closedBytesRead = 0, closedBytesWritten = 0;
};

namespace {

// The hooks get one 32-bit word, so the address of the file system travels in it and has to fit.
KrnMemFs* Fs(uint32_t userData) {
    return reinterpret_cast<KrnMemFs*>(static_cast<uintptr_t>(userData));
}

// Gives the new handle its share of the file. A negative id means that the table did not take the
// handle, which is then freed here, and the caller passes the id on as its own failure.
int32_t InsertHandle(KrnMemFs* fs, std::shared_ptr<MemFile> file, bool writable) {
    MemHandle* handle = new MemHandle;
    handle->file = std::move(file);
    handle->position = 0;
    handle->writable = writable;
    int32_t id = fs->handles.Insert(handle);
    if (id < 0) delete handle;
    return id;
}

// Takes the handle out of the table first, then adds its counts to the totals under the lock, and
// deletes it last. An id the table does not know is ignored.
void RemoveHandle(KrnMemFs* fs, int32_t id, bool counted) {
    MemHandle* handle = fs->handles.Remove(id);
    if (handle == nullptr) return;
    if (counted) {
        std::lock_guard<std::mutex> guard(fs->lock);
        fs->closedReads += handle->reads.load();
        fs->closedWrites += handle->writes.load();
        fs->closedBytesRead += handle->bytesRead.load();
        fs->closedBytesWritten += handle->bytesWritten.load();
    }
    delete handle;
}

int32_t FLT_STDCALL MemOpen(const char* fileName, int32_t flags, int32_t /*mode*/,
                            uint32_t userData) {
    KrnMemFs* fs = Fs(userData);
    fs->opens.fetch_add(1);
    if (fs->failOpen.load() || fileName == nullptr) return -1;
    std::shared_ptr<MemFile> file;
    {
        std::lock_guard<std::mutex> guard(fs->lock);
        auto found = fs->files.find(fileName);
        // With kCreate, an existing file is kept only if neither an access bit nor kTruncate is
        // set: flags 0x0100 open it as it is, 0x0101 replace it by an empty one. Without kCreate
        // nothing is made or emptied, and a missing name gives -1.
        if ((flags & kCreate) != 0 &&
            (found == fs->files.end() || (flags & kAccessMask) != 0 || (flags & kTruncate))) {
            // Created or emptied: a fresh file, so that handles still
            // reading the old contents keep them.
            file = std::make_shared<MemFile>();
            fs->files[fileName] = file;
        } else if (found != fs->files.end()) {
            file = found->second;
        } else {
            return -1;
        }
    }
    return InsertHandle(fs, std::move(file), (flags & kAccessMask) != 0);
}

int32_t FLT_STDCALL MemRead(int32_t id, void* buffer, uint32_t count, uint32_t userData) {
    KrnMemFs* fs = Fs(userData);
    MemHandle* handle = fs->handles.Get(id);
    if (handle == nullptr) return -1;
    KrnBump(handle->reads);
    const std::vector<uint8_t>& data = handle->file->data;
    uint32_t size = static_cast<uint32_t>(data.size());
    // The test keeps the subtraction from wrapping when the position is past the end. With 10
    // bytes, position 8 and count 4, n is 2.
    uint32_t n = handle->position < size ? size - handle->position : 0;
    if (count < n) n = count;
    int64_t failAt = fs->failReadAt.load(std::memory_order_relaxed);
    if (failAt >= 0 && n > 0) {
        // The count runs over all handles and grows by the full n even when the read is then cut.
        // With failAt 100 and 96 bytes counted, a read of 8 gives 4; the next one starts at 104
        // and gives 0. The fault thus shows as a short read, not as -1.
        int64_t first = fs->bytesSinceFailSet.fetch_add(n);
        if (failAt < first + n) n = failAt > first ? static_cast<uint32_t>(failAt - first) : 0;
    }
    // An empty vector may have a null data pointer, which memcpy must not get even for 0 bytes.
    if (n > 0) std::memcpy(buffer, data.data() + handle->position, n);
    handle->position += n;
    KrnBump64(handle->bytesRead, n);
    return static_cast<int32_t>(n);
}

int32_t FLT_STDCALL MemWrite(int32_t id, const void* source, uint32_t count, uint32_t userData) {
    MemHandle* handle = Fs(userData)->handles.Get(id);
    if (handle == nullptr || !handle->writable) return -1;
    KrnBump(handle->writes);
    std::vector<uint8_t>& data = handle->file->data;
    // Summed in 64 bits so that a large count cannot wrap round. The limit keeps every position
    // and returned count within int32_t.
    uint64_t end = static_cast<uint64_t>(handle->position) + count;
    if (end > 0x7FFFFFFFu) return -1;
    // Growth fills with zeros: 2 bytes written at position 10 of a 4-byte file make it 12 bytes
    // long, with bytes 4 to 9 zero.
    if (end > data.size()) data.resize(static_cast<size_t>(end));
    if (count > 0) std::memcpy(data.data() + handle->position, source, count);
    handle->position = static_cast<uint32_t>(end);
    KrnBump64(handle->bytesWritten, count);
    return static_cast<int32_t>(count);
}

int32_t FLT_STDCALL MemSeek(int32_t id, int32_t offset, int32_t origin, uint32_t userData) {
    KrnMemFs* fs = Fs(userData);
    fs->seeks.fetch_add(1);
    MemHandle* handle = fs->handles.Get(id);
    if (handle == nullptr) return -1;
    // An unknown origin gives -1, which no valid base can be. From the end of a 100-byte file,
    // offset -10 leads to 90.
    int64_t base = origin == 0   ? 0
                   : origin == 1 ? handle->position
                   : origin == 2 ? static_cast<int64_t>(handle->file->data.size())
                                 : -1;
    if (base < 0) return -1;
    int64_t target = base + offset;
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    handle->position = static_cast<uint32_t>(target);
    return static_cast<int32_t>(target);
}

int32_t FLT_STDCALL MemClose(int32_t id, uint32_t userData) {
    KrnMemFs* fs = Fs(userData);
    fs->closes.fetch_add(1);
    // RemoveHandle does not report an unknown id, so it is looked up here first.
    if (fs->handles.Get(id) == nullptr) return -1;
    RemoveHandle(fs, id, true);
    return 0;
}

}  // namespace

KRN_API KrnMemFs* KrnMemFsCreate() { return new KrnMemFs; }

// Handles still open are freed here too. Settings that had the hooks installed keep the address of
// fs, so they must not be used for file work afterwards.
KRN_API void KrnMemFsDestroy(KrnMemFs* fs) {
    if (fs == nullptr) return;
    fs->handles.ForEach([](MemHandle* handle) { delete handle; });
    delete fs;
}

// Replaces the file of that name, if there is one; handles already open keep reading the old
// contents. With size 0, data may be null.
KRN_API void KrnMemFsPut(KrnMemFs* fs, const char* name, const void* data, uint32_t size) {
    auto file = std::make_shared<MemFile>();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (size > 0) file->data.assign(bytes, bytes + size);
    std::lock_guard<std::mutex> guard(fs->lock);
    fs->files[name] = std::move(file);
}

// The pointer handed out is borrowed: a write that grows the file, or a replacement once no handle
// holds the old contents, makes it invalid.
KRN_API bool KrnMemFsGet(KrnMemFs* fs, const char* name, const uint8_t** data, uint32_t* size) {
    std::lock_guard<std::mutex> guard(fs->lock);
    auto found = fs->files.find(name);
    if (found == fs->files.end()) return false;
    if (data != nullptr) *data = found->second->data.data();
    if (size != nullptr) *size = static_cast<uint32_t>(found->second->data.size());
    return true;
}

KRN_API void KrnMemFsInstall(KrnMemFs* fs, ThreadSettings* settings) {
    uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fs));
    KrnInstallHooks(settings,
                    KrnHooksWithUserData(MemOpen, MemRead, MemWrite, MemSeek, MemClose, word));
}

// Byte k is counted from this call on, not from the start of a file. The count is cleared before
// the new mark is set, so that the mark does not meet the old count.
KRN_API void KrnMemFsFailReadAt(KrnMemFs* fs, int64_t k) {
    fs->bytesSinceFailSet.store(0);
    fs->failReadAt.store(k < 0 ? -1 : k);
}

KRN_API void KrnMemFsFailOpen(KrnMemFs* fs, bool fail) { fs->failOpen.store(fail); }

KRN_API void KrnMemFsGetCounters(KrnMemFs* fs, KrnMemFsCounters* counters) {
    KrnMemFsCounters c = {};
    c.opens = fs->opens.load();
    c.seeks = fs->seeks.load();
    c.closes = fs->closes.load();
    {
        std::lock_guard<std::mutex> guard(fs->lock);
        c.reads = fs->closedReads;
        c.writes = fs->closedWrites;
        c.bytesRead = fs->closedBytesRead;
        c.bytesWritten = fs->closedBytesWritten;
    }
    // Handles still open have their counts only in themselves, so they are added to the totals of
    // the closed ones.
    fs->handles.ForEach([&](MemHandle* handle) {
        c.reads += handle->reads.load(std::memory_order_relaxed);
        c.writes += handle->writes.load(std::memory_order_relaxed);
        c.bytesRead += handle->bytesRead.load(std::memory_order_relaxed);
        c.bytesWritten += handle->bytesWritten.load(std::memory_order_relaxed);
    });
    *counters = c;
}

KRN_API int32_t KrnMemFsOpenHandles(KrnMemFs* fs) { return fs->handles.Count(); }

// Opens an existing file read-only without going through the open hook: the open counter and
// failOpen play no part.
KRN_API int32_t KrnMemFsOpenHandle(KrnMemFs* fs, const char* name) {
    std::shared_ptr<MemFile> file;
    {
        std::lock_guard<std::mutex> guard(fs->lock);
        auto found = fs->files.find(name);
        if (found == fs->files.end()) return -1;
        file = found->second;
    }
    return InsertHandle(fs, std::move(file), false);
}

// Adds the handle's reads and bytes to the totals, but leaves the closes counter alone, which
// belongs to the hook.
KRN_API void KrnMemFsCloseHandle(KrnMemFs* fs, int32_t handle) { RemoveHandle(fs, handle, true); }
