// KrnLoadFile and KrnLoadMemory: the file's bytes read once, then the
// module's probe and load over those bytes through the kernel's own
// in-memory hooks, so that nothing can change between the two; the bitmap
// made of the probed shape and checked against it; the text beside the
// pixels read with the module's code (xpm_meta.cpp).
//
// Memory: the input's bytes (KrnLoadFile; KrnLoadMemory reads the host's),
// held until the call returns, plus the bitmap, plus one block for the
// name and the extensions (their text, a record per extension and a
// pointer per line), which the image keeps.
#include <cstdlib>
#include <cstring>

#include "kernel/kernel.h"
#include "kernel/kernel_internal.h"
#include "kernel/xpm_meta.h"

namespace {

// The probe reads handle 1, which the kernel opens itself; the loader's
// open gets handle 2. Each has its own position.
constexpr int32_t kProbeHandle = 1;
constexpr int32_t kLoadHandle = 2;

// One handle's place in the bytes. fastEnd is the size while it is open
// and 0 once closed, so that the read of a byte tests one bound.
struct MemoryCursor {
    uint32_t position;
    uint32_t fastEnd;
    bool open;
    bool endMet;  // its last read found the end
};

struct MemoryInput {
    const uint8_t* data;
    uint32_t size;
    MemoryCursor cursors[2];
    // The loader's handle when the loader closed it.
    bool loadClosed;
    uint32_t closedAt;
    bool endAtClose;
};

void OpenCursor(MemoryInput* in, int32_t slot) { in->cursors[slot] = {0, in->size, true, false}; }

MemoryInput* InputOf(uint32_t userData) {
    return reinterpret_cast<MemoryInput*>(static_cast<uintptr_t>(userData));
}

// 0 or 1 for an open handle, else -1.
int32_t SlotOf(const MemoryInput* in, int32_t handle) {
    const int32_t slot = handle - kProbeHandle;
    return slot >= 0 && slot < 2 && in->cursors[slot].open ? slot : -1;
}

int32_t FLT_STDCALL MemoryOpen(const char* /*fileName*/, int32_t flags, int32_t /*mode*/,
                               uint32_t userData) {
    MemoryInput* in = InputOf(userData);
    // Reading only, and one load at a time.
    const int32_t slot = kLoadHandle - kProbeHandle;
    if (flags != FLT_OPEN_READ || in->cursors[slot].open) return -1;
    OpenCursor(in, slot);
    return kLoadHandle;
}

// Every read but the loader's byte at a time inside the bytes.
__attribute__((noinline)) int32_t ReadOther(MemoryInput* in, int32_t handle, void* buffer,
                                            uint32_t count) {
    const int32_t slot = SlotOf(in, handle);
    if (slot < 0) return -1;
    MemoryCursor& cursor = in->cursors[slot];
    const uint32_t at = cursor.position;
    const uint32_t left = at < in->size ? in->size - at : 0;
    uint32_t n = count < left ? count : left;
    if (n > INT32_MAX) n = INT32_MAX;
    if (n > 0) std::memcpy(buffer, in->data + at, n);
    cursor.position = at + n;
    cursor.endMet = n == 0 && count > 0;
    return static_cast<int32_t>(n);
}

int32_t FLT_STDCALL MemoryRead(int32_t handle, void* buffer, uint32_t count, uint32_t userData) {
    MemoryInput* in = InputOf(userData);
    const uint32_t slot = static_cast<uint32_t>(handle - kProbeHandle);
    if (__builtin_expect(slot < 2, 1)) {
        MemoryCursor& cursor = in->cursors[slot];
        const uint32_t at = cursor.position;
        if (__builtin_expect(at < cursor.fastEnd && count == 1, 1)) {
            *static_cast<uint8_t*>(buffer) = in->data[at];
            cursor.position = at + 1;
            return 1;
        }
    }
    return ReadOther(in, handle, buffer, count);
}

int32_t FLT_STDCALL MemoryWrite(int32_t, const void*, uint32_t, uint32_t) { return -1; }

int32_t FLT_STDCALL MemorySeek(int32_t handle, int32_t offset, int32_t origin, uint32_t userData) {
    MemoryInput* in = InputOf(userData);
    const int32_t slot = SlotOf(in, handle);
    if (slot < 0) return -1;
    int64_t base;
    if (origin == FLT_SEEK_SET)
        base = 0;
    else if (origin == 1)  // from the current position
        base = in->cursors[slot].position;
    else if (origin == FLT_SEEK_END)
        base = in->size;
    else
        return -1;
    const int64_t at = base + offset;
    if (at < 0 || at > INT32_MAX) return -1;
    in->cursors[slot].position = static_cast<uint32_t>(at);
    in->cursors[slot].endMet = false;
    return static_cast<int32_t>(at);
}

int32_t FLT_STDCALL MemoryClose(int32_t handle, uint32_t userData) {
    MemoryInput* in = InputOf(userData);
    const int32_t slot = SlotOf(in, handle);
    if (slot < 0) return -1;
    MemoryCursor& cursor = in->cursors[slot];
    cursor.open = false;
    cursor.fastEnd = 0;
    if (handle == kLoadHandle) {
        in->loadClosed = true;
        in->closedAt = cursor.position;
        in->endAtClose = cursor.endMet;
    }
    return 0;
}

// The host's options with their zeros made the defaults; false for a
// record of another size than this kernel knows or with flags it lacks.
bool TakeOptions(const KrnXpmLoadOptions* given, KrnXpmLoadOptions* options) {
    KrnXpmLoadDefaults(options);
    if (given == nullptr) return true;
    if (given->structSize < sizeof(KrnXpmLoadOptions) || given->flags != 0) return false;
    *options = *given;
    options->structSize = sizeof(KrnXpmLoadOptions);
    if (options->maxInputBytes == 0) options->maxInputBytes = KRN_XPM_DEFAULT_MAX_INPUT;
    if (options->rowOrder == 0) options->rowOrder = 1;
    return true;
}

// The host's block (or the defaults) with the hooks over `in`.
ThreadSettings ModuleSettings(const ThreadSettings* host, MemoryInput* in) {
    ThreadSettings settings;
    if (host != nullptr)
        settings = *host;
    else
        KrnInitSettings(&settings);
    const KrnFileHooks hooks =
        KrnHooksWithUserData(MemoryOpen, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(in)));
    KrnInstallHooks(&settings, &hooks);
    return settings;
}

}  // namespace

// The module keeps the hooks of its last call for the thread; they would
// name what the kernel put in front of them after it is gone. A probe of
// no file (handle 0, which the module refuses before it reads) hands it
// the host's block again.
void GiveBackHooks(const KrnFilter* filter, const ThreadSettings* host) {
    ThreadSettings settings;
    if (host != nullptr)
        settings = *host;
    else
        KrnInitSettings(&settings);
    FileInfoRecord info = {};
    InfoRequest request;
    KrnBuildInfoRequest(&request, 0, &info, &settings);
    filter->info(&request);
}

namespace {

struct RowCheck {
    int32_t next;  // the row that must come next: rows come in order, each once
    bool refused;  // a row out of order, or one the bitmap could not take
};

int32_t FLT_STDCALL CheckedPutRow(uint32_t context, BitmapRecord* bitmap, const uint8_t* row,
                                  int32_t flags, int32_t rowNumber, int32_t rowCount,
                                  uint32_t hostParam1) {
    RowCheck* check = reinterpret_cast<RowCheck*>(static_cast<uintptr_t>(context));
    if (rowNumber != check->next || rowCount < 1) {
        check->refused = true;
        return 0;
    }
    // The kernel's own putRow refuses a row beyond the bitmap or of another
    // length than its rows.
    const int32_t stored = KrnPutRow(0, bitmap, row, flags, rowNumber, rowCount, hostParam1);
    if (stored != 1) {
        check->refused = true;
        return stored;
    }
    check->next += rowCount;
    return 1;
}

// The probe and the load of `in`, named `fileName` to the module.
int32_t LoadBytes(const KrnFilter* filter, MemoryInput* in, const char* fileName,
                  const KrnXpmLoadOptions& options, KrnXpmImage* image) {
    ThreadSettings settings = ModuleSettings(options.settings, in);

    FileInfoRecord info = {};
    InfoRequest probe;
    KrnBuildInfoRequest(&probe, kProbeHandle, &info, &settings);
    OpenCursor(in, 0);
    const int32_t probed = filter->info(&probe);
    in->cursors[0] = {};
    if (probed != FLT_SUCCESS) return probed;
    // A probe that passed a shape no bitmap of the kernel's can take.
    if (info.width < 1 || info.width > FLT_MAX_SIDE || info.height < 1 ||
        info.height > FLT_MAX_SIDE ||
        (info.bitsPerPixel != 8 && info.bitsPerPixel != 16 && info.bitsPerPixel != 24 &&
         info.bitsPerPixel != 32))
        return KRN_ERR_SHAPE;
    image->width = info.width;
    image->height = info.height;
    image->bitsPerPixel = info.bitsPerPixel;

    const int32_t meta = KrnReadXpmMeta(in->data, in->size, image);
    if (meta != FLT_SUCCESS) return meta;

    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    if (options.maxPixels != 0 && pixels > options.maxPixels) return KRN_ERR_TOO_MANY_PIXELS;
    BitmapRecord* bitmap =
        KrnBitmapCreate(static_cast<uint32_t>(info.width), info.height,
                        static_cast<uint32_t>(info.bitsPerPixel), options.rowOrder);
    if (bitmap == nullptr) return FLT_ERR_NO_MEMORY;

    RowCheck check = {0, false};
    LoadRequest request;
    KrnBuildLoadRequest(&request, fileName, bitmap, &settings);
    request.putRow = CheckedPutRow;
    request.putRowContext = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&check));
    int32_t result = filter->load(&request);

    const MemoryCursor& load = in->cursors[kLoadHandle - kProbeHandle];
    image->bytesRead = in->loadClosed ? in->closedAt : load.position;
    image->endOfInput = (in->loadClosed ? in->endAtClose : load.endMet) ? 1 : 0;
    image->rowsDelivered = check.next;
    if (result == 0 && check.refused) result = KRN_ERR_SHAPE;
    if (result == FLT_SUCCESS &&
        (check.next != info.height || KrnBitmapRowsStored(bitmap) != info.height))
        result = KRN_ERR_SHAPE;
    if (result != FLT_SUCCESS) {
        KrnBitmapDestroy(bitmap);
        return result;
    }
    image->bitmap = bitmap;
    return FLT_SUCCESS;
}

int32_t LoadInput(const KrnFilter* filter, MemoryInput* in, const char* fileName,
                  const KrnXpmLoadOptions& options, KrnXpmImage* image) {
    const int32_t result = LoadBytes(filter, in, fileName, options, image);
    GiveBackHooks(filter, options.settings);
    return result;
}

// Owns the bytes read from a file.
struct Bytes {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    ~Bytes() { std::free(data); }
};

// Grows `bytes` to hold `capacity` bytes; false without memory.
bool Reserve(Bytes* bytes, uint32_t* capacity, uint32_t wanted) {
    void* grown = std::realloc(bytes->data, wanted == 0 ? 1 : wanted);
    if (grown == nullptr) return false;
    bytes->data = static_cast<uint8_t*>(grown);
    *capacity = wanted;
    return true;
}

// The whole file through the hooks of `settings`, at most `maxBytes` of it;
// *seen is its size as far as it is known (refused larger files too).
int32_t ReadWholeFile(const ThreadSettings& settings, const char* path, uint32_t maxBytes,
                      Bytes* bytes, uint32_t* seen) {
    const int32_t handle =
        settings.openHook(path, FLT_OPEN_READ, FLT_OPEN_MODE, settings.openUserData);
    if (handle == -1) return KRN_ERR_INPUT_READ;
    struct CloseAtEnd {
        const ThreadSettings& s;
        int32_t handle;
        ~CloseAtEnd() { s.closeHook(handle, s.closeUserData); }
    } closeAtEnd{settings, handle};

    // The size, where the hooks tell it, is room to read into at once; the
    // reads go on to the end whatever it said.
    uint32_t capacity = 0;
    uint32_t wanted = 64u << 10;
    const int32_t end = settings.seekHook(handle, 0, FLT_SEEK_END, settings.seekUserData);
    if (end >= 0) {
        *seen = static_cast<uint32_t>(end);
        if (static_cast<uint32_t>(end) > maxBytes) return KRN_ERR_INPUT_TOO_LARGE;
        if (settings.seekHook(handle, 0, FLT_SEEK_SET, settings.seekUserData) != 0)
            return KRN_ERR_INPUT_READ;
        // One more, so that reaching the end takes no second block.
        wanted = static_cast<uint32_t>(end) + 1;
    }
    if (!Reserve(bytes, &capacity, wanted)) return FLT_ERR_NO_MEMORY;
    constexpr uint32_t kReadMax = 1u << 20;
    for (;;) {
        if (bytes->size == capacity) {
            if (bytes->size > maxBytes) return KRN_ERR_INPUT_TOO_LARGE;
            // Up to one byte past the limit, which tells a file above it.
            const uint64_t twice = static_cast<uint64_t>(capacity) * 2;
            const uint64_t limit = static_cast<uint64_t>(maxBytes) + 1;
            const uint64_t grown = twice < limit ? twice : limit;
            if (grown > UINT32_MAX || !Reserve(bytes, &capacity, static_cast<uint32_t>(grown)))
                return FLT_ERR_NO_MEMORY;
        }
        uint32_t count = capacity - bytes->size;
        if (count > kReadMax) count = kReadMax;
        const int32_t got =
            settings.readHook(handle, bytes->data + bytes->size, count, settings.readUserData);
        if (got < 0 || static_cast<uint32_t>(got) > count) return KRN_ERR_INPUT_READ;
        if (got == 0) break;
        bytes->size += static_cast<uint32_t>(got);
        *seen = bytes->size;
        if (bytes->size > maxBytes) return KRN_ERR_INPUT_TOO_LARGE;
    }
    *seen = bytes->size;
    return FLT_SUCCESS;
}

bool Usable(const KrnFilter* filter) {
    return filter != nullptr && filter->info != nullptr && filter->load != nullptr;
}

}  // namespace

KRN_API void KRN_CALL KrnXpmLoadDefaults(KrnXpmLoadOptions* options) {
    if (options == nullptr) return;
    std::memset(options, 0, sizeof *options);
    options->structSize = sizeof *options;
    options->maxInputBytes = KRN_XPM_DEFAULT_MAX_INPUT;
    options->rowOrder = 1;
}

KRN_API int32_t KRN_CALL KrnLoadFile(const KrnFilter* filter, const char* path,
                                     const KrnXpmLoadOptions* options, KrnXpmImage* image) {
    if (image == nullptr) return FLT_ERR_INVALID_PARAMETER;
    std::memset(image, 0, sizeof *image);
    KrnXpmLoadOptions taken;
    if (!Usable(filter) || path == nullptr || !TakeOptions(options, &taken))
        return FLT_ERR_INVALID_PARAMETER;
    ThreadSettings hooks;
    if (taken.settings != nullptr)
        hooks = *taken.settings;
    else
        KrnInitSettings(&hooks);
    Bytes bytes;
    const int32_t read =
        ReadWholeFile(hooks, path, taken.maxInputBytes, &bytes, &image->inputBytes);
    if (read != FLT_SUCCESS) return read;
    MemoryInput in = {};
    in.data = bytes.data;
    in.size = bytes.size;
    return LoadInput(filter, &in, path, taken, image);
}

KRN_API int32_t KRN_CALL KrnLoadMemory(const KrnFilter* filter, const void* data, uint32_t size,
                                       const char* name, const KrnXpmLoadOptions* options,
                                       KrnXpmImage* image) {
    if (image == nullptr) return FLT_ERR_INVALID_PARAMETER;
    std::memset(image, 0, sizeof *image);
    KrnXpmLoadOptions taken;
    if (!Usable(filter) || (data == nullptr && size != 0) || !TakeOptions(options, &taken))
        return FLT_ERR_INVALID_PARAMETER;
    image->inputBytes = size;
    if (size > taken.maxInputBytes) return KRN_ERR_INPUT_TOO_LARGE;
    MemoryInput in = {};
    in.data = static_cast<const uint8_t*>(data);
    in.size = size;
    return LoadInput(filter, &in, name != nullptr ? name : "memory.xpm", taken, image);
}

KRN_API void KRN_CALL KrnXpmImageFree(KrnXpmImage* image) {
    if (image == nullptr) return;
    if (image->bitmap != nullptr) KrnBitmapDestroy(image->bitmap);
    KrnXpmMetaFree(image);
    std::memset(image, 0, sizeof *image);
}
