// What the portable saves share: the host's options checked once, the
// pieces of text both writers make (the declaration, the values line, the
// extensions, the keys), and a buffered way out through a write hook.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/kernel.h"

// The characters of pixel keys: the printable ones but '"' and '\\', which
// end or escape a C string, and '?', which can begin a trigraph; the
// module's own 64 first, so that its keys keep their meaning.
constexpr uint32_t kKeyAlphabetSize = 92;
// A constant of each file's own: the tests compile these files beside the
// kernel's library, and two globals of one name would clash.
constexpr char kKeyAlphabet[kKeyAlphabetSize + 1] =
    ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    "+@$%&=-;:>,<!~^()_`'][{}| */";

// The fewest characters per pixel from kKeyAlphabet that give `colours`
// distinct keys.
uint32_t KeyLength(uint64_t colours);

// The host's options, checked, and the array name made.
struct PortableForm {
    bool moduleText = false;
    std::string name;
    bool constArray = false;
    const uint8_t* none = nullptr;  // 8 bits: the indices written as None
    uint32_t alphaThreshold = 128;
    bool hasHotspot = false;
    int32_t hotspotX = 0;
    int32_t hotspotY = 0;
    const KrnXpmExtension* extensions = nullptr;
    uint32_t extensionCount = 0;
};

// FLT_SUCCESS, or FLT_ERR_INVALID_PARAMETER for options the text cannot
// carry (a struct size too small, a hotspot outside the image, an
// extension's text that would end its string or be read as another
// extension). `fileName` names the array when options->name is null.
int32_t MakePortableForm(const KrnXpmSaveOptions* options, const char* fileName,
                         const BitmapRecord* bitmap, PortableForm* form);

// "/* XPM */\nstatic char *NAME[] = {\n" (with const when asked).
std::string PortableHead(const PortableForm& form);
// "\"W H N C[ X Y][ XPMEXT]\",\n".
std::string PortableValuesLine(const PortableForm& form, uint32_t width, uint32_t height,
                               uint32_t colours, uint32_t chars);
// After the last row's closing quote: the extensions and the end of the
// array, ",\n\"XPMEXT ...\",\n...\"XPMENDEXT\"\n};\n" or "\n};\n".
std::string PortableEnding(const PortableForm& form);

// Text on its way to a write hook in large pieces.
class HookSink {
   public:
    HookSink() = default;
    HookSink(WriteHookFn write, uint32_t userData, int32_t handle) {
        Reset(write, userData, handle);
    }
    void Reset(WriteHookFn write, uint32_t userData, int32_t handle) {
        write_ = write;
        userData_ = userData;
        handle_ = handle;
        used_ = 0;
    }
    void Put(const char* data, size_t size) {
        if (size > sizeof buffer_ - used_) return PutAfterFlush(data, size);
        // A pixel's key or two: no call.
        if (size <= 4) {
            for (size_t i = 0; i < size; ++i) buffer_[used_ + i] = data[i];
        } else {
            std::memcpy(buffer_ + used_, data, size);
        }
        used_ += size;
    }
    void Put(const std::string& text) { Put(text.data(), text.size()); }
    void Put(char c) {
        if (used_ == sizeof buffer_) Flush();
        buffer_[used_++] = c;
    }
    // Room for `size` bytes at once (size at most the buffer's).
    char* Room(size_t size) {
        if (size > sizeof buffer_ - used_) Flush();
        return buffer_ + used_;
    }
    void Commit(size_t size) { used_ += size; }
    // For a caller's own fast path: the bytes held, where the next goes.
    static constexpr size_t kSize = 32768;
    size_t Used() const { return used_; }
    char* End() { return buffer_ + used_; }
    void Flush() {
        if (used_ > 0) Pass(buffer_, used_);
        used_ = 0;
    }

   private:
    void PutAfterFlush(const char* data, size_t size);
    void Pass(const char* data, size_t size);
    WriteHookFn write_ = nullptr;
    uint32_t userData_ = 0;
    int32_t handle_ = -1;
    size_t used_ = 0;
    char buffer_[kSize];
};
