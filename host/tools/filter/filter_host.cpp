#include "tools/filter/filter_host.h"

#include "kernel/instrumentation.h"  // the allocation knob
#include "kernel/messages.h"
#include "tools/codecs/alloc_knob.h"
#include "tools/codecs/pixel_limit.h"
#include "tools/io/host_os.h"
#include "tools/io/output_file.h"

namespace {

std::string WithCode(const std::string& text, int32_t code) {
    return Format("%s (code %d)", text.c_str(), static_cast<int>(code));
}

std::string ResultText(KrnExport which, int32_t code) {
    return WithCode(KrnResultMessage(which, code), code);
}

// The refusal of a values line, -13 (a side) or -27 (colours or key
// length), in the kernel's words for the probe where it has them, else in
// the tool's: one text whether the probe or the loader refused it.
std::string RefusalText(int32_t code) {
    if (const char* text = KrnKnownResultMessage(kKrnInfo, code)) return WithCode(text, code);
    if (code == FLT_ERR_INVALID_PARAMETER) {
        return WithCode(Format("the values line gives a width or height outside 1 to %d, which "
                               "the loader does not read",
                               FLT_MAX_SIDE),
                        code);
    }
    return WithCode(Format("the values line gives a colour count or characters per pixel that "
                           "the loader does not read (1 to %u colours, or a byte-code count; 1 "
                           "to %d characters per pixel)",
                           FLT_MAX_COLORS, FLT_MAX_CHARS_PER_PIXEL),
                    code);
}

struct DroppedRows {
    int32_t rows = 0;  // delivered so far
};

extern "C" int32_t FLT_STDCALL DropRow(uint32_t context, BitmapRecord*, const uint8_t*, int32_t,
                                       int32_t rowNumber, int32_t, uint32_t) {
    reinterpret_cast<DroppedRows*>(static_cast<uintptr_t>(context))->rows = rowNumber + 1;
    return 1;
}

// fltLoad of the input (up to in->limit) into `bitmap`, or with each row
// dropped when `dropped` is given: the loader's result.
int32_t RunLoad(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                BitmapRecord* bitmap, DroppedRows* dropped) {
    ThreadSettings hooked = *settings;
    InstallInputHooks(in, &hooked);
    in->failure.clear();
    LoadRequest request;
    KrnBuildLoadRequest(&request, in->path.c_str(), bitmap, &hooked);
    if (dropped != nullptr) {
        request.putRow = DropRow;
        request.putRowContext = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dropped));
    }
    const int32_t result = filter.load(&request);
    // This module closes the file on every way out, a fault too; one given
    // with --module may not, and the next reading would find it open.
    in->Close();
    return result;
}

// One row of the probed shape, for the palette the loader hands over.
BitmapRecord* OneRowBitmap(int32_t width, int32_t bitsPerPixel) {
    const uint32_t side = width >= 1 && width <= FLT_MAX_SIDE ? static_cast<uint32_t>(width) : 1;
    const uint32_t bpp = bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32
                             ? static_cast<uint32_t>(bitsPerPixel)
                             : 8;
    return KrnBitmapCreate(side, 1, bpp, 1);
}

// The loader's verdict on the values line alone: the load of the bytes up
// to the end of what the probe read, which ends in the colour table when
// the line is one the loader reads. Only for a probe that does not check
// the loader's limits: the bytes are still in the input's buffer.
int32_t LoaderOnValuesLine(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                           uint64_t probed, int32_t width, int32_t bitsPerPixel) {
    DroppedRows rows;
    BitmapPtr bitmap(OneRowBitmap(width, bitsPerPixel));
    if (!bitmap) return FLT_ERR_NO_MEMORY;
    in->SetLimit(probed);
    int32_t result = RunLoad(filter, settings, in, bitmap.get(), &rows);
    in->SetLimit(UINT64_MAX);
    return result;
}

// Where a load that ended with -7 stopped.
struct LoadStop {
    uint64_t consumed;  // bytes the loader had read
    bool ended;         // it met the end of the input
    int32_t rows;       // rows handed over
    int32_t height;
    bool tableRead;  // past the colour table
    bool paletteFile;
};

std::string ShortLoadText(InputFile* in, const LoadStop& stop) {
    const uint64_t consumed = stop.consumed;
    const bool ended = stop.ended;
    const int32_t rows = stop.rows;
    const bool tableRead = stop.tableRead;
    const bool paletteFile = stop.paletteFile;
    uint64_t line = 0, column = 0;
    const bool placed = consumed > 0 && TextPlace(in, consumed - 1, &line, &column);
    const std::string row =
        Format("row %d of %d", static_cast<int>(rows) + 1, static_cast<int>(stop.height));
    std::string text;
    if (ended) {
        if (tableRead) {
            text = "the file ends inside " + row;
        } else if (paletteFile) {
            text = "the file ends inside the colour table";
        } else {
            text = "the file ends in the colour table or " + row;
        }
        if (placed) text += Format(", at line %llu", static_cast<unsigned long long>(line));
    } else {
        text = row + " is short or uses a pixel key the colour table lacks";
        if (placed) {
            text += Format(": the loader stopped at line %llu, column %llu",
                           static_cast<unsigned long long>(line),
                           static_cast<unsigned long long>(column));
        }
    }
    return WithCode(text, FLT_ERR_FILE_READ);
}

}  // namespace

bool LoadModule(const std::string& path, KrnFilter* filter, std::string* error) {
    char why[512] = {};
    if (KrnLoadFilter(path.c_str(), filter, why, sizeof why)) return true;
    // The kernel's message says what failed, and names the path.
    *error = why[0] ? std::string(why) : "cannot load the XPM module " + path;
    return false;
}

XpmVerdict ProbeXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                    XpmInfo* info, std::string* error) {
    ThreadSettings hooked = *settings;
    InstallInputHooks(in, &hooked);
    in->failure.clear();
    int32_t handle =
        hooked.openHook(in->path.c_str(), FLT_OPEN_READ, FLT_OPEN_MODE, hooked.openUserData);
    if (handle == -1) {
        *error = in->failure;
        return XpmVerdict::Unreadable;
    }
    FileInfoRecord fileInfo = {};
    InfoRequest request;
    KrnBuildInfoRequest(&request, handle, &fileInfo, &hooked);
    int32_t result = filter.info(&request);
    const uint64_t probed = in->Consumed();
    // The probe seeks to the start again once the signature has passed.
    const bool signature = in->seeks >= 2;
    hooked.closeHook(handle, hooked.closeUserData);
    if (!in->failure.empty()) {
        // What the module made of a file it could not read matters less
        // than why it could not.
        *error = in->failure;
        return XpmVerdict::Unreadable;
    }
    if (result == FLT_ERR_INVALID_PARAMETER || result == FLT_ERR_BITS_PER_PIXEL) {
        *error = RefusalText(result);
        return XpmVerdict::Refused;
    }
    const bool passed = result == FLT_SUCCESS;
    if (!passed && !(result == FLT_ERR_NOT_XPM && signature)) {
        *error = ResultText(kKrnInfo, result);
        return XpmVerdict::NotXpm;
    }
    // This module's probe refuses what its loader refuses of the values
    // line, and the load says the rest. A probe that does not check (one
    // given with --module) may pass a side no bitmap can have, or call a
    // colour count of 0 "not XPM": the loader's word on the line then.
    const bool sides = fileInfo.width >= 1 && fileInfo.width <= FLT_MAX_SIDE &&
                       fileInfo.height >= 1 && fileInfo.height <= FLT_MAX_SIDE;
    if (!passed || !sides) {
        const int32_t loader =
            LoaderOnValuesLine(filter, settings, in, probed, passed ? fileInfo.width : 1,
                               passed ? fileInfo.bitsPerPixel : 8);
        if (!in->failure.empty()) {
            *error = in->failure;
            return XpmVerdict::Unreadable;
        }
        if (loader == FLT_ERR_BITS_PER_PIXEL || (loader == FLT_ERR_INVALID_PARAMETER && passed)) {
            *error = RefusalText(loader);
            return XpmVerdict::Refused;
        }
        if (!passed) {
            *error = ResultText(kKrnInfo, result);
            return XpmVerdict::NotXpm;
        }
    }
    info->width = fileInfo.width;
    info->height = fileInfo.height;
    info->bitsPerPixel = fileInfo.bitsPerPixel;
    info->imageSize = fileInfo.imageSize;
    return XpmVerdict::Xpm;
}

namespace {

// Probe, then one fltLoad of the input with each row dropped as it comes.
// The probe and the load read the file once between them.
bool ProbeAndVerify(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                    XpmInfo* info, std::string* error) {
    if (ProbeXpm(filter, settings, in, info, error) != XpmVerdict::Xpm) return false;
    DroppedRows dropped;
    BitmapPtr made(OneRowBitmap(info->width, info->bitsPerPixel));
    if (!made) {
        *error = "not enough memory to make the bitmap";
        return false;
    }
    struct ReleaseAtEnd {
        InputFile* in;
        ~ReleaseAtEnd() { in->Release(); }
    } release{in};
    const int32_t result = RunLoad(filter, settings, in, made.get(), &dropped);
    if (result == FLT_ERR_FILE_READ && in->failure.empty()) {
        // A palette file hands its palette over after the colour table.
        uint32_t paletteCount = 0;
        KrnBitmapPalette(made.get(), &paletteCount);
        *error = ShortLoadText(in, {in->closedAt, in->atEnd, dropped.rows, info->height,
                                    dropped.rows > 0 || paletteCount > 0, info->bitsPerPixel == 8});
        return false;
    }
    if (result == FLT_ERR_INVALID_PARAMETER || result == FLT_ERR_BITS_PER_PIXEL) {
        // A line the probe passed (it does not check the loader's limits):
        // the load's refusal is the verdict.
        *error = RefusalText(result);
        return false;
    }
    if (result != FLT_SUCCESS) {
        *error = ResultText(kKrnLoad, result);
        if (!in->failure.empty()) *error += ": " + in->failure;
        return false;
    }
    if (dropped.rows < info->height) {
        *error = "the loader reported success but delivered too few rows";
        return false;
    }
    return true;
}

// The kernel's words for a load that did not end with 1.
std::string LoadFailureText(InputFile* in, const KrnXpmImage& image, int32_t result) {
    if (result == KRN_ERR_INPUT_READ) return in->failure;
    if (result == KRN_ERR_INPUT_TOO_LARGE)
        return "the file is larger than " + MegabytesText(kMaxInputBytes);
    if (result == FLT_ERR_FILE_READ && in->failure.empty()) {
        const bool tableRead = image.rowsDelivered > 0 ||
                               (image.colorTableEnd != 0 && image.bytesRead >= image.colorTableEnd);
        return ShortLoadText(in, {image.bytesRead, image.endOfInput != 0, image.rowsDelivered,
                                  image.height, tableRead, image.layout == KRN_XPM_PALETTE});
    }
    if (result == FLT_ERR_INVALID_PARAMETER || result == FLT_ERR_BITS_PER_PIXEL)
        return RefusalText(result);
    if (result == KRN_ERR_SHAPE) return "the loader reported success but delivered too few rows";
    std::string text = ResultText(kKrnLoad, result);
    if (!in->failure.empty()) text += ": " + in->failure;
    return text;
}

}  // namespace

bool LoadXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
             LoadedXpm* loaded, std::string* error, uint64_t maxPixels) {
    // The tool's probe first: its verdict on a values line is the one
    // `info` gives, also for a module given with --module.
    XpmInfo info;
    if (ProbeXpm(filter, settings, in, &info, error) != XpmVerdict::Xpm) return false;
    if (!WithinPixelCount(static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height),
                          maxPixels, error))
        return false;
    const uint64_t bytes = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) *
                           static_cast<uint64_t>(info.bitsPerPixel / 8);
    if (bytes > kMaxBitmapBytes) {
        *error = "the image is too large to hold in memory";
        return false;
    }
    // The kernel makes the bitmap: the knob for it strikes here.
    if (InjectedAllocFailure(AllocPoint::Bitmap)) {
        *error = "not enough memory to make the bitmap";
        return false;
    }
    if (InjectedAllocFailure(AllocPoint::Module)) KrnFailAllocationAt(1);
    // Nothing more is read of it once the message is made, and an output
    // may be about to replace it.
    struct ReleaseAtEnd {
        InputFile* in;
        ~ReleaseAtEnd() { in->Release(); }
    } release{in};
    ThreadSettings hooked = *settings;
    InstallInputHooks(in, &hooked);
    in->failure.clear();
    KrnXpmLoadOptions options;
    KrnXpmLoadDefaults(&options);
    options.settings = &hooked;
    options.maxInputBytes = static_cast<uint32_t>(kMaxInputBytes);
    const int32_t result = KrnLoadFile(&filter, in->path.c_str(), &options, loaded->get());
    // A module given with --module may leave the file open.
    in->Close();
    if (result == FLT_SUCCESS) return true;
    if (result == FLT_ERR_NO_MEMORY || result == FLT_ERR_LOAD_NO_MEMORY) {
        *error = ResultText(kKrnLoad, result);
        return false;
    }
    *error = LoadFailureText(in, **loaded, result);
    return false;
}

bool VerifyXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
               XpmInfo* info, std::string* error) {
    return ProbeAndVerify(filter, settings, in, info, error);
}

bool SaveXpm(const KrnFilter& filter, const ThreadSettings* settings, BitmapRecord* bitmap,
             const std::string& outPath, uint64_t* bytesWritten, std::string* error,
             const XpmWriting& how) {
    if (bitmap->bitsPerPixel == 8 && (bitmap->colorCount < 1 || bitmap->colorCount > 256)) {
        *error = "the bitmap has no usable palette";
        return false;
    }
    OutputFile out(outPath, how.waitForReader);
    ThreadSettings redirected = *settings;
    InstallOutputHooks(&out, &redirected);
    KrnXpmSaveOptions options;
    KrnXpmSaveDefaults(&options);
    options.flags =
        (how.moduleText ? KRN_SAVE_MODULE_TEXT : 0u) | (how.constArray ? KRN_SAVE_CONST : 0u);
    const std::string name = how.name.empty() ? ArrayNameFor(outPath) : how.name;
    options.name = name.c_str();
    uint8_t none[256] = {};
    bool anyNone = false;
    for (size_t i = 0; i < how.none.size() && i < 256; ++i) {
        none[i] = how.none[i] ? 1 : 0;
        anyNone |= how.none[i];
    }
    options.none = anyNone ? none : nullptr;
    options.alphaThreshold = how.alphaThreshold;
    if (how.from != nullptr) {
        options.hasHotspot = how.from->hasHotspot;
        options.hotspotX = how.from->hotspotX;
        options.hotspotY = how.from->hotspotY;
        options.extensions = how.from->extensions;
        options.extensionCount = how.from->extensionCount;
    }
    // The module names the array after the file name it is given (with
    // --byte-code); the real path only reaches the open hook.
    const std::string fileName = name + ".xpm";
    SaveRequest request;
    KrnBuildSaveRequest(&request, fileName.c_str(), bitmap, &redirected);
    const int32_t result = KrnSaveXpm(&filter, &request, &options);
    if (result != FLT_SUCCESS) {
        *error = ResultText(kKrnSave, result);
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
    const std::string base = IsStandardOutput(outPath) ? std::string("image") : BaseName(outPath);
    char name[128] = "";
    KrnXpmArrayName(base.c_str(), name, sizeof name);
    return name;
}
