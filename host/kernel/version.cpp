// The kernel's version and a loaded module's, read from the module itself:
// its version resource on Windows, its ELF note on Linux (no export is
// needed for either).
#include <cstring>

#include "kernel/kernel_internal.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

#if defined(_WIN32)
// Goes by the path Windows gives for the loaded module and reads the resource from that file.
// version is written after the last check, so a false return leaves it as it was.
bool ReadModuleVersion(void* module, KrnVersionNumbers* version) {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module), path.data(),
                                            static_cast<DWORD>(path.size()));
    // A path that does not fit comes back cut, with the buffer's size as its length, so that
    // length is a failure just as 0 is.
    if (length == 0 || length >= path.size()) return false;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
    if (size == 0) return false;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.data(), 0, size, block.data())) return false;
    // VerQueryValueW points this into block, so the numbers are copied out while block is alive.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof *fixed || fixed->dwSignature != 0xFEEF04BDu)
        return false;
    // Each DWORD packs two 16-bit numbers, the high half first: 0x00010002 in dwFileVersionMS is
    // major 1, minor 2.
    version->major = HIWORD(fixed->dwFileVersionMS);
    version->minor = LOWORD(fixed->dwFileVersionMS);
    version->patch = HIWORD(fixed->dwFileVersionLS);
    version->build = LOWORD(fixed->dwFileVersionLS);
    return true;
}
#else
// The module's note: owner "xpmfilter", type 1, four 32-bit words
// (filter/version_note.cpp).
constexpr char kNoteOwner[] = "xpmfilter";
constexpr uint32_t kNoteType = 1;

struct NoteSearch {
    const link_map* module;
    KrnVersionNumbers* version;
    bool found;
};

// Rounds up to a multiple of 4, as the parts of a note are padded: 10 gives 12, and 12 stays 12.
uint32_t Aligned4(uint32_t n) { return (n + 3) & ~3u; }

// Steps from note to note through one segment. A note is a 12-byte header, the padded name and the
// padded description: a 10-byte name with 16 bytes of words takes 12 + 12 + 16 = 40.
bool FindNote(const uint8_t* at, uint32_t size, KrnVersionNumbers* version) {
    while (size >= 12) {
        uint32_t header[3];
        std::memcpy(header, at, sizeof header);
        const uint32_t nameSize = header[0], descSize = header[1], type = header[2];
        const uint32_t length = 12 + Aligned4(nameSize) + Aligned4(descSize);
        // The two sizes are compared on their own as well, because the 32-bit sum can wrap round
        // to a small length.
        if (nameSize > size || descSize > size || length > size) return false;
        // sizeof counts the closing zero, and so does a note's name size: 10 for this owner.
        if (type == kNoteType && nameSize == sizeof kNoteOwner &&
            std::memcmp(at + 12, kNoteOwner, sizeof kNoteOwner) == 0 && descSize >= 16) {
            uint32_t words[4];
            std::memcpy(words, at + 12 + Aligned4(nameSize), sizeof words);
            *version = {words[0], words[1], words[2], words[3]};
            return true;
        }
        at += length;
        size -= length;
    }
    return false;
}

// Called by dl_iterate_phdr for each loaded object; returning 0 goes on to the next one.
int SearchObject(dl_phdr_info* info, size_t, void* data) {
    NoteSearch* search = static_cast<NoteSearch*>(data);
    if (info->dlpi_addr != search->module->l_addr || info->dlpi_name == nullptr ||
        std::strcmp(info->dlpi_name, search->module->l_name) != 0)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        // p_vaddr is relative to where the object was loaded, so the load address is added to
        // reach the mapped bytes.
        const uint8_t* notes = reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr);
        if (FindNote(notes, static_cast<uint32_t>(header.p_memsz), search->version)) {
            search->found = true;
            break;
        }
    }
    return 1;  // this was the module: stop
}

// module has to be a handle from dlopen, which dlinfo turns into the loader's own record of the
// object.
bool ReadModuleVersion(void* module, KrnVersionNumbers* version) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
    NoteSearch search = {map, version, false};
    dl_iterate_phdr(SearchObject, &search);
    return search.found;
}
#endif

}  // namespace

KRN_API void KrnVersion(KrnVersionNumbers* version) {
    *version = {XPMFILTER_VERSION_MAJOR, XPMFILTER_VERSION_MINOR, XPMFILTER_VERSION_PATCH, 0};
}

// version must not be null: it is zeroed before the checks, so a caller that gets false reads four
// zeros.
KRN_API bool KrnFilterVersion(const KrnFilter* filter, KrnVersionNumbers* version) {
    *version = {0, 0, 0, 0};
    if (filter == nullptr || filter->module == nullptr) return false;
    KrnVersionNumbers found = {0, 0, 0, 0};
    if (!ReadModuleVersion(filter->module, &found)) return false;
    *version = found;
    return true;
}
