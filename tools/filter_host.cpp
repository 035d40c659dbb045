#include "tools/filter_host.h"

#include <cstdio>

#include "tools/host_os.h"
#include "tools/output_file.h"

namespace {

std::string WithCode(const char* text, int32_t code) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s (code %d)", text, static_cast<int>(code));
    return buffer;
}

// A bitmap this large would not fit the address space of a 32-bit host
// next to its conversions.
constexpr uint64_t kMaxBitmapBytes = 256u << 20;

}  // namespace

std::string DefaultModulePath() {
#if defined(_WIN32)
    return ExecutableDir() + "VFXPM14s.dll";
#else
    return ExecutableDir() + "libVFXPM14s.so";
#endif
}

bool LoadModule(const std::string& path, KrnFilter* filter, std::string* error) {
    char why[512] = {};
    if (KrnLoadFilter(path.c_str(), filter, why, sizeof why)) return true;
    // The kernel's message says what failed, and names the path.
    *error = why[0] ? std::string(why) : "cannot load the XPM module " + path;
    return false;
}

std::string InfoResultText(int32_t code) {
    switch (code) {
        case FLT_ERR_FILE_FORMAT:
            return WithCode(
                "not an XPM file: it does not begin with \"/* XPM */\" "
                "or has no usable values line",
                code);
        default:
            return WithCode("the module could not probe the file", code);
    }
}

std::string LoadResultText(int32_t code) {
    switch (code) {
        case FLT_ERR_NO_MEMORY:
            return WithCode("not enough memory to load the image", code);
        case FLT_ERR_FILE_READ:
            return WithCode(
                "the file ends inside the colour table or pixel rows, "
                "or uses a pixel key the colour table lacks",
                code);
        case FLT_ERR_FILE_FORMAT:
            return WithCode("the file is damaged: reading it faulted", code);
        case FLT_ERR_INVALID_PARAMETER:
            return WithCode(
                "the values line is missing, not closed, "
                "or longer than 80 characters",
                code);
        case FLT_ERR_FILE_OPEN:
            return WithCode("cannot open the file", code);
        case FLT_ERR_BITS_PER_PIXEL:
            return WithCode("bad colour count or characters per pixel in the values line", code);
        default:
            return WithCode("the loader stopped", code);
    }
}

std::string SaveResultText(int32_t code) {
    switch (code) {
        case FLT_ERR_BITS_PER_PIXEL:
            return WithCode("unsupported colour depth", code);
        case FLT_ERR_FILE_OPEN:
            return WithCode("cannot create the output file", code);
        case FLT_ERR_FILE_FORMAT:
            return WithCode("a row of the image could not be handed to the writer", code);
        case FLT_ERR_NO_MEMORY:
            return WithCode("not enough memory to write the image", code);
        default:
            return WithCode("the writer stopped", code);
    }
}

bool ProbeXpm(const KrnFilter& filter, ThreadSettings* settings, const std::string& path,
              XpmInfo* info, std::string* error) {
    int32_t handle =
        settings->openHook(path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, settings->openUserData);
    if (handle == -1) {
        *error = "cannot open the file";
        return false;
    }
    FileInfoRecord fileInfo = {};
    InfoRequest request;
    KrnBuildInfoRequest(&request, handle, &fileInfo, settings);
    int32_t result = filter.info(&request);
    settings->closeHook(handle, settings->closeUserData);
    if (result != FLT_SUCCESS) {
        *error = InfoResultText(result);
        return false;
    }
    info->width = fileInfo.width;
    info->height = fileInfo.height;
    info->bitsPerPixel = fileInfo.bitsPerPixel;
    info->imageSize = fileInfo.imageSize;
    return true;
}

bool LoadXpm(const KrnFilter& filter, ThreadSettings* settings, const std::string& path,
             BitmapPtr* bitmap, std::string* error) {
    XpmInfo info;
    if (!ProbeXpm(filter, settings, path, &info, error)) return false;
    // The loader itself tests neither width nor height.
    if (info.width <= 0 || info.height <= 0) {
        *error = "the values line gives no usable width and height";
        return false;
    }
    if (info.width > kMaxXpmSide || info.height > kMaxXpmSide) {
        *error = "the image is wider or taller than 32767 pixels, more than the loader reads";
        return false;
    }
    uint64_t bytes = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) *
                     static_cast<uint64_t>(info.bitsPerPixel / 8);
    if (bytes > kMaxBitmapBytes) {
        *error = "the image is too large to hold in memory";
        return false;
    }
    BitmapPtr made(KrnBitmapCreate(static_cast<uint32_t>(info.width), info.height,
                                   static_cast<uint32_t>(info.bitsPerPixel), 1));
    if (!made) {
        *error = "not enough memory for the bitmap";
        return false;
    }
    LoadRequest request;
    KrnBuildLoadRequest(&request, path.c_str(), made.get(), settings);
    int32_t result = filter.load(&request);
    if (result != FLT_SUCCESS) {
        *error = LoadResultText(result);
        return false;
    }
    if (KrnBitmapRowsStored(made.get()) < info.height) {
        *error = "the loader reported success but delivered too few rows";
        return false;
    }
    *bitmap = std::move(made);
    return true;
}

bool SaveXpm(const KrnFilter& filter, const ThreadSettings* settings, BitmapRecord* bitmap,
             const std::string& outPath, uint64_t* bytesWritten, std::string* error) {
    if (bitmap->bitsPerPixel == 8 && (bitmap->colorCount < 1 || bitmap->colorCount > 256)) {
        *error = "the bitmap has no usable palette";
        return false;
    }
    OutputFile out(outPath);
    ThreadSettings redirected = *settings;
    InstallOutputHooks(&out, &redirected);
    // The writer names the array after the file name it is given; the real
    // path only reaches the open hook, which ignores the name.
    std::string name = ArrayNameFor(outPath) + ".xpm";
    SaveRequest request;
    KrnBuildSaveRequest(&request, name.c_str(), bitmap, &redirected);
    int32_t result = filter.save(&request);
    if (result != FLT_SUCCESS) {
        *error = SaveResultText(result);
        if (out.failed) *error += ": " + out.failure;
        return false;
    }
    if (!out.Commit()) {
        *error = "cannot write the output file: " + out.failure;
        return false;
    }
    *bytesWritten = out.bytesWritten;
    return true;
}

std::string ArrayNameFor(const std::string& outPath) {
    std::string base = BaseName(outPath);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::string name;
    for (char c : base) {
        bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        name += word ? c : '_';
    }
    if (name.empty()) name = "image";
    if (name[0] >= '0' && name[0] <= '9') name.insert(0, "_");
    return name;
}
