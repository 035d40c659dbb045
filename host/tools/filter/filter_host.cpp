#include "tools/filter/filter_host.h"

#include "kernel/instrumentation.h"  // the allocation knob
#include "kernel/messages.h"
#include "tools/codecs/alloc_knob.h"
#include "tools/codecs/pixel_limit.h"
#include "tools/io/host_os.h"
#include "tools/io/output_file.h"
#include "tools/filter/portable_xpm.h"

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

// Where a load that ended with -7 stopped, from what the read hooks saw.
std::string ShortLoadText(InputFile* in, BitmapRecord* bitmap, int32_t rows, int32_t height) {
    // The loader has closed the file: where it was then.
    const uint64_t consumed = in->closedAt;
    const bool ended = in->atEnd;
    uint64_t line = 0, column = 0;
    const bool placed = consumed > 0 && TextPlace(in, consumed - 1, &line, &column);
    uint32_t paletteCount = 0;
    KrnBitmapPalette(bitmap, &paletteCount);
    // A palette file hands its palette over after the colour table.
    const bool tableRead = rows > 0 || paletteCount > 0;
    const bool paletteFile = bitmap->bitsPerPixel == 8;
    const std::string row =
        Format("row %d of %d", static_cast<int>(rows) + 1, static_cast<int>(height));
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

// Probe, then one fltLoad of the input: into a fresh top-down bitmap of
// the probed shape when `bitmap` is given, else with each row dropped as
// it comes. The probe and the load read the file once between them.
// A probed size of more than `maxPixels` (0: no limit) is refused before
// a bitmap is made.
bool ProbeAndLoad(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                  XpmInfo* info, BitmapPtr* bitmap, uint64_t maxPixels, std::string* error) {
    if (ProbeXpm(filter, settings, in, info, error) != XpmVerdict::Xpm) return false;
    BitmapPtr made;
    DroppedRows dropped;
    if (bitmap != nullptr) {
        if (!WithinPixelCount(static_cast<uint32_t>(info->width),
                              static_cast<uint32_t>(info->height), maxPixels, error))
            return false;
        const uint64_t bytes = static_cast<uint64_t>(info->width) *
                               static_cast<uint64_t>(info->height) *
                               static_cast<uint64_t>(info->bitsPerPixel / 8);
        if (bytes > kMaxBitmapBytes) {
            *error = "the image is too large to hold in memory";
            return false;
        }
        made.reset(CreateBitmap(static_cast<uint32_t>(info->width), info->height,
                                static_cast<uint32_t>(info->bitsPerPixel), 1));
    } else {
        made.reset(OneRowBitmap(info->width, info->bitsPerPixel));
    }
    if (!made) {
        *error = "not enough memory to make the bitmap";
        return false;
    }
    if (bitmap != nullptr && InjectedAllocFailure(AllocPoint::Module)) KrnFailAllocationAt(1);
    // Nothing more is read of it once the message is made, and an output
    // may be about to replace it.
    struct ReleaseAtEnd {
        InputFile* in;
        ~ReleaseAtEnd() { in->Release(); }
    } release{in};
    const int32_t result =
        RunLoad(filter, settings, in, made.get(), bitmap != nullptr ? nullptr : &dropped);
    const int32_t rows = bitmap != nullptr ? KrnBitmapRowsStored(made.get()) : dropped.rows;
    if (result == FLT_ERR_FILE_READ && in->failure.empty()) {
        *error = ShortLoadText(in, made.get(), rows, info->height);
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
    if (rows < info->height) {
        *error = "the loader reported success but delivered too few rows";
        return false;
    }
    if (bitmap != nullptr) *bitmap = std::move(made);
    return true;
}

}  // namespace

bool LoadXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
             BitmapPtr* bitmap, std::string* error, uint64_t maxPixels) {
    XpmInfo info;
    return ProbeAndLoad(filter, settings, in, &info, bitmap, maxPixels, error);
}

bool VerifyXpm(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
               XpmInfo* info, std::string* error) {
    return ProbeAndLoad(filter, settings, in, info, nullptr, 0, error);
}

bool SaveXpm(const KrnFilter& filter, const ThreadSettings* settings, BitmapRecord* bitmap,
             const std::string& outPath, uint64_t* bytesWritten, std::string* error,
             const std::vector<bool>* noneLines, bool moduleText, bool waitForReader) {
    if (bitmap->bitsPerPixel == 8 && (bitmap->colorCount < 1 || bitmap->colorCount > 256)) {
        *error = "the bitmap has no usable palette";
        return false;
    }
    OutputFile out(outPath, waitForReader);
    ThreadSettings redirected = *settings;
    InstallOutputHooks(&out, &redirected);
    PortableXpm pass;
    if (noneLines != nullptr) pass.none = *noneLines;
    if (bitmap->bitsPerPixel == 8 && !moduleText) InstallPortableXpm(&pass, &redirected);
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
    if (!out.Commit()) {
        *error = "cannot write the output file: " + out.failure;
        return false;
    }
    *bytesWritten = out.bytesWritten;
    return true;
}

std::string ArrayNameFor(const std::string& outPath) {
    std::string base = IsStandardOutput(outPath) ? std::string("image") : BaseName(outPath);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::string name;
    for (size_t i = 0; i < base.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(base[i]);
        bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // A character beyond ASCII is one '_', whatever its UTF-8 length.
        if (c >= 0x80 && (c & 0xC0) == 0x80) continue;
        name += word ? static_cast<char>(c) : '_';
    }
    if (name.empty()) name = "image";
    if (name[0] >= '0' && name[0] <= '9') name.insert(0, "_");
    return name;
}
