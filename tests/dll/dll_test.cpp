// VFXPM14s.dll as the kernel sees it, under Wine: its export and import
// tables read from the file, its version resource, loading and unloading,
// the exports by ordinal, DLL_THREAD_DETACH for threads started before and
// after the load, and the window class while settings blocks exist.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/module/host_session.h"
#include "tests/support/module_path.h"
#include "tests/support/worker_thread.h"

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
// which a signed char above 0x7F would become.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ------------------------------------------------------------ PE tables

// Just enough of the PE format to list a DLL's exports and imports.
struct PeImage {
    // Holds the raw file, not a mapped image, so addresses found in the headers must go through
    // At() before they can index it. Read() has to succeed before the other members mean anything.
    std::vector<uint8_t> bytes;
    struct Section {
        uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
    };
    std::vector<Section> sections;
    uint16_t machine = 0, characteristics = 0, dllCharacteristics = 0;
    uint32_t directoryRva[16] = {}, directorySize[16] = {};
    std::string error;

    // Little-endian: the bytes 4D 5A give 0x5A4D. A read past the end gives 0, so a truncated file
    // fails a signature check or ends a table early instead of reading outside the vector.
    uint32_t U16(size_t offset) const {
        return offset + 2 <= bytes.size() ? bytes[offset] | bytes[offset + 1] << 8 : 0;
    }
    uint32_t U32(size_t offset) const {
        return offset + 4 <= bytes.size() ? U16(offset) | U16(offset + 2) << 16 : 0;
    }
    // File offset of a virtual address, or 0 when no section holds it.
    size_t At(uint32_t rva) const {
        // A section at virtual address 0x1000 with its data at file offset 0x400 turns 0x1010 into
        // 0x410. The larger of the two sizes is used because they differ: the raw size is padded
        // to the file alignment, while the virtual size can run past the data in the file.
        for (const Section& s : sections)
            if (rva >= s.virtualAddress &&
                rva < s.virtualAddress + std::max(s.virtualSize, s.rawSize))
                return rva - s.virtualAddress + s.rawOffset;
        // 0 can stand for "not found" because the file begins with its MZ header, which is not
        // section data.
        return 0;
    }
    // Reads up to the terminating zero or the end of the file. An address outside all sections
    // gives an empty string.
    std::string Text(uint32_t rva) const {
        std::string text;
        for (size_t at = At(rva); at != 0 && at < bytes.size() && bytes[at] != 0; ++at)
            text += static_cast<char>(bytes[at]);
        return text;
    }

    bool Read(const std::string& path) {
        // Binary mode is needed: text mode on Windows would turn CR LF into LF and shift every
        // offset after it.
        std::ifstream file(path, std::ios::binary);
        if (!file) return Fail("cannot open " + path);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (U16(0) != 0x5A4D) return Fail("no MZ header");
        // The field at 0x3C holds the file offset of the PE signature, since the DOS stub before
        // it has no fixed length.
        size_t pe = U32(0x3C);
        if (U32(pe) != 0x00004550) return Fail("no PE signature");
        // The 4-byte signature is followed by the 20-byte file header, so its fields are read
        // relative to pe + 4, and the optional header starts at pe + 24.
        machine = static_cast<uint16_t>(U16(pe + 4));
        uint32_t sectionCount = U16(pe + 6);
        uint32_t optionalSize = U16(pe + 20);
        characteristics = static_cast<uint16_t>(U16(pe + 22));
        size_t optional = pe + 24;
        // The offsets used below hold for PE32 only. In the 64-bit format the directory count and
        // the directories lie 16 bytes further on.
        if (U16(optional) != 0x10B) return Fail("not a PE32 optional header");
        dllCharacteristics = static_cast<uint16_t>(U16(optional + 70));
        // The count comes from the file, so it is capped at the size of the arrays. Directories
        // the file does not declare keep address 0, which the tests read as absent.
        uint32_t directories = std::min<uint32_t>(U32(optional + 92), 16);
        for (uint32_t i = 0; i < directories; ++i) {
            directoryRva[i] = U32(optional + 96 + 8 * i);
            directorySize[i] = U32(optional + 100 + 8 * i);
        }
        // The section table begins where the optional header ends, and that header's length is
        // taken from the file header, not assumed.
        size_t table = optional + optionalSize;
        for (uint32_t i = 0; i < sectionCount; ++i) {
            size_t s = table + 40 * i;
            // The header stores each size before its address, while Section takes the address
            // first, hence the order 12, 8, 20, 16.
            sections.push_back({U32(s + 12), U32(s + 8), U32(s + 20), U32(s + 16)});
        }
        return true;
    }
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
};

// Positions in the optional header's data directory array, fixed by the PE format.
enum : int {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kLoadConfigDirectory = 10,
    kDelayImportDirectory = 13,
};

struct ExportTable {
    std::map<uint32_t, uint32_t> addressByOrdinal;  // non-empty entries only
    std::map<std::string, uint32_t> ordinalByName;
};

// Joins three arrays of the export directory: function addresses indexed by ordinal minus base,
// name addresses, and for each name an index into the functions. An image without exports gives an
// empty table.
ExportTable ReadExports(const PeImage& image) {
    ExportTable table;
    size_t dir = image.At(image.directoryRva[kExportDirectory]);
    if (image.directoryRva[kExportDirectory] == 0 || dir == 0) return table;
    uint32_t base = image.U32(dir + 16);
    uint32_t functionCount = image.U32(dir + 20), nameCount = image.U32(dir + 24);
    size_t functions = image.At(image.U32(dir + 28));
    size_t names = image.At(image.U32(dir + 32));
    size_t nameOrdinals = image.At(image.U32(dir + 36));
    // An address of 0 marks an unused ordinal and is skipped. With base 1 and exports 1 and 100,
    // slots 0 and 99 are filled and the gap between them leaves no entries.
    for (uint32_t i = 0; i < functionCount; ++i)
        if (uint32_t address = image.U32(functions + 4 * i))
            table.addressByOrdinal[base + i] = address;
    // The 16-bit value beside a name is an index without the base. With base 1, a name at index 99
    // has ordinal 100.
    for (uint32_t i = 0; i < nameCount; ++i)
        table.ordinalByName[image.Text(image.U32(names + 4 * i))] =
            base + image.U16(nameOrdinals + 2 * i);
    return table;
}

struct Import {
    bool byOrdinal;
    uint32_t ordinal;
    std::string name;
};

// Walks the 20-byte import descriptors, one per DLL, and the zero-terminated list of 32-bit
// entries each one points to. Names keep the case they have in the file, and two descriptors with
// the same spelling add to one list.
std::map<std::string, std::vector<Import>> ReadImports(const PeImage& image) {
    std::map<std::string, std::vector<Import>> imports;
    size_t descriptor = image.At(image.directoryRva[kImportDirectory]);
    if (image.directoryRva[kImportDirectory] == 0 || descriptor == 0) return imports;
    for (;; descriptor += 20) {
        uint32_t lookup = image.U32(descriptor), nameRva = image.U32(descriptor + 12);
        uint32_t thunks = image.U32(descriptor + 16);
        // An all-zero descriptor ends the array, and reads past the end of the file give zeros
        // too, so the loop stops either way.
        if (nameRva == 0 && thunks == 0) break;
        std::vector<Import>& list = imports[image.Text(nameRva)];
        // The lookup table may be missing; the address table then holds the same entries in the
        // file, as the loader overwrites them only in memory.
        size_t entry = image.At(lookup != 0 ? lookup : thunks);
        for (; entry != 0; entry += 4) {
            uint32_t value = image.U32(entry);
            if (value == 0) break;
            // The top bit marks an import by ordinal, held in the low 16 bits: 0x8000011A is
            // ordinal 282. Otherwise the value is the address of a 2-byte hint followed by the
            // name, which the + 2 skips.
            if (value & 0x80000000u)
                list.push_back({true, value & 0xFFFF, ""});
            else
                list.push_back({false, 0, image.Text(value + 2)});
        }
    }
    return imports;
}

// Reads the tables from the file, so nothing here depends on the DLL being loadable.
TEST(DllTables, ExactlyTheFourExportsAndOnlyOrdinalAndSystemImports) {
    PeImage image;
    ASSERT_TRUE(image.Read(ModulePath())) << image.error;
    EXPECT_EQ(image.machine, 0x14C) << "i386";
    EXPECT_NE(image.characteristics & 0x2000, 0) << "a DLL";
    // The load guard's exception handler lives in this image: Windows must
    // not be told that the image has none, nor be given a list of allowed
    // handlers that leaves it out.
    EXPECT_EQ(image.dllCharacteristics & 0x0400, 0) << "IMAGE_DLLCHARACTERISTICS_NO_SEH";
    EXPECT_EQ(image.directoryRva[kLoadConfigDirectory], 0u)
        << "a load configuration (SafeSEH table)";

    ExportTable exports = ReadExports(image);
    // Compared as whole sets, so an extra export fails the test just as a missing one does.
    std::set<uint32_t> ordinals;
    for (const auto& entry : exports.addressByOrdinal) ordinals.insert(entry.first);
    EXPECT_EQ(ordinals, (std::set<uint32_t>{1, 100, 101, 102})) << "exported ordinals";
    EXPECT_EQ(exports.ordinalByName,
              (std::map<std::string, uint32_t>{
                  {"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}}))
        << "exported names, undecorated, at their ordinals";

    // The kernel by ordinal only, and only its 13 operations; otherwise
    // system DLLs, none of the compiler's runtime.
    const std::set<uint32_t> kernelOrdinals = {282, 283, 285, 126, 128, 327, 98,
                                               97,  181, 182, 185, 184, 176};
    const std::set<std::string> systemDlls = {"kernel32.dll", "user32.dll", "msvcrt.dll",
                                              "ntdll.dll", "advapi32.dll"};
    auto imports = ReadImports(image);
    ASSERT_EQ(imports.count("VKRN14N.DLL"), 1u) << "imports the kernel";
    for (const auto& dll : imports) {
        std::string name = Lower(dll.first);
        if (name == "vkrn14n.dll") {
            // The match above ignores case, but the spelling in the file must be exact, which also
            // rules out a second descriptor for the kernel in another case.
            EXPECT_EQ(dll.first, "VKRN14N.DLL");
            for (const Import& import : dll.second) {
                EXPECT_TRUE(import.byOrdinal) << "kernel import by name: " << import.name;
                if (import.byOrdinal) {
                    EXPECT_EQ(kernelOrdinals.count(import.ordinal), 1u)
                        << "kernel ordinal " << import.ordinal << " is none of the 13";
                }
            }
            continue;
        }
        // Searched as parts of names, because runtime DLLs carry suffixes for version and
        // exception model. The list check after it would refuse them as well; this one gives the
        // clearer message.
        bool runtime = name.find("libgcc") != std::string::npos ||
                       name.find("libstdc++") != std::string::npos ||
                       name.find("winpthread") != std::string::npos ||
                       name.find("mingw") != std::string::npos;
        EXPECT_FALSE(runtime) << "compiler runtime DLL imported: " << dll.first;
        EXPECT_EQ(systemDlls.count(name), 1u)
            << "import from a DLL that is not a system DLL: " << dll.first;
    }
    // ReadImports does not look at delay-loaded DLLs, so one listed there would get past the
    // checks above.
    EXPECT_EQ(image.directoryRva[kDelayImportDirectory], 0u) << "no delay-loaded imports";
}

TEST(DllTables, VersionResourceDescribesAnXpmFileFilter) {
    std::string path = ModulePath();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    // Language and code page pairs, one for each string table in the resource. VerQueryValueA
    // points this into the block, so the block must stay alive while it is used.
    struct Translation {
        WORD language, codePage;
    }* translations = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translations), &length));
    ASSERT_GE(length, sizeof(Translation));
    char query[80];
    // The string table is named by both numbers as four hex digits each: language 0x0409 with code
    // page 0x04B0 gives \StringFileInfo\040904b0\FileDescription.
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileDescription",
                  translations[0].language, translations[0].codePage);
    char* description = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&description), &length));
    EXPECT_STREQ(description, "XPM file filter");
}

// ------------------------------------------------------------ loading

TEST(DllLoading, OnlyTheFourOrdinalsResolveAndFreeLibraryUnloads) {
    HMODULE module = LoadLibraryA(ModulePath().c_str());
    ASSERT_NE(module, nullptr) << ModulePath() << ": error " << GetLastError();
    std::set<uint32_t> found;
    // Goes far beyond 102, so that a stray export at a higher ordinal is found as well.
    for (uint32_t ordinal = 1; ordinal <= 2048; ++ordinal)
        if (GetProcAddress(module, MAKEINTRESOURCEA(ordinal)) != nullptr) found.insert(ordinal);
    EXPECT_EQ(found, (std::set<uint32_t>{1, 100, 101, 102}));

    // Each name must lead to the same address as its ordinal, so hosts that look up either get the
    // same function.
    const struct {
        const char* name;
        uint32_t ordinal;
    } named[] = {{"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}};
    for (const auto& n : named)
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, n.name)),
                  reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(n.ordinal))))
            << n.name;
    // Forms that 32-bit compilers give stdcall functions, with the bytes of arguments after the @.
    // None of them may be exported.
    for (const char* decorated : {"_fltInfo@4", "fltInfo@4", "_DllMain@12", "DllMain@12"})
        EXPECT_EQ(GetProcAddress(module, decorated), nullptr) << decorated;

    // Called the way the kernel calls them: stdcall, one pointer.
    typedef int32_t(FLT_STDCALL * ExportFn)(void*);
    typedef int32_t(FLT_STDCALL * EntryFn)(void*, uint32_t, void*);
    for (uint32_t ordinal : {100u, 101u, 102u}) {
        auto fn = reinterpret_cast<ExportFn>(
            reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
        // A null argument must come back as an error code. The call also goes through the real
        // calling convention, in which the callee removes the argument from the stack.
        EXPECT_EQ(fn(nullptr), FLT_ERR_INVALID_PARAMETER) << "ordinal " << ordinal;
    }
    auto entry = reinterpret_cast<EntryFn>(
        reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))));
    // The entry point is called by hand here, with the same arguments the loader would pass for a
    // new thread.
    EXPECT_EQ(entry(module, DLL_THREAD_ATTACH, nullptr), 1);

    // This drops the reference LoadLibraryA took. The function pointers above are dead from here
    // on, and a module handle still found afterwards would mean something else keeps the DLL
    // loaded.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleA("VFXPM14s.dll"), nullptr) << "still loaded after FreeLibrary";
}

bool WindowClassPresent() {
    // Only the result of the lookup matters; the structure is there because the call needs
    // somewhere to write.
    WNDCLASSA windowClass;
    return GetClassInfoA(GetModuleHandleA(nullptr), "VellGlobalHotKeyClass", &windowClass) != 0;
}

// A thread's block goes at DLL_THREAD_DETACH whether or not the thread was
// there when the DLL came (a thread from before the load never sees
// DLL_THREAD_ATTACH). The window class stays exactly while a block exists.
TEST(DllThreads, ThreadDetachDestroysTheBlockOfThreadsFromBeforeAndAfterTheLoad) {
    // Taken before the filter is loaded and compared after the unload, so it covers the whole life
    // of the DLL, while idle below covers only the threads' blocks.
    int32_t baseline = KrnLiveAllocations();
    auto before1 = std::make_unique<WorkerThread>();
    auto before2 = std::make_unique<WorkerThread>();

    KrnFilter filter;
    char error[256] = "";
    ASSERT_TRUE(KrnLoadFilter(ModulePath().c_str(), &filter, error, sizeof error)) << error;
    // Held by pointer so that the session can be ended before the filter is unloaded, ahead of the
    // end of the scope.
    auto hostOwner = std::make_unique<HostSession>(filter);
    HostSession& host = *hostOwner;
    host.Put("a.xpm", kLoadExample);
    BitmapRecord* bitmap = KrnBitmapCreate(2, 2, 8, 1);
    // Includes what the session and the bitmap hold, but no settings block yet, so whatever is
    // above this count during the thread checks belongs to a block.
    int32_t idle = KrnLiveAllocations();
    EXPECT_FALSE(WindowClassPresent()) << "no block yet";

    auto after1 = std::make_unique<WorkerThread>();
    auto after2 = std::make_unique<WorkerThread>();
    // One thread at a time: each gets its block, and loses it when it ends.
    for (auto* thread : {&before1, &after1}) {
        (*thread)->Run([&] { EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS); });
        EXPECT_GT(KrnLiveAllocations(), idle);
        EXPECT_TRUE(WindowClassPresent());
        // Ends the worker, which brings DLL_THREAD_DETACH. The counts are read straight after, so
        // this must not return before the thread has gone.
        thread->reset();
        EXPECT_EQ(KrnLiveAllocations(), idle);
        EXPECT_FALSE(WindowClassPresent());
    }
    // Two at once: the class stays until the last block has gone.
    before2->Run([&] { EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS); });
    // Now one thread from before the load and one from after it each hold a block, so ending the
    // first must leave the class to the second.
    after2->Run([&] { EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS); });
    before2.reset();
    EXPECT_TRUE(WindowClassPresent()) << "the other thread's block still exists";
    EXPECT_GT(KrnLiveAllocations(), idle);
    after2.reset();
    EXPECT_FALSE(WindowClassPresent());
    EXPECT_EQ(KrnLiveAllocations(), idle);

    // The main thread's block lives until the unload.
    EXPECT_EQ(host.Load("a.xpm", bitmap), FLT_SUCCESS);
    EXPECT_TRUE(WindowClassPresent());
    KrnBitmapDestroy(bitmap);
    // The session was built on the filter, so it goes first; the bitmap and the session must both
    // be gone for the count to return to the baseline.
    hostOwner.reset();
    // The main thread is still running, so it gets no DLL_THREAD_DETACH. Its block and the window
    // class have to go while the DLL is being unloaded.
    KrnUnloadFilter(&filter);
    EXPECT_FALSE(WindowClassPresent());
    EXPECT_EQ(KrnLiveAllocations(), baseline);
}

}  // namespace
