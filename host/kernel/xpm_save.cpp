// The portable saves of the host API: through the request's own hooks
// (KrnSaveXpm) and into memory (KrnSaveMemory); KrnSaveFileWith, in
// save_file.cpp, takes the same route through its checked hooks.
#include "kernel/xpm_save.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/array_name.h"
#include "kernel/deep_writer.h"
#include "kernel/kernel_internal.h"
#include "kernel/portable_text.h"

// For 8 bits the module writes through a copy of the settings that BeginPortableText has prepared,
// while 16, 24 and 32 bits are handed to WriteDeepXpm. The request's settings must not be null,
// because the 8-bit route copies them by value.
int32_t KrnSaveThrough(const KrnFilter* filter, SaveRequest* request, const PortableForm& form) {
    const uint32_t bitsPerPixel = request->bitmap->bitsPerPixel;
    if (form.moduleText ||
        (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32))
        return filter->save(request);  // the module refuses other depths itself
    if (bitsPerPixel != 8) return WriteDeepXpm(request, request->settings, form);
    ThreadSettings* const callerSettings = request->settings;
    ThreadSettings settings = *callerSettings;
    PortableTextPtr pass;
    // The request has not been touched yet, so running out of memory here can return at once with
    // nothing to put back.
    try {
        pass = BeginPortableText(form, &settings);
    } catch (...) {
        return FLT_ERR_SAVE_NO_MEMORY;
    }
    request->settings = &settings;
    const int32_t result = filter->save(request);
    request->settings = callerSettings;
    // The order counts: the caller's hooks go back while the pass still exists, and only then does
    // EndPortableText finish it.
    GiveBackHooks(filter, callerSettings);
    EndPortableText(pass.get());
    return result;
}

// Every option starts at zero except the alpha threshold. structSize is set after the memset,
// which would otherwise wipe it. A null pointer is ignored.
KRN_API void KRN_CALL KrnXpmSaveDefaults(KrnXpmSaveOptions* options) {
    if (options == nullptr) return;
    std::memset(options, 0, sizeof *options);
    options->structSize = sizeof *options;
    options->alphaThreshold = 128;
}

namespace {

// The checks both entry points share. fileName is not among them, since KrnSaveXpm demands one and
// KrnSaveMemory does without.
bool Usable(const KrnFilter* filter, const SaveRequest* request) {
    return filter != nullptr && filter->save != nullptr && request != nullptr &&
           request->bitmap != nullptr;
}

}  // namespace

KRN_API int32_t KRN_CALL KrnSaveXpm(const KrnFilter* filter, SaveRequest* request,
                                    const KrnXpmSaveOptions* options) try {
    if (!Usable(filter, request) || request->fileName == nullptr) return FLT_ERR_INVALID_PARAMETER;
    PortableForm form;
    const int32_t made = MakePortableForm(options, request->fileName, request->bitmap, &form);
    if (made != FLT_SUCCESS) return made;
    // The module's text as fltSave writes it, null settings included.
    if (form.moduleText) return filter->save(request);
    ThreadSettings* const callerSettings = request->settings;
    // KrnSaveThrough needs settings that are not null, so a request without them gets fresh ones.
    // Working on a local copy leaves the caller's own struct unwritten here.
    ThreadSettings settings;
    if (callerSettings != nullptr)
        settings = *callerSettings;
    else
        KrnInitSettings(&settings);
    request->settings = &settings;
    const int32_t result = KrnSaveThrough(filter, request, form);
    // KrnSaveThrough restores the pointer it was given, which is the local copy, so the caller's
    // must go back before that copy leaves scope.
    request->settings = callerSettings;
    return result;
} catch (...) {
    return FLT_ERR_SAVE_NO_MEMORY;
}

// ---------------------------------------------------------------- memory

namespace {

constexpr int32_t kMemoryHandle = 3;  // never 0, which probes refuse

// One memory save's text. The hooks find it through their user-data word;
// the module is given the caller's hooks back before it goes.
struct MemoryText {
    // While false, the hooks pass their calls on to the kernel's default ones.
    bool active = false;
    // Set by the first open and not cleared by MemoryClose, so a second open in the same save is
    // refused even after the first file was closed.
    bool opened = false;
    bool failed = false;  // no memory for a write
    uint8_t* data = nullptr;
    // Never more than capacity; the subtraction in MemoryWrite depends on it.
    uint32_t size = 0;
    uint32_t capacity = 0;
    void Drop() {
        std::free(data);
        data = nullptr;
        size = capacity = 0;
    }
};

MemoryText* TextOf(uint32_t userData) {
    return reinterpret_cast<MemoryText*>(static_cast<uintptr_t>(userData));
}

// 3 can also be an ordinary descriptor, so it means the memory file only once MemoryOpen has
// handed it out. Other handles go to the default hooks.
bool Ours(const MemoryText* text, int32_t handle) {
    return text->active && text->opened && handle == kMemoryHandle;
}

// While the save is active, the first open is taken as the output's, whatever its name, flags or
// mode.
int32_t FLT_STDCALL MemoryOpen(const char* name, int32_t flags, int32_t mode, uint32_t userData) {
    MemoryText* text = TextOf(userData);
    if (!text->active) return krnDefaultOpen(name, flags, mode, 0);
    if (text->opened) return -1;  // one file per save
    text->opened = true;
    return kMemoryHandle;
}

int32_t FLT_STDCALL MemoryWrite(int32_t handle, const void* data, uint32_t count,
                                uint32_t userData) {
    MemoryText* text = TextOf(userData);
    if (!Ours(text, handle)) return krnDefaultWrite(handle, data, count, 0);
    // After one failed write all later ones fail too, so the text cannot go on growing with a gap
    // in it.
    if (text->failed) return -1;
    // Compared by subtraction, because size + count could wrap in 32 bits.
    if (count > text->capacity - text->size) {
        // Doubles from 64 KiB until the write fits: with 60000 bytes held in 65536, a write of
        // 10000 needs 70000 and the block grows to 131072.
        uint64_t capacity = text->capacity < 65536 ? 65536 : text->capacity;
        while (capacity < static_cast<uint64_t>(text->size) + count) capacity *= 2;
        // Doubling 2^31 gives 2^32, which is refused, so the block stops at 2 GiB. When realloc
        // fails the old block is still in text->data, and Drop frees it.
        void* grown = capacity > 0xFFFFFFFFu ? nullptr : std::realloc(text->data, capacity);
        if (grown == nullptr) {
            text->failed = true;
            return -1;
        }
        text->data = static_cast<uint8_t*>(grown);
        text->capacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(text->data + text->size, data, count);
    text->size += count;
    return static_cast<int32_t>(count);
}

// The memory file is write-only: a read answers 0 bytes, as at the end of a file.
int32_t FLT_STDCALL MemoryRead(int32_t handle, void* buffer, uint32_t count, uint32_t userData) {
    if (!Ours(TextOf(userData), handle)) return krnDefaultRead(handle, buffer, count, 0);
    return 0;
}

// Offset and origin are ignored for the memory file. Writes only append, so the position is always
// the current length.
int32_t FLT_STDCALL MemorySeek(int32_t handle, int32_t offset, int32_t origin, uint32_t userData) {
    MemoryText* text = TextOf(userData);
    if (!Ours(text, handle)) return krnDefaultSeek(handle, offset, origin, 0);
    return static_cast<int32_t>(text->size);
}

int32_t FLT_STDCALL MemoryClose(int32_t handle, uint32_t userData) {
    if (!Ours(TextOf(userData), handle)) return krnDefaultClose(handle, 0);
    return 0;
}

}  // namespace

// On success the caller owns *data and gives it back through KrnFreeMemory. request->fileName may
// be null, and the request gets its own name and settings back after the save.
KRN_API int32_t KRN_CALL KrnSaveMemory(const KrnFilter* filter, SaveRequest* request,
                                       const KrnXpmSaveOptions* options, uint8_t** data,
                                       uint32_t* size) try {
    // Cleared before any check, so that the failures below leave null and 0 rather than the
    // caller's old values.
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (!Usable(filter, request) || data == nullptr || size == nullptr)
        return FLT_ERR_INVALID_PARAMETER;
    PortableForm form;
    const int32_t made = MakePortableForm(options, request->fileName, request->bitmap, &form);
    if (made != FLT_SUCCESS) return made;

    std::unique_ptr<MemoryText> owned(new MemoryText());
    MemoryText* text = owned.get();
    text->active = true;

    // The caller's host words and state word, the memory's hooks.
    ThreadSettings* const callerSettings = request->settings;
    const char* const callerName = request->fileName;
    ThreadSettings settings;
    if (callerSettings != nullptr)
        settings = *callerSettings;
    else
        KrnInitSettings(&settings);
    KrnInstallHooks(&settings, KrnHooksWithUserData(
                                   MemoryOpen, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text))));
    request->settings = &settings;
    // Only the save sees this name: the form above was made from the caller's own, null included.
    if (request->fileName == nullptr) request->fileName = "image.xpm";
    int32_t result = KrnSaveThrough(filter, request, form);
    request->settings = callerSettings;
    request->fileName = callerName;
    GiveBackHooks(filter, callerSettings);
    // The save's code alone is not enough: it can be a success although a write found no memory,
    // or although no file was ever opened.
    if (result == FLT_SUCCESS && text->failed) result = FLT_ERR_SAVE_NO_MEMORY;
    if (result == FLT_SUCCESS && !text->opened) result = FLT_ERR_SAVE_CREATE;
    if (result == FLT_SUCCESS) {
        // An empty text still gets a block, so that data is never null on 1.
        if (text->data == nullptr) text->data = static_cast<uint8_t*>(std::malloc(1));
        if (text->data == nullptr) result = FLT_ERR_SAVE_NO_MEMORY;
    }
    if (result == FLT_SUCCESS) {
        *data = text->data;
        *size = text->size;
        // The block now belongs to the caller; without this, Drop would free it.
        text->data = nullptr;
    }
    text->Drop();
    text->active = false;
    return result;
} catch (...) {
    return FLT_ERR_SAVE_NO_MEMORY;
}

// The blocks come from this library's malloc and realloc, so they must return to the same C
// runtime's free. Null does nothing.
KRN_API void KRN_CALL KrnFreeMemory(void* data) { std::free(data); }

// Returns the name's length without its terminator, or 0 when it could not be given; a buffer of
// at least one byte then holds an empty string.
KRN_API uint32_t KRN_CALL KrnXpmArrayName(const char* fileName, char* name, uint32_t nameSize) try {
    const std::string made = ArrayNameOfFile(fileName);
    // The terminator needs a byte too: a name of 8 characters takes a nameSize of 9. A name that
    // does not fit is not cut short.
    if (name == nullptr || nameSize <= made.size()) {
        if (name != nullptr && nameSize > 0) name[0] = '\0';
        return 0;
    }
    std::memcpy(name, made.c_str(), made.size() + 1);
    return static_cast<uint32_t>(made.size());
} catch (...) {
    if (name != nullptr && nameSize > 0) name[0] = '\0';
    return 0;
}
