// A C++ host of the XPM filter module, built from the installed package:
// RAII over the kernel's C API, and exceptions kept inside every callback
// (a C++ exception must never cross into the module: it has its own
// unwinder, and on Windows a throw through it ends the process).
//
// It loads an XPM through a read hook of its own over a std::ifstream (one
// open, the bytes read once; the probe and the load see the same bytes),
// prints what the file says beyond its pixels (None indices, hotspot,
// extensions, array name), then saves it again as XPM that other programs
// open, with `static const char *` for C++ toolkits and the same None
// lines and hotspot.
//
//   xpmhost_cpp MODULE INPUT.xpm OUTPUT.xpm
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/messages.h"

namespace {

// ---- handles that give themselves back --------------------------------

class Filter {
   public:
    explicit Filter(const std::string& path) {
        char why[256] = "";
        if (!KrnLoadFilter(path.c_str(), &filter_, why, sizeof why))
            throw std::runtime_error(why[0] ? why : "cannot load " + path);
    }
    ~Filter() { KrnUnloadFilter(&filter_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    const KrnFilter* get() const { return &filter_; }

   private:
    KrnFilter filter_{};
};

class XpmImage {
   public:
    XpmImage() = default;
    ~XpmImage() { KrnXpmImageFree(&image_); }
    XpmImage(const XpmImage&) = delete;
    XpmImage& operator=(const XpmImage&) = delete;
    KrnXpmImage* get() { return &image_; }
    const KrnXpmImage& operator*() const { return image_; }
    const KrnXpmImage* operator->() const { return &image_; }

   private:
    KrnXpmImage image_{};
};

// ---- a read hook over a C++ stream ------------------------------------

// The hooks' user-data word carries this record's address (32-bit code).
struct StreamFile {
    std::ifstream stream;
    std::string error;  // what went wrong inside a callback, told after the call
};

StreamFile* FileOf(uint32_t word) {
    return reinterpret_cast<StreamFile*>(static_cast<uintptr_t>(word));
}

// Every callback catches everything: the module calls it, and nothing may
// throw back through the module.
int32_t FLT_STDCALL StreamOpen(const char* name, int32_t flags, int32_t, uint32_t userData) {
    StreamFile* file = FileOf(userData);
    try {
        if (flags != FLT_OPEN_READ) return -1;  // this host only reads through its hooks
        file->stream.exceptions(std::ios::badbit);
        file->stream.open(name, std::ios::binary);
        return file->stream.is_open() ? 1 : -1;
    } catch (const std::exception& e) {
        file->error = e.what();
        return -1;
    } catch (...) {
        file->error = "unknown failure in open";
        return -1;
    }
}

int32_t FLT_STDCALL StreamRead(int32_t, void* buffer, uint32_t count, uint32_t userData) {
    StreamFile* file = FileOf(userData);
    try {
        file->stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
        return static_cast<int32_t>(file->stream.gcount());
    } catch (const std::exception& e) {
        file->error = e.what();
        return -1;
    } catch (...) {
        file->error = "unknown failure in read";
        return -1;
    }
}

int32_t FLT_STDCALL StreamWrite(int32_t, const void*, uint32_t, uint32_t) { return -1; }

int32_t FLT_STDCALL StreamSeek(int32_t, int32_t offset, int32_t origin, uint32_t userData) {
    StreamFile* file = FileOf(userData);
    try {
        file->stream.clear();
        file->stream.seekg(offset, origin == FLT_SEEK_END ? std::ios::end : std::ios::beg);
        return static_cast<int32_t>(file->stream.tellg());
    } catch (...) {
        file->error = "seek failed";
        return -1;
    }
}

int32_t FLT_STDCALL StreamClose(int32_t, uint32_t userData) {
    StreamFile* file = FileOf(userData);
    try {
        file->stream.close();
        return 0;
    } catch (...) {
        return -1;
    }
}

std::string Result(int32_t code) {
    const char* text = KrnResultMessage(kKrnLoad, code);
    return std::string(text != nullptr ? text : "failed") + " (" + std::to_string(code) + ")";
}

void Run(const std::string& module, const std::string& input, const std::string& output) {
    Filter filter(module);

    StreamFile file;
    ThreadSettings settings;
    KrnInitSettings(&settings);
    const uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&file));
    KrnInstallHooks(&settings, KrnHooksWithUserData(StreamOpen, StreamRead, StreamWrite, StreamSeek,
                                                    StreamClose, word));

    KrnXpmLoadOptions load;
    KrnXpmLoadDefaults(&load);
    load.settings = &settings;
    load.maxPixels = 100000000;  // refused before any bitmap is made
    XpmImage image;
    const int32_t loaded = KrnLoadFile(filter.get(), input.c_str(), &load, image.get());
    if (loaded != FLT_SUCCESS)
        throw std::runtime_error(input + ": " + Result(loaded) +
                                 (file.error.empty() ? "" : ": " + file.error));

    std::vector<int> none;
    for (uint32_t i = 0; i < 256; ++i)
        if (image->none[i]) none.push_back(static_cast<int>(i));
    std::printf("%s: %d x %d, %d bits per pixel, array \"%s\"\n", input.c_str(), image->width,
                image->height, image->bitsPerPixel, image->name);
    std::printf("None lines: %u", image->noneCount);
    for (int i : none) std::printf(" %d", i);
    std::printf("\n");
    if (image->hasHotspot) std::printf("hotspot: %d %d\n", image->hotspotX, image->hotspotY);
    for (uint32_t e = 0; e < image->extensionCount; ++e)
        std::printf("extension %s: %u lines\n", image->extensions[e].name,
                    image->extensions[e].lineCount);

    // Saved as XPM that every reader opens, for a C++ toolkit.
    KrnXpmSaveOptions save;
    KrnXpmSaveDefaults(&save);
    save.flags = KRN_SAVE_CONST;
    save.none = image->layout == KRN_XPM_PALETTE ? image->none : nullptr;
    save.hasHotspot = image->hasHotspot;
    save.hotspotX = image->hotspotX;
    save.hotspotY = image->hotspotY;
    save.extensions = image->extensions;
    save.extensionCount = image->extensionCount;
    SaveRequest request;
    KrnBuildSaveRequest(&request, nullptr, image->bitmap, nullptr);
    const int32_t saved = KrnSaveFileWith(filter.get(), &request, output.c_str(), &save);
    if (saved != FLT_SUCCESS) {
        KrnSaveStatus status;
        KrnLastSaveStatus(&status);
        throw std::runtime_error(output + ": " + KrnSaveResultMessage(saved, image->bitmap) +
                                 (status.reason[0] ? std::string(": ") + status.reason : ""));
    }
    std::printf("%s: saved\n", output.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE INPUT.xpm OUTPUT.xpm\n", argv[0]);
        return 2;
    }
    try {
        Run(argv[1], argv[2], argv[3]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
