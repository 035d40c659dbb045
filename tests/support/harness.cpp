/*
 * Plays the host for the module's info, load and save entry points, on files held in memory, and
 * checks what the module does with its requests, callbacks, kernel blocks and handles. HostInit
 * comes first and HostDestroy last; in between, each call builds a request, notes the counters,
 * arms at most one fault, calls the export, disarms the fault and compares. The callbacks find
 * their recorder through a thread-local pointer that is set only around the export call.
 * Deviations are added to Problems as text and do not stop the test. HostRoundTrip chains save,
 * probe and load, and compares the pixels and palette with the source bitmap.
 */
#include "tests/support/harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "color/wide_key_index.h"
#include "xpm_write/writer.h"

namespace {

// Values the module must hand through untouched.
constexpr uint32_t kPutRowContext = 0x5A17C0DEu;
constexpr uint32_t kLoadHostParam1 = 0x0BADF00Du;
constexpr uint32_t kSaveHostParam1 = 0x00C0FFEEu;
// Written by a failing beginRows. It differs from kSaveHostParam1, so HostSave can see whether the
// module stored the changed word back into the request.
constexpr uint32_t kBeginRowsChangedParam1 = 0x0D15EA5Eu;

// More than this many bytes of decoded rows are checked but not kept.
constexpr size_t kKeepPixelBytes = size_t(1) << 22;

// The loader's kernel blocks: row buffer, colour records, palette.
constexpr int32_t kLoaderKernelBlocks = 3;

// What one load should deliver and what has arrived so far. It owns nothing: the pointers lead to
// the caller's Problems, the bitmap HostLoad made and the pixel vector of its result.
struct PutRowRecorder {
    Problems* problems;
    BitmapRecord* bitmap;
    int32_t height;     // 0 when unknown
    uint32_t rowBytes;  // 0 when unknown
    int32_t calls;
    int64_t failAt;  // -1: none
    int32_t failValue;
    bool faultReached;
    bool globalChecks;
    int32_t liveBefore;
    // XOR of the row bytes read, kept so that the reads have a use.
    uint8_t touched;
    std::vector<uint8_t>* pixels;
};

// One load at a time per thread, so the recorder travels beside the
// context word, which is checked against a constant.
thread_local PutRowRecorder* tlsPutRowRecorder = nullptr;

// Checks the arguments of each row against the recorder, keeps the row if there is room, and
// returns 1 to go on or the fault's value at the chosen row. A recorder must be set on this
// thread, as the pointer is used without a test.
int32_t FLT_STDCALL RecordingPutRow(uint32_t context, BitmapRecord* bitmap, const uint8_t* row,
                                    int32_t flags, int32_t rowNumber, int32_t rowCount,
                                    uint32_t hostParam1) {
    PutRowRecorder* rec = tlsPutRowRecorder;
    Problems* p = rec->problems;
    // Taken before the increment, so rows count from 0 while calls also includes a row that is
    // then refused.
    int32_t index = rec->calls++;
    if (context != kPutRowContext) p->Add("putRow %d: context 0x%08x changed", index, context);
    if (bitmap != rec->bitmap)
        p->Add("putRow %d: bitmap %p is not the request's", index, static_cast<void*>(bitmap));
    if (hostParam1 != kLoadHostParam1)
        p->Add("putRow %d: hostParam1 0x%08x changed", index, hostParam1);
    if (rowCount != 1) p->Add("putRow %d: row count %d", index, rowCount);
    if (rowNumber != index) p->Add("putRow call %d: row number %d", index, rowNumber);
    if (rec->height > 0 && index >= rec->height)
        p->Add("putRow %d: beyond the height %d", index, rec->height);
    // The first and last flags are added to the common ones; a picture of height 1 must carry both
    // on its single row.
    int32_t expected = FLT_ROW_FLAGS | (index == 0 ? FLT_ROW_FIRST : 0);
    // Without a known height the last row cannot be foretold, so the other branch masks
    // FLT_ROW_LAST out of the comparison.
    if (rec->height > 0) {
        if (index == rec->height - 1) expected |= FLT_ROW_LAST;
        if (flags != expected) p->Add("putRow %d: flags %d, expected %d", index, flags, expected);
    } else if ((flags & ~FLT_ROW_LAST) != expected) {
        p->Add("putRow %d: flags %d", index, flags);
    }
    if (row == nullptr) {
        p->Add("putRow %d: null row", index);
    } else if (rec->rowBytes > 0) {
        // Reading every byte lets the sanitizers see a short row buffer.
        bool keep = rec->pixels->size() + rec->rowBytes <= kKeepPixelBytes;
        uint8_t sum = 0;
        for (uint32_t i = 0; i < rec->rowBytes; ++i) sum ^= row[i];
        rec->touched ^= sum;
        // Rows have one size, so once a row does not fit no later one does, and pixels holds whole
        // rows from the top.
        if (keep) rec->pixels->insert(rec->pixels->end(), row, row + rec->rowBytes);
    } else {
        // With the row size unknown, only the first byte can be relied on to exist.
        rec->touched ^= row[0];
    }
    if (rec->globalChecks) {
        // Counted against the level before the load, so blocks held by the test itself do not
        // matter. The count is not tied to a host, hence the globalChecks switch.
        int32_t held = KrnLiveAllocations() - rec->liveBefore;
        if (held > kLoaderKernelBlocks)
            p->Add("putRow %d: %d kernel blocks held during the rows", index, held);
    }
    // The fault comes after the checks, so the refused row has been examined and kept like the
    // others.
    if (rec->failAt >= 0 && index == rec->failAt) {
        rec->faultReached = true;
        return rec->failValue;
    }
    return 1;
}

// A read hook in front of the host's that fails one read, by number.
struct ReadOnceFault {
    ReadHookFn inner;
    uint32_t innerData;
    int64_t failAt;
    int64_t reads;
};

int32_t FLT_STDCALL ReadFailingOnce(int32_t handle, void* buffer, uint32_t count,
                                    uint32_t userData) {
    // The hook's user data is a 32-bit word, so the address of the fault record has to fit in it.
    ReadOnceFault* f = reinterpret_cast<ReadOnceFault*>(static_cast<uintptr_t>(userData));
    // The count rises on the failed read too, so later reads go through to the inner hook. A
    // failAt of 0 fails the first read.
    if (f->reads++ == f->failAt) return 0;
    return f->inner(handle, buffer, count, f->innerData);
}

}  // namespace

// Each problem becomes one line of text. vsnprintf cuts a message at 511 characters, and text only
// grows, so a test can report several problems at once.
void Problems::Add(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
    text += '\n';
}

// With no exports given, the functions linked into the test are used. The settings are initialised
// before the file system is installed, as the install has to work on finished settings.
void HostInit(XpmHost* host, bool globalChecks, const KrnFilter* exports) {
    host->exports = exports != nullptr ? *exports : KrnFilter{nullptr, fltInfo, fltLoad, fltSave};
    host->fs = KrnMemFsCreate();
    KrnInitSettings(&host->settings);
    KrnMemFsInstall(host->fs, &host->settings);
    host->globalChecks = globalChecks;
}

// The settings were installed for this file system, so the host needs a new HostInit before
// further use.
void HostDestroy(XpmHost* host) {
    KrnMemFsDestroy(host->fs);
    host->fs = nullptr;
}

void HostPut(XpmHost* host, const std::string& name, const void* data, size_t size) {
    KrnMemFsPut(host->fs, name.c_str(), data, static_cast<uint32_t>(size));
}

void HostWarmUp(XpmHost* host) {
    // A probe of handle 0 touches no file but takes the settings over.
    FileInfoRecord info{};
    InfoRequest request;
    KrnBuildInfoRequest(&request, 0, &info, &host->settings);
    host->exports.info(&request);
}

// ---------------------------------------------------------------- probe

ProbeResult HostProbe(XpmHost* host, const std::string& name, Problems* problems,
                      int64_t failReadAt) {
    // A missing file returns this zeroed result, and the export is not called.
    ProbeResult out{0, 0, 0, 0, 0};
    int32_t handle = KrnMemFsOpenHandle(host->fs, name.c_str());
    if (handle == -1) {
        problems->Add("probe: no file %s", name.c_str());
        return out;
    }
    FileInfoRecord info;
    // A non-zero fill makes stray stores visible, including stores of 0, which a cleared record
    // would hide.
    std::memset(&info, 0xA5, sizeof info);
    const FileInfoRecord before = info;
    InfoRequest request;
    KrnBuildInfoRequest(&request, handle, &info, &host->settings);
    const InfoRequest requestBefore = request;
    int32_t liveBefore = KrnLiveAllocations();

    // Armed after the file is opened and disarmed before the handle is closed, so only the
    // export's own reads can fail.
    if (failReadAt >= 0) KrnMemFsFailReadAt(host->fs, failReadAt);
    out.result = host->exports.info(&request);
    if (failReadAt >= 0) KrnMemFsFailReadAt(host->fs, -1);
    KrnMemFsCloseHandle(host->fs, handle);

    if (std::memcmp(&request, &requestBefore, sizeof request) != 0)
        problems->Add("probe: the InfoRequest was written");
    // Checked for failed probes too, so a block leaked on an error path shows.
    if (host->globalChecks && KrnLiveAllocations() != liveBefore)
        problems->Add("probe: live allocations %d -> %d", liveBefore, KrnLiveAllocations());
    // The probe's own handle is closed by now, so a non-zero count is a leak. The test must not
    // hold other handles on this file system.
    if (KrnMemFsOpenHandles(host->fs) != 0)
        problems->Add("probe: %d handles open", KrnMemFsOpenHandles(host->fs));

    // -9: no signature or values line; -13 and -27: values the loader
    // refuses too, with the same code.
    if (out.result == FLT_ERR_FILE_FORMAT || out.result == FLT_ERR_INVALID_PARAMETER ||
        out.result == FLT_ERR_BITS_PER_PIXEL) {
        // A refusal must leave the record as it was. The caller then gets the result code with all
        // sizes at 0.
        if (std::memcmp(&info, &before, sizeof info) != 0)
            problems->Add("probe: failed but wrote the FileInfoRecord");
        return out;
    }
    if (out.result != FLT_SUCCESS) {
        problems->Add("probe: result %d is not 1, -9, -13 or -27", out.result);
        return out;
    }
    if (info.width < 1 || info.width > FLT_MAX_SIDE || info.height < 1 ||
        info.height > FLT_MAX_SIDE)
        problems->Add("probe: accepted a size of %dx%d", info.width, info.height);
    // Copied even when a check fails, so that a following load can still use what the probe said.
    out.width = info.width;
    out.height = info.height;
    out.bitsPerPixel = info.bitsPerPixel;
    out.imageSize = info.imageSize;
    if (info.format != FILE_FORMAT_XPM) problems->Add("probe: format %d", info.format);
    if (info.word64 != 1 || info.word68 != 0)
        problems->Add("probe: words 64/68 are %u/%u", info.word64, info.word68);
    int32_t bpp = info.bitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        problems->Add("probe: bits per pixel %d", bpp);
    // Rows are padded to four bytes: width 5 at 24 bits is 120 bits, (120 + 31) >> 3 is 18, and
    // clearing the low two bits gives 16.
    uint32_t stride =
        ((static_cast<uint32_t>(info.width) * static_cast<uint32_t>(bpp) + 31u) >> 3) & ~3u;
    uint32_t size = stride * static_cast<uint32_t>(info.height);
    if (info.imageSize != size)
        problems->Add("probe: image size %u, expected %u", info.imageSize, size);
    // Every byte outside the written fields stays the kernel's.
    FileInfoRecord masked = info;
    // Putting the old values back into the permitted fields lets one memcmp cover all other bytes,
    // padding included.
    masked.format = before.format;
    masked.width = before.width;
    masked.height = before.height;
    masked.bitsPerPixel = before.bitsPerPixel;
    masked.imageSize = before.imageSize;
    masked.word64 = before.word64;
    masked.word68 = before.word68;
    if (std::memcmp(&masked, &before, sizeof info) != 0)
        problems->Add("probe: bytes outside the record's fields were written");
    return out;
}

// ---------------------------------------------------------------- load

LoadResult HostLoad(XpmHost* host, const std::string& name, const ProbeResult* header,
                    LoadFault fault, Problems* problems) {
    LoadResult out{};
    // Height, row size and depth are checked only with a successful probe. Otherwise the recorder
    // gets zeros and makes the checks that need no header.
    bool known = header != nullptr && header->result == FLT_SUCCESS && header->width >= 1 &&
                 header->width <= FLT_MAX_SIDE && header->height >= 1 &&
                 header->height <= FLT_MAX_SIDE;
    // The size need not match the file, because the pixels go to putRow and not into this bitmap.
    BitmapRecord* bitmap = KrnBitmapCreate(1, 1, 8, 1);
    // An empty palette makes the field non-zero, so that the store of 0 by
    // a byte-code or wide palette load shows.
    KrnBitmapSetPalette(bitmap, nullptr, 0);

    PutRowRecorder rec{};
    rec.problems = problems;
    rec.bitmap = bitmap;
    rec.height = known ? header->height : 0;
    rec.rowBytes = known ? RowBytesFor(header->width, header->bitsPerPixel) : 0;
    // For other faults -1 keeps the comparison in RecordingPutRow from ever matching.
    rec.failAt = fault.kind == kLoadFailPutRow ? fault.at : -1;
    rec.failValue = fault.value;
    rec.globalChecks = host->globalChecks;
    rec.pixels = &out.pixels;
    out.rowBytes = rec.rowBytes;

    LoadRequest request;
    KrnBuildLoadRequest(&request, name.c_str(), bitmap, &host->settings);
    request.putRow = RecordingPutRow;
    request.putRowContext = kPutRowContext;
    request.hostParam1 = kLoadHostParam1;
    // Copied after the last field is set, so that any later difference comes from the load.
    const LoadRequest requestBefore = request;

    // The previous pointer is put back after the load, so a load started inside another one does
    // not lose the outer recorder.
    PutRowRecorder* outer = tlsPutRowRecorder;
    tlsPutRowRecorder = &rec;
    KrnCounters countersBefore = KrnGetCounters();
    KrnMemFsCounters filesBefore = KrnMemFsGetCounters(host->fs);
    uint32_t allocationsBefore = KrnAllocationCount();
    uint32_t indexAllocationsBefore = WideKeyIndexAllocations();
    const uint32_t indexBlocksBefore = WideKeyIndexBlocksHeld();
    // Taken after the bitmap is made, and compared before it is destroyed, so its blocks are on
    // both sides of the comparison.
    rec.liveBefore = KrnLiveAllocations();

    // Holds the real hook and its data, both for passing reads on and for restoring the settings.
    // It must outlive the load call.
    ReadOnceFault once{host->settings.readHook, host->settings.readUserData, fault.at, 0};
    switch (fault.kind) {
        case kLoadFailAlloc:
            // Passing 0 is how the fault is switched off below, so a fault.at of 0 arms nothing
            // here; the key index allocator works the same way. Read faults are switched off with
            // -1, which leaves 0 for the first read.
            KrnFailAllocationAt(static_cast<uint32_t>(fault.at));
            break;
        case kLoadFailRead:
            KrnMemFsFailReadAt(host->fs, fault.at);
            break;
        case kLoadFailReadOnce:
            host->settings.readHook = ReadFailingOnce;
            host->settings.readUserData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&once));
            break;
        case kLoadFailOpen:
            KrnMemFsFailOpen(host->fs, true);
            break;
        case kLoadFailIndexAlloc:
            WideKeyIndexFailAllocationAt(static_cast<uint32_t>(fault.at));
            break;
        default:
            break;
    }
    out.result = host->exports.load(&request);
    // Disarmed before anything else runs, so that the harness's own calls and the next test do not
    // meet the fault.
    switch (fault.kind) {
        case kLoadFailAlloc:
            KrnFailAllocationAt(0);
            break;
        case kLoadFailRead:
            KrnMemFsFailReadAt(host->fs, -1);
            break;
        case kLoadFailReadOnce:
            host->settings.readHook = once.inner;
            host->settings.readUserData = once.innerData;
            break;
        case kLoadFailOpen:
            KrnMemFsFailOpen(host->fs, false);
            break;
        case kLoadFailIndexAlloc:
            WideKeyIndexFailAllocationAt(0);
            break;
        default:
            break;
    }
    tlsPutRowRecorder = outer;

    // Counters are read before the harness does more work with the bitmap, so the differences
    // belong to the load.
    int32_t liveAfter = KrnLiveAllocations();
    const uint32_t indexBlocksAfter = WideKeyIndexBlocksHeld();
    out.allocations = KrnAllocationCount() - allocationsBefore;
    out.indexAllocations = WideKeyIndexAllocations() - indexAllocationsBefore;
    KrnMemFsCounters filesAfter = KrnMemFsGetCounters(host->fs);
    KrnCounters countersAfter = KrnGetCounters();
    out.bytesRead = filesAfter.bytesRead - filesBefore.bytesRead;
    out.rowsDelivered = rec.calls;
    out.paletteCalls = static_cast<int32_t>(countersAfter.setPalette - countersBefore.setPalette);
    const uint8_t* palette = KrnBitmapPalette(bitmap, &out.paletteCount);
    // Entries take four bytes. A count above 256 is not copied, only reported further down.
    if (palette != nullptr && out.paletteCount <= 256)
        out.palette.assign(palette, palette + 4 * out.paletteCount);

    const int32_t r = out.result;
    // Read errors and refused values may come from the file itself, so they are accepted without a
    // fault. The no-memory, open and putRow codes are accepted only when the matching fault was
    // asked for or reached.
    bool documented = r == FLT_SUCCESS || r == FLT_ERR_FILE_READ ||
                      r == FLT_ERR_INVALID_PARAMETER || r == FLT_ERR_BITS_PER_PIXEL ||
                      ((fault.kind == kLoadFailAlloc || fault.kind == kLoadFailIndexAlloc) &&
                       r == FLT_ERR_NO_MEMORY) ||
                      (fault.kind == kLoadFailOpen && r == FLT_ERR_FILE_OPEN) ||
                      (rec.faultReached && r == fault.value);
    if (!documented)
        problems->Add("load: result %d is not a documented code%s", r,
                      r == FLT_ERR_FILE_FORMAT ? " (the guard caught a fault)" : "");
    // A refused row must end the load at once with putRow's own value: a fault at row 3 means
    // exactly four calls.
    if (rec.faultReached && (r != fault.value || rec.calls != fault.at + 1))
        problems->Add("load: putRow returned %d at row %lld, load gave %d after %d rows",
                      fault.value, static_cast<long long>(fault.at), r, rec.calls);
    if (fault.kind == kLoadFailOpen) {
        if (r != FLT_ERR_FILE_OPEN) problems->Add("load: open failed, result %d", r);
        // Without an open file there can be neither reads nor rows.
        if (rec.calls != 0 || filesAfter.bytesRead != filesBefore.bytesRead)
            problems->Add("load: open failed, yet rows or reads followed");
    }
    if (r == FLT_SUCCESS) {
        if (rec.calls < 1) problems->Add("load: success without rows");
        // An early stop is allowed only with an error code, so success means the full height was
        // delivered.
        if (known && rec.calls != header->height)
            problems->Add("load: success with %d rows of %d", rec.calls, header->height);
    }
    // The probe read the whole values line to refuse it; the load reads the
    // same line and must refuse it alike.
    if (header != nullptr && fault.kind == kLoadNoFault &&
        (header->result == FLT_ERR_INVALID_PARAMETER || header->result == FLT_ERR_BITS_PER_PIXEL)) {
        // Compared only without an injected fault, as a fault could end the load with another code
        // before the values line is judged.
        if (r != header->result)
            problems->Add("load: gave %d where the probe refused the values line with %d", r,
                          header->result);
        if (rec.calls != 0) problems->Add("load: rows of a values line the probe refused");
    }
    if (host->globalChecks) {
        // Applies to every result, since the error paths must release their blocks as well.
        if (liveAfter != rec.liveBefore)
            problems->Add("load: live allocations %d -> %d (result %d)", rec.liveBefore, liveAfter,
                          r);
        if (indexBlocksAfter != indexBlocksBefore)
            problems->Add("load: key index blocks held %u -> %u (result %d)", indexBlocksBefore,
                          indexBlocksAfter, r);
        if (r == FLT_SUCCESS && known) {
            // Only 8-bit pictures have a palette to hand over; deeper ones put the colour into the
            // pixels. The call counter belongs to the kernel and not to this host, so it needs
            // globalChecks.
            int32_t expected = header->bitsPerPixel == 8 ? 1 : 0;
            if (out.paletteCalls != expected)
                problems->Add("load: %d palette hand-overs for %d bits per pixel", out.paletteCalls,
                              header->bitsPerPixel);
        }
        // This limit also covers loads that failed or had no header.
        if (out.paletteCalls > 1) problems->Add("load: %d palette hand-overs", out.paletteCalls);
    }
    // Reads this bitmap's own field, so it needs no global counter.
    if (r == FLT_SUCCESS && known && header->bitsPerPixel > 8 && bitmap->palette != 0)
        problems->Add("load: %d bits per pixel left the bitmap's palette field set",
                      header->bitsPerPixel);
    if (out.paletteCount > 256) problems->Add("load: palette of %u entries", out.paletteCount);
    if (KrnMemFsOpenHandles(host->fs) != 0)
        problems->Add("load: %d handles left open (result %d)", KrnMemFsOpenHandles(host->fs), r);
    if (std::memcmp(&request, &requestBefore, sizeof request) != 0)
        problems->Add("load: the LoadRequest was written");
    // Comes last, because the palette and the palette field are read from the bitmap above.
    KrnBitmapDestroy(bitmap);
    return out;
}

// ---------------------------------------------------------------- save

namespace {

// What one save should pass to its callbacks and what it has done so far. The words and the buffer
// pointer that beginRows gave are kept here, for comparison in getRow and endRows.
struct SaveRecorder {
    Problems* problems;
    BitmapRecord* bitmap;
    SaveFault fault;
    uint32_t hostParam2, hostParam3;
    int32_t beginCalls, getCalls, endCalls;
    // Starts at 0, which is not success, so a getRow or endRows before beginRows is reported as
    // well.
    int32_t beginResult;
    // The value of hostParam1 after beginRows, which may have changed it. Later getRow calls must
    // pass this one and not the request's.
    uint32_t workingParam1;
    uint32_t rowState, rowAux;
    uint8_t* rowBuffer;
    bool getRowFaultReached;
    bool endAfterFault;
};

thread_local SaveRecorder* tlsSaveRecorder = nullptr;

// Checks the arguments, then either fails by order of the fault or passes the call to the kernel,
// and records what the caller got back.
int32_t FLT_STDCALL RecordingBeginRows(BitmapRecord* bitmap, uint32_t* rowState,
                                       int32_t bitsPerPixel, uint32_t* hostParam1,
                                       uint8_t** rowBuffer, int32_t one, uint32_t hostParam2,
                                       uint32_t hostParam3, uint32_t* rowAux) {
    SaveRecorder* rec = tlsSaveRecorder;
    Problems* p = rec->problems;
    rec->beginCalls++;
    if (rec->beginCalls > 1) p->Add("save: beginRows called %d times", rec->beginCalls);
    if (bitmap != rec->bitmap) p->Add("beginRows: not the request's bitmap");
    if (bitsPerPixel != static_cast<int32_t>(rec->bitmap->bitsPerPixel))
        p->Add("beginRows: %d bits per pixel", bitsPerPixel);
    // On entry the module's working word must still equal the request's.
    if (*hostParam1 != kSaveHostParam1) p->Add("beginRows: hostParam1 copy 0x%08x", *hostParam1);
    if (*rowBuffer != nullptr) p->Add("beginRows: row buffer not null on entry");
    if (one != 1) p->Add("beginRows: sixth argument %d", one);
    if (hostParam2 != rec->hostParam2 || hostParam3 != rec->hostParam3)
        p->Add("beginRows: host params changed");
    int32_t result;
    if (rec->fault.kind == kSaveFailBeginRows) {
        *hostParam1 = kBeginRowsChangedParam1;
        // The kernel is not called here, so no transfer is started and endRows must not follow.
        result = rec->fault.value;
    } else {
        result = KrnBeginRows(bitmap, rowState, bitsPerPixel, hostParam1, rowBuffer, one,
                              hostParam2, hostParam3, rowAux);
    }
    // Recorded after the call, since beginRows fills these through its pointers.
    rec->beginResult = result;
    rec->workingParam1 = *hostParam1;
    rec->rowState = *rowState;
    rec->rowAux = *rowAux;
    rec->rowBuffer = *rowBuffer;
    return result;
}

// Checks the order of calls and each argument before the kernel fills the row, so a wrong call is
// reported even if the kernel accepts it.
int32_t FLT_STDCALL RecordingGetRow(BitmapRecord* bitmap, uint32_t rowState, uint8_t* rowBuffer,
                                    int32_t row, int32_t one, uint32_t hostParam1,
                                    uint32_t hostParam2, uint32_t hostParam3, uint32_t rowAux) {
    SaveRecorder* rec = tlsSaveRecorder;
    Problems* p = rec->problems;
    int32_t index = rec->getCalls++;
    if (rec->beginResult != 1) p->Add("getRow: called without a started transfer");
    if (rec->endCalls != 0) p->Add("getRow: called after endRows");
    if (rec->getRowFaultReached) p->Add("getRow: called again after it failed");
    if (bitmap != rec->bitmap) p->Add("getRow: not the request's bitmap");
    if (rowState != rec->rowState || rowAux != rec->rowAux)
        p->Add("getRow: row state or aux word changed");
    if (rowBuffer != rec->rowBuffer) p->Add("getRow: not the row buffer beginRows gave");
    if (one != 1) p->Add("getRow: fifth argument %d", one);
    if (hostParam1 != rec->workingParam1) p->Add("getRow: hostParam1 0x%08x", hostParam1);
    if (hostParam2 != rec->hostParam2 || hostParam3 != rec->hostParam3)
        p->Add("getRow: host params changed");
    int32_t height = rec->bitmap->height;
    // The file is written from the top. With rowOrder 1 the rows count up from 0; otherwise a
    // bitmap of height 4 is asked for rows 3, 2, 1, 0.
    int32_t expected = rec->bitmap->rowOrder == 1 ? index : height - 1 - index;
    if (row != expected) p->Add("getRow call %d: row %d, expected %d", index, row, expected);
    if (index >= height) p->Add("getRow: call %d beyond the height %d", index, height);
    // The fault names a bitmap row and not a call: in a bottom-up bitmap row 0 fails on the last
    // call.
    if (rec->fault.kind == kSaveFailGetRow && row == rec->fault.at) {
        rec->getRowFaultReached = true;
        return 0;
    }
    return KrnGetRow(bitmap, rowState, rowBuffer, row, one, hostParam1, hostParam2, hostParam3,
                     rowAux);
}

// The words are compared before the kernel gets the pointers, as it could change them during the
// call.
int32_t FLT_STDCALL RecordingEndRows(BitmapRecord* bitmap, uint32_t* rowState, uint32_t* hostParam1,
                                     uint8_t** rowBuffer, uint32_t* rowAux) {
    SaveRecorder* rec = tlsSaveRecorder;
    Problems* p = rec->problems;
    rec->endCalls++;
    if (rec->beginResult != 1) p->Add("endRows: called after beginRows failed");
    if (bitmap != rec->bitmap) p->Add("endRows: not the request's bitmap");
    if (*rowBuffer != rec->rowBuffer) p->Add("endRows: not the row buffer beginRows gave");
    if (*rowState != rec->rowState || *rowAux != rec->rowAux)
        p->Add("endRows: row state or aux word changed");
    return KrnEndRows(bitmap, rowState, hostParam1, rowBuffer, rowAux);
}

// False when the file is shorter than the tail, which also covers an empty or absent file.
bool EndsWith(const std::vector<uint8_t>& bytes, const char* tail) {
    size_t n = std::strlen(tail);
    return bytes.size() >= n && std::memcmp(bytes.data() + bytes.size() - n, tail, n) == 0;
}

}  // namespace

// Saves once with recording callbacks and then judges the result by its cause. The chain of cases
// follows the order in which a save can stop: bitmap refused, open failed, beginRows failed, no
// code table, getRow failed, success.
SaveResult HostSave(XpmHost* host, const std::string& name, BitmapRecord* bitmap, SaveFault fault,
                    Problems* problems) {
    SaveResult out{};
    SaveRecorder rec{};
    rec.problems = problems;
    rec.bitmap = bitmap;
    rec.fault = fault;

    SaveRequest request;
    KrnBuildSaveRequest(&request, name.c_str(), bitmap, &host->settings);
    request.beginRows = RecordingBeginRows;
    request.getRow = RecordingGetRow;
    request.endRows = RecordingEndRows;
    request.hostParam1 = kSaveHostParam1;
    // These two keep what the kernel's builder chose; the callbacks only check that they arrive
    // unchanged.
    rec.hostParam2 = request.hostParam2;
    rec.hostParam3 = request.hostParam3;
    const SaveRequest requestBefore = request;

    SaveRecorder* outer = tlsSaveRecorder;
    tlsSaveRecorder = &rec;
    KrnMemFsCounters filesBefore = KrnMemFsGetCounters(host->fs);
    int32_t liveBefore = KrnLiveAllocations();
    if (fault.kind == kSaveFailOpen) KrnMemFsFailOpen(host->fs, true);
    if (fault.kind == kSaveFailAlloc) KrnFailAllocationAt(static_cast<uint32_t>(fault.at));
    // The code table has a switch of its own, apart from the kernel's allocation fault.
    if (fault.kind == kSaveFailCodeTable) WriterFailCodeTableAllocation(true);
    out.result = host->exports.save(&request);
    if (fault.kind == kSaveFailOpen) KrnMemFsFailOpen(host->fs, false);
    if (fault.kind == kSaveFailAlloc) KrnFailAllocationAt(0);
    if (fault.kind == kSaveFailCodeTable) WriterFailCodeTableAllocation(false);
    tlsSaveRecorder = outer;
    int32_t liveAfter = KrnLiveAllocations();
    KrnMemFsCounters filesAfter = KrnMemFsGetCounters(host->fs);

    out.beginRowsResult = rec.beginResult;
    out.beginRowsCalls = rec.beginCalls;
    out.getRowCalls = rec.getCalls;
    out.endRowsCalls = rec.endCalls;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // Copied after failures too, because the checks below look at how a broken-off file ends.
    if (KrnMemFsGet(host->fs, name.c_str(), &data, &size) && data != nullptr)
        out.output.assign(data, data + size);

    const int32_t r = out.result;
    const uint32_t bpp = bitmap->bitsPerPixel;
    bool depthOk = bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    // The colour count matters only at 8 bits, where it must be 1 to 256.
    bool countOk = bpp != 8 || (bitmap->colorCount >= 1 && bitmap->colorCount <= 256);
    bool opened = filesAfter.opens != filesBefore.opens;
    // This case goes first because the refusal must come before the file is opened; an armed fault
    // is then never met.
    if (!depthOk || !countOk) {
        if (r != FLT_ERR_BITS_PER_PIXEL)
            problems->Add("save: %u bits, %u colours gave %d, not -27", bpp, bitmap->colorCount, r);
        if (opened || rec.beginCalls != 0)
            problems->Add("save: refused bitmap, yet opened or called back");
    } else if (fault.kind == kSaveFailOpen) {
        if (r != FLT_ERR_FILE_OPEN) problems->Add("save: open failed, result %d", r);
        if (rec.beginCalls != 0) problems->Add("save: open failed, yet beginRows called");
    } else if (rec.beginCalls == 1 && rec.beginResult != 1) {
        // The save must hand on beginRows' own code and write nothing, even though the file was
        // already opened.
        if (r != rec.beginResult)
            problems->Add("save: beginRows gave %d, save gave %d", rec.beginResult, r);
        if (filesAfter.bytesWritten != filesBefore.bytesWritten)
            problems->Add("save: beginRows failed, yet bytes were written");
        // Only the injected failure has a known new value. For a failure inside the kernel the
        // word is compared with itself, so any value passes.
        uint32_t expected =
            fault.kind == kSaveFailBeginRows ? kBeginRowsChangedParam1 : request.hostParam1;
        if (request.hostParam1 != expected) problems->Add("save: hostParam1 not stored back");
    } else if (fault.kind == kSaveFailCodeTable && (bpp != 8 || bitmap->colorCount > 64)) {
        // Two-character codes need the table: no codes, endRows, closed.
        if (r != FLT_ERR_NO_MEMORY) problems->Add("save: no code table, result %d", r);
        // Rows cannot be encoded without the table, so none may be fetched. An 8-bit bitmap of up
        // to 64 colours gets by without it and falls through to the later cases.
        if (rec.getCalls != 0) problems->Add("save: no code table, yet rows were taken");
    } else if (rec.getRowFaultReached) {
        if (r != FLT_ERR_FILE_FORMAT) problems->Add("save: getRow failed, result %d", r);
        // The opening quote of a row is written before the row is fetched, so it is the last byte
        // left when getRow fails.
        if (!EndsWith(out.output, "\""))
            problems->Add("save: getRow failed, file does not end with the lone quote");
    } else if (r == FLT_SUCCESS) {
        if (rec.getCalls != bitmap->height)
            problems->Add("save: %d rows taken of %d", rec.getCalls, bitmap->height);
        // The last row has no comma after its quote, and the closing brace follows on the next
        // line.
        if (!EndsWith(out.output, "\"\n};\n")) problems->Add("save: no closing text");
    } else {
        // A failed kernel allocation has no case of its own: it has to show as a failed beginRows,
        // or it ends up here.
        problems->Add("save: result %d without a cause", r);
    }
    // Every started transfer is ended exactly once, also after a failed getRow or a missing code
    // table.
    if (rec.beginCalls == 1 && rec.beginResult == 1 && rec.endCalls != 1)
        problems->Add("save: endRows called %d times", rec.endCalls);
    if (rec.beginCalls == 1 && rec.beginResult != 1 && rec.endCalls != 0)
        problems->Add("save: endRows after a failed beginRows");
    if (host->globalChecks && liveAfter != liveBefore)
        problems->Add("save: live allocations %d -> %d (result %d)", liveBefore, liveAfter, r);
    if (KrnMemFsOpenHandles(host->fs) != 0)
        problems->Add("save: %d handles left open", KrnMemFsOpenHandles(host->fs));
    // Only hostParam1 (bytes 16-19) may change.
    SaveRequest masked = request;
    // With this one word put back, the whole request can be compared in a single memcmp.
    masked.hostParam1 = requestBefore.hostParam1;
    if (std::memcmp(&masked, &requestBefore, sizeof request) != 0)
        problems->Add("save: the SaveRequest was written beyond hostParam1");
    return out;
}

// Returns the code of the save. Later failures and differences are only added to problems, and the
// first one ends the comparison, so a wrong picture gives one line instead of thousands.
int32_t HostRoundTrip(XpmHost* host, const std::string& name, BitmapRecord* bitmap,
                      Problems* problems) {
    SaveResult saved = HostSave(host, name, bitmap, NoSaveFault(), problems);
    if (saved.result != FLT_SUCCESS) return saved.result;
    const int32_t width = static_cast<int32_t>(bitmap->width);
    const int32_t height = bitmap->height;
    const int32_t bpp = static_cast<int32_t>(bitmap->bitsPerPixel);

    ProbeResult probe = HostProbe(host, name, problems);
    // The size and depth must agree before loading, because the pixel comparison below uses the
    // bitmap's own measures.
    if (probe.result != FLT_SUCCESS || probe.width != width || probe.height != height ||
        probe.bitsPerPixel != bpp) {
        problems->Add("round trip: probe %d gives %dx%d at %d bits, saved %dx%d at %d",
                      probe.result, probe.width, probe.height, probe.bitsPerPixel, width, height,
                      bpp);
        return saved.result;
    }
    // Passing the probe turns on HostLoad's checks of height, flags and palette hand-over.
    LoadResult loaded = HostLoad(host, name, &probe, NoLoadFault(), problems);
    if (loaded.result != FLT_SUCCESS || loaded.rowsDelivered != height) {
        problems->Add("round trip: load %d with %d rows", loaded.result, loaded.rowsDelivered);
        return saved.result;
    }
    const uint32_t rowBytes = RowBytesFor(width, bpp);
    // Pictures above the 4 MiB kept by the recorder are not compared: 2048x2048 fits exactly at 8
    // bits, but at 24 bits only 682 rows are kept, so the sizes differ.
    if (loaded.pixels.size() != rowBytes * static_cast<size_t>(height)) return saved.result;
    const uint32_t colors = bitmap->colorCount;
    for (int32_t r = 0; r < height; ++r) {
        // Loaded rows run from the top, so a bottom-up source is read from its last row, the same
        // mapping as in RecordingGetRow.
        const uint8_t* src = KrnBitmapRow(bitmap, bitmap->rowOrder == 1 ? r : height - 1 - r);
        const uint8_t* got = loaded.pixels.data() + static_cast<size_t>(r) * rowBytes;
        for (uint32_t x = 0; x < rowBytes; ++x) {
            // An index beyond the colours is expected to wrap: with 4 colours a 5 comes back as 1.
            // A bitmap without colours should not get here, as its save is to be refused.
            uint8_t want = bpp == 8 ? static_cast<uint8_t>(src[x] % colors) : src[x];
            if (got[x] != want) {
                problems->Add("round trip: row %d byte %u is %u, saved %u", r, x, got[x], want);
                return saved.result;
            }
        }
    }
    if (bpp == 8) {
        uint32_t count = 0;
        const uint8_t* source = KrnBitmapPalette(bitmap, &count);
        // The file must bring back as many entries as the bitmap has colours, used or not.
        if (loaded.paletteCount != colors || loaded.palette.size() != 4 * colors) {
            problems->Add("round trip: palette of %u entries, saved %u", loaded.paletteCount,
                          colors);
            return saved.result;
        }
        for (uint32_t i = 0; i < colors; ++i) {
            const uint8_t* a = source + 4 * i;
            const uint8_t* b = loaded.palette.data() + 4 * i;
            // The three colour bytes must match the source. The fourth has to be 0 in the loaded
            // palette, whatever the source holds there.
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || b[3] != 0) {
                problems->Add("round trip: palette entry %u is %u,%u,%u,%u, saved %u,%u,%u", i,
                              b[0], b[1], b[2], b[3], a[0], a[1], a[2]);
                return saved.result;
            }
        }
    }
    return saved.result;
}
