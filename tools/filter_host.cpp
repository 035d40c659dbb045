/*
 * Runs the module's info, load and save entry points with the tool's own file hooks in place of
 * the caller's. Each run works on a local copy of the settings, builds a request with it, calls
 * the module and turns a bad result code or a hook failure into a message. LoadXpm probes first,
 * since it needs the size and depth to create the bitmap that the loader fills. SaveXpm writes
 * through an OutputFile and commits it only after the module reports success.
 */
#include "tools/filter_host.h"

#include "kernel/messages.h"
#include "tools/alloc_knob.h"
#include "tools/host_os.h"
#include "tools/output_file.h"

namespace {

std::string ResultText(KrnExport which, int32_t code) {
    return Format("%s (code %d)", KrnResultMessage(which, code), static_cast<int>(code));
}

// A bitmap this large would not fit the address space of a 32-bit host
// next to its conversions.
constexpr uint64_t kMaxBitmapBytes = 256u << 20;

}  // namespace

bool LoadModule(const std::string& path, KrnFilter* filter, std::string* error) {
    // Zeroed, so that an empty first byte afterwards means the kernel gave no message.
    char why[512] = {};
    if (KrnLoadFilter(path.c_str(), filter, why, sizeof why)) return true;
    // The kernel's message says what failed, and names the path.
    *error = why[0] ? std::string(why) : "cannot load the XPM module " + path;
    return false;
}

bool ProbeXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
              XpmInfo* info, std::string* error) {
    // The hooks go into a copy because the caller's settings are const. The copy has to live until
    // the module call is over, as the request is built with its address.
    ThreadSettings hooked = *settings;
    InstallInputHooks(in, &hooked);
    in->failure.clear();
    int32_t handle =
        hooked.openHook(in->path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, hooked.openUserData);
    if (handle == -1) {
        *error = in->failure;
        return false;
    }
    FileInfoRecord fileInfo = {};
    InfoRequest request;
    KrnBuildInfoRequest(&request, handle, &fileInfo, &hooked);
    int32_t result = filter.info(&request);
    // The handle is closed before any result is looked at, so each return below leaves it closed.
    hooked.closeHook(handle, hooked.closeUserData);
    if (!in->failure.empty()) {
        // What the module made of a file it could not read matters less
        // than why it could not.
        *error = in->failure;
        return false;
    }
    if (result != FLT_SUCCESS) {
        *error = ResultText(kKrnInfo, result);
        return false;
    }
    info->width = fileInfo.width;
    info->height = fileInfo.height;
    info->bitsPerPixel = fileInfo.bitsPerPixel;
    info->imageSize = fileInfo.imageSize;
    return true;
}

bool LoadXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
             BitmapPtr* bitmap, std::string* error) {
    XpmInfo info;
    if (!ProbeXpm(filter, settings, in, &info, error)) return false;
    // The loader itself tests neither width nor height.
    if (info.width <= 0 || info.height <= 0) {
        *error = "the values line gives no usable width and height";
        return false;
    }
    if (info.width > kMaxXpmSide || info.height > kMaxXpmSide) {
        *error = "the image is wider or taller than 32767 pixels, more than the loader reads";
        return false;
    }
    // Both sides are positive by now, so the casts to unsigned keep their values, and 64 bits hold
    // the largest product. 8192 by 8192 at 32 bits is 268435456 bytes, exactly the limit, and
    // passes; 32767 by 32767 at 8 bits is 1073676289 and does not.
    uint64_t bytes = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) *
                     static_cast<uint64_t>(info.bitsPerPixel / 8);
    if (bytes > kMaxBitmapBytes) {
        *error = "the image is too large to hold in memory";
        return false;
    }
    // The bitmap stays in this local owner until the load has been checked, so a failure leaves
    // the caller's pointer as it was.
    BitmapPtr made(CreateBitmap(static_cast<uint32_t>(info.width), info.height,
                                static_cast<uint32_t>(info.bitsPerPixel), 1));
    if (!made) {
        *error = "not enough memory to make the bitmap";
        return false;
    }
    ThreadSettings hooked = *settings;
    InstallInputHooks(in, &hooked);
    in->failure.clear();
    LoadRequest request;
    KrnBuildLoadRequest(&request, in->path.c_str(), made.get(), &hooked);
    if (InjectedAllocFailure(AllocPoint::Module)) KrnFailAllocationAt(1);
    int32_t result = filter.load(&request);
    in->Close();  // the loader closes what it opened, but not on every path
    if (result != FLT_SUCCESS) {
        *error = ResultText(kKrnLoad, result);
        // Here the read error is added to the module's result, whereas ProbeXpm reports the read
        // error alone.
        if (!in->failure.empty()) *error += ": " + in->failure;
        return false;
    }
    // A success code is not enough: 9 rows stored for a height of 10 is still a failure.
    if (KrnBitmapRowsStored(made.get()) < info.height) {
        *error = "the loader reported success but delivered too few rows";
        return false;
    }
    *bitmap = std::move(made);
    return true;
}

bool SaveXpm(const KrnFilter& filter, const ThreadSettings* settings, BitmapRecord* bitmap,
             const std::string& outPath, uint64_t* bytesWritten, std::string* error) {
    // Only 8-bit pixels are palette indexes, so the other depths pass whatever colorCount holds.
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
        *error = ResultText(kKrnSave, result);
        if (out.failed) *error += ": " + out.failure;
        return false;
    }
    // The commit can itself fail, so bytesWritten is set only after it.
    if (!out.Commit()) {
        *error = "cannot write the output file: " + out.failure;
        return false;
    }
    *bytesWritten = out.bytesWritten;
    return true;
}

// Makes a C identifier from the base name without its last extension: my-icon.v2.xpm gives
// my_icon_v2, 3d.xpm gives _3d, and "-" gives image.
std::string ArrayNameFor(const std::string& outPath) {
    std::string base = outPath == "-" ? std::string("image") : BaseName(outPath);
    size_t dot = base.rfind('.');
    // A dot in first place starts no extension: .xpm stays whole and becomes _xpm.
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::string name;
    for (size_t i = 0; i < base.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(base[i]);
        bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // A character beyond ASCII is one '_', whatever its UTF-8 length.
        if (c >= 0x80 && (c & 0xC0) == 0x80) continue;
        // For the two bytes C3 A9 of an accented e, C3 gives the '_' and A9 was skipped above.
        name += word ? static_cast<char>(c) : '_';
    }
    // Reached when the path has no base name, such as a bare "/".
    if (name.empty()) name = "image";
    if (name[0] >= '0' && name[0] <= '9') name.insert(0, "_");
    return name;
}
