// The C array's name of a portable save (KrnXpmArrayName): a valid
// identifier of C and C++ that compiles after the standard headers. The
// module names the array after the file name as given (`int`,
// `C:\icons\x`, 40 characters cut without a word, so that two long names
// of one folder clash); the portable saves name it here.
#include "kernel/array_name.h"

#include <cstring>

#include "kernel/reserved_names.h"

namespace {

constexpr size_t kKeep = kArrayNameMax - 9;  // before "_" and eight hex digits

bool IsWordCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsReserved(const std::string& name) {
    uint32_t count = 0;
    const char* const* const reserved = ReservedNames(&count);
    uint32_t low = 0, high = count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const int order = std::strcmp(reserved[middle], name.c_str());
        if (order == 0) return true;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return false;
}

// FNV-1a over the whole text: two long names that share their first
// characters keep different suffixes.
uint32_t Hash(const char* text, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

std::string MakeArrayName(const char* text, size_t length) {
    std::string name;
    bool letters = false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A character beyond ASCII is one '_', whatever its UTF-8 length.
        if (c >= 0x80 && (c & 0xC0) == 0x80 && i > 0 &&
            static_cast<unsigned char>(text[i - 1]) >= 0x80)
            continue;
        const char mapped = IsWordCharacter(c) ? static_cast<char>(c) : '_';
        // No "__" anywhere: C++ keeps such names for the implementation.
        if (mapped == '_' && !name.empty() && name.back() == '_') continue;
        letters |= mapped != '_';
        name += mapped;
    }
    if (!letters) return "image";
    // Names that begin with '_' belong to the implementation at file scope;
    // a digit cannot begin one.
    if (name[0] == '_')
        name.insert(0, "xpm");
    else if (name[0] >= '0' && name[0] <= '9')
        name.insert(0, "xpm_");
    if (name.size() > kArrayNameMax) {
        name.resize(kKeep);
        if (name.back() == '_') name.pop_back();
        static const char kHex[] = "0123456789abcdef";
        const uint32_t hash = Hash(text, length);
        name += '_';
        for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 15];
    } else if (IsReserved(name)) {
        name += "_xpm";
    }
    return name;
}

std::string ArrayNameOfFile(const char* fileName) {
    if (fileName == nullptr) return MakeArrayName("", 0);
    const char* base = fileName;
    for (const char* c = fileName; *c != '\0'; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    size_t length = std::strlen(base);
    const char* dot = std::strrchr(base, '.');
    if (dot != nullptr && dot != base) length = static_cast<size_t>(dot - base);
    return MakeArrayName(base, length);
}
