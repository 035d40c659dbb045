// Benchmarks of the XPM module against libXpm, with the floor of the
// per-byte I/O path, the memory of one load, loads on several threads and
// xpmtool over a batch of icons. Prints one table per run; figures are
// medians after a warm-up run.
//
//   xpmbench [--runs N] [--min-seconds S] [--data DIR] [--module PATH] [--window SECONDS]
//            [--only load,save,floor,memory,threads,batch,icons,hostile,instructions] [--file 0-4]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "abi/flt_types.h"
#include "bench/batch.h"
#include "bench/hostile.h"
#include "bench/icons.h"
#include "bench/instructions.h"
#include "bench/io_loop.h"
#include "bench/mem_probe.h"
#include "bench/peer.h"
#include "bench/target_line.h"
#include "bench/timing.h"
#include "kernel/instrumentation.h"
#include "kernel/kernel.h"
#include "runtime/io.h"
#include "runtime/settings.h"
#include "tests/support/gen.h"
#include "tools/io/host_os.h"

namespace {

// ------------------------------------------------------------ options

struct Options {
    // Enough alternating pairs that two runs on an idle machine agree on
    // each ratio to within a few percent (benchmarks.md has the spreads).
    int runs = 15;
    std::string dataDir = "bench-data";
    // Empty until main replaces it with DefaultModulePath().
    std::string modulePath;
    double window = 0.5;
    double minSeconds = 2.0;  // least time the rounds of one comparison take
    // Comma-separated section names, as Wanted reads them; empty selects every section.
    std::string only;
    int file = -1;  // one file of the set only (for profiling), or all
};

Options gOptions;

#if defined(_WIN32)
// A build for Windows is taken to run under Wine: this eases the target for 8 threads, limits the
// batch to at most 5 rounds and turns the batch targets into n/a lines.
constexpr bool kOnWine = true;
#else
constexpr bool kOnWine = false;
#endif

// Puts a comma on both sides of the list and of the name so that only whole names match: with
// "load,save" the list becomes ",load,save,", which holds ",save," but would not hold ",sav,". A
// name that no section uses matches nothing and is not reported.
bool Wanted(const char* section) {
    if (gOptions.only.empty()) return true;
    const std::string list = "," + gOptions.only + ",";
    return list.find(std::string(",") + section + ",") != std::string::npos;
}

// Goes to stderr so that the tables on stdout stay free of it, and is flushed because some calls
// print a lone dot without a newline.
void Progress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

// ------------------------------------------------------------ timing

// Pieces of work side by side in alternating rounds, after a warm-up:
// at least the configured pairs, more for short ones (up to 2000), so that
// a comparison spans some time: the middle half of a millisecond's ratios
// is a fifth wide on a busy machine.
Rounds TimeSideBySide(const std::vector<std::function<bool()>>& works) {
    // The cap is raised with --runs: at 3000 runs a fixed cap of 2000 would cut the promised
    // number of rounds.
    return TimeRounds(works,
                      RoundPlan{gOptions.runs, gOptions.minSeconds, std::max(2000, gOptions.runs)});
}

// ------------------------------------------------------------ files

std::string DataPath(const std::string& name) { return gOptions.dataDir + "/" + name; }

// The tool's own: 0 for a file that cannot be examined.
uint32_t FileSizeOf(const std::string& path) {
    const int64_t size = FileSize(path);
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}

// ------------------------------------------------------------ in-memory hooks
// A minimal read-only file over a buffer: what the floor and the module's
// load are measured through, so both pay for the same hook.

struct MemFile {
    // Borrowed: the buffer must outlive every use of the hooks. pos stays at or below size, which
    // MemSeek's clamp and MemRead's limit keep true, so that size - pos cannot wrap around.
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;
};

// The hooks get their MemFile as a 32-bit number, which holds a whole pointer because this program
// is built as 32-bit code.
MemFile* FileOf(uint32_t userData) {
    return reinterpret_cast<MemFile*>(static_cast<uintptr_t>(userData));
}

int32_t FLT_STDCALL MemOpen(const char*, int32_t, int32_t, uint32_t userData) {
    // Rewinds, so that one MemFile serves load after load. The 3 is a made-up handle: the other
    // hooks ignore it, and those that need the file take it from userData.
    FileOf(userData)->pos = 0;
    return 3;
}
int32_t FLT_STDCALL MemRead(int32_t, void* buffer, uint32_t count, uint32_t userData) {
    MemFile* f = FileOf(userData);
    const uint32_t pos = f->pos;
    // Single bytes take a short path, which keeps the hook's share of each per-byte figure small.
    // At the end of the data this test fails, left is 0 and the return of 0 tells the caller so.
    if (count == 1 && pos < f->size) {
        *static_cast<uint8_t*>(buffer) = f->data[pos];
        f->pos = pos + 1;
        return 1;
    }
    // Larger reads are cut to what is left: at pos 8 of 10 bytes a request for 4 copies and
    // returns 2.
    const uint32_t left = f->size - pos;
    if (count > left) count = left;
    std::memcpy(buffer, f->data + f->pos, count);
    f->pos += count;
    return static_cast<int32_t>(count);
}
int32_t FLT_STDCALL MemWrite(int32_t, const void*, uint32_t count, uint32_t) {
    return static_cast<int32_t>(count);
}
int32_t FLT_STDCALL MemSeek(int32_t, int32_t offset, int32_t origin, uint32_t userData) {
    MemFile* f = FileOf(userData);
    // FLT_SEEK_END counts from the end, other origins from the start. The sum is made in 64 bits
    // and then clamped: in a file of 100 bytes, -30 from the end gives 70, -5 from the start gives
    // 0 and 500 from the start gives 100.
    int64_t pos = origin == FLT_SEEK_END ? static_cast<int64_t>(f->size) + offset : offset;
    if (pos < 0) pos = 0;
    if (pos > f->size) pos = f->size;
    f->pos = static_cast<uint32_t>(pos);
    return static_cast<int32_t>(pos);
}
int32_t FLT_STDCALL MemClose(int32_t, uint32_t) { return 0; }

void InstallMemHooks(ThreadSettings* settings, MemFile* file) {
    // The settings are initialised first and the hooks replaced after. All five hooks share one
    // userData, the address of file, so file must stay in place as long as the settings are used.
    KrnInitSettings(settings);
    const uint32_t userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file));
    KrnInstallHooks(settings,
                    KrnHooksWithUserData(MemOpen, MemRead, MemWrite, MemSeek, MemClose, userData));
}

// ------------------------------------------------------------ the module

KrnFilter gFilter;

struct Image {
    int index;  // into kGenSet
    std::string path;
    // Bytes of the file on disk: the base of the load's MB/s and the count that FloorLoop expects
    // from it.
    uint32_t size;
    uint32_t bitsPerPixel;
};

// Bits per pixel of the bitmap a file loads into: 24 for a wide file, 8 per byte for a byte-code
// file (3 bytes give 24), and 8 for the other palette files.
uint32_t BitsOf(const GenSpec& spec) {
    if (GenIsWide(spec)) return 24u;
    return spec.byteCodeBytes ? 8u * static_cast<uint32_t>(spec.byteCodeBytes) : 8u;
}

int32_t LoadInto(const char* path, BitmapRecord* bitmap, ThreadSettings* settings) {
    LoadRequest request;
    KrnBuildLoadRequest(&request, path, bitmap, settings);
    return gFilter.load(&request);
}

int32_t SaveFrom(const char* path, BitmapRecord* bitmap, ThreadSettings* settings) {
    SaveRequest request;
    KrnBuildSaveRequest(&request, path, bitmap, settings);
    return gFilter.save(&request);
}

// The portable form through the same hooks.
int32_t SavePortable(const char* path, BitmapRecord* bitmap, ThreadSettings* settings) {
    SaveRequest request;
    KrnBuildSaveRequest(&request, path, bitmap, settings);
    return KrnSaveXpm(&gFilter, &request, nullptr);
}

// Owns one kernel bitmap for a scope. Copying is deleted because two holders of one pointer would
// destroy it twice.
struct BitmapHolder {
    BitmapRecord* bitmap = nullptr;
    BitmapHolder(uint32_t w, int32_t h, uint32_t bpp) : bitmap(KrnBitmapCreate(w, h, bpp, 1)) {}
    ~BitmapHolder() {
        if (bitmap) KrnBitmapDestroy(bitmap);
    }
    BitmapHolder(const BitmapHolder&) = delete;
    BitmapHolder& operator=(const BitmapHolder&) = delete;
};

// Sizes and depth are compared first because the row loop uses a's height and row length for both.
// Palettes count only at 8 bits, where a pixel is an index; the entry counts must agree before
// memcmp reads 4 bytes for each entry of both.
bool SameBitmaps(BitmapRecord* a, BitmapRecord* b) {
    if (a->width != b->width || a->height != b->height || a->bitsPerPixel != b->bitsPerPixel)
        return false;
    const uint32_t rowBytes = KrnBitmapRowBytes(a);
    for (int32_t y = 0; y < a->height; ++y) {
        if (std::memcmp(KrnBitmapRow(a, y), KrnBitmapRow(b, y), rowBytes) != 0) return false;
    }
    if (a->bitsPerPixel != 8) return true;
    uint32_t na = 0, nb = 0;
    const uint8_t* pa = KrnBitmapPalette(a, &na);
    const uint8_t* pb = KrnBitmapPalette(b, &nb);
    return na == nb && std::memcmp(pa, pb, 4 * na) == 0;
}

// ------------------------------------------------------------ results

const double kMB = 1e6;

// NaN becomes a dash, so a figure that was not measured needs no test at the call. The format must
// take exactly one double.
std::string Fmt(const char* format, double v) {
    if (std::isnan(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// One file's figures. BenchLoadSave and BenchFloor fill different fields of the same row, and what
// neither measures stays NaN and prints as a dash.
struct LoadRow {
    double oursMBs = NAN, peerMBs = NAN;
    double saveMBs = NAN, peerSaveMBs = NAN;
    double floorHookNs = NAN, floorNs = NAN, memLoadNs = NAN;
    double floorDefaultNs = NAN, loadDefaultNs = NAN;
    // Round by round: our speed over libXpm's, and the load's bytes/s over
    // the floor's (in-memory hook).
    PairedRatio loadVsPeer, saveVsPeer, floorShare;
    // KrnSaveXpm's portable form: MB/s, and its speed over libXpm's write,
    // round by round.
    double portableMBs = NAN;
    PairedRatio portableVsPeer;
};

// One line per correctness check that passed, and in gFailures one per failure of any kind.
// PrintChecks counts both; main returns 1 if gFailures has an entry.
std::vector<std::string> gChecks;
std::vector<std::string> gFailures;
// Each flag tells the printing functions whether the row beside it was filled.
bool gHostileRan = false;
HostileRow gHostile;
bool gPairsRan = false;
RepeatedPairsRow gPairs;
bool gIconsRan = false;
IconSet gIconSet;
IconRow gIcons;

// Records and goes on: the other measurements still run, and the failure shows up in the exit
// code.
void Fail(const std::string& what) {
    gFailures.push_back(what);
    Progress("  FAILED: %s\n", what.c_str());
}

// ------------------------------------------------------------ load and save

void CheckByteCode(const GenSpec& spec, BitmapRecord* bitmap, int index) {
    // The row count is tested first, so that a load that stopped early fails here without its
    // missing rows being read. Both loops stop at the first mismatch. With 3 bytes a pixel, pixel
    // 10 starts at byte 30 of its row.
    bool ok = KrnBitmapRowsStored(bitmap) >= spec.height;
    const uint32_t bpp = static_cast<uint32_t>(spec.byteCodeBytes);
    for (int32_t y = 0; ok && y < spec.height; ++y) {
        const uint8_t* r = KrnBitmapRow(bitmap, y);
        for (int32_t x = 0; ok && x < spec.width; ++x)
            ok = GenByteCodePixelMatches(x, y, static_cast<int32_t>(bpp), r + x * bpp);
    }
    if (ok)
        gChecks.push_back(std::string("bytes as generated: ") + GenLabel(index));
    else
        Fail(std::string("loaded bytes differ from the generated ones: ") + GenLabel(index));
}

// Differential check: both readers give the same colour indices; for a
// wide file, each of our pixels has the colour of the line libXpm chose.
void CheckAgainstPeer(const char* path, BitmapRecord* bitmap, int index) {
    PeerImage* image = PeerRead(path);
    uint32_t w = 0, h = 0;
    const uint32_t* indices = nullptr;
    const bool wide = GenIsWide(kGenSet[index]);
    // image is tested first, so a failed PeerRead makes same false and ends in Fail. Width and
    // height must agree before the loop, which walks our rows by libXpm's size.
    bool same = image && PeerPixels(image, &w, &h, &indices) && w == bitmap->width &&
                static_cast<int32_t>(h) == bitmap->height;
    for (uint32_t y = 0; same && y < h; ++y) {
        const uint8_t* r = KrnBitmapRow(bitmap, static_cast<int32_t>(y));
        for (uint32_t x = 0; same && x < w; ++x) {
            const uint32_t i = indices[y * w + x];
            if (!wide) {
                // In a palette file the stored byte is itself the index of the colour line.
                same = r[x] == i;
                continue;
            }
            // i is the colour line libXpm chose, and GenWideColor gives the colour generated for
            // that line. The bitmap holds the lowest byte first: 0x123456 must be stored as 56 34
            // 12. The top byte is compared without a mask, so the colour must fit in 24 bits.
            const uint32_t rgb = GenWideColor(static_cast<int32_t>(i));
            const uint8_t* p = r + 3 * x;
            same = p[0] == (rgb & 255) && p[1] == (rgb >> 8 & 255) && p[2] == (rgb >> 16);
        }
    }
    // Freed only now: indices points into the image. PeerFree accepts null, so a failed read needs
    // no branch.
    PeerFree(image);
    const char* what = wide ? "colours" : "indices";
    if (same)
        gChecks.push_back(std::string("same ") + what + " as libXpm: " + GenLabel(index));
    else
        Fail(std::string(what) + " differ from libXpm: " + GenLabel(index));
}

// For each file, times the load, checks its pixels, then times both forms of saving the loaded
// bitmap and reloads what was written. rows must have one entry per image, at the same position.
void BenchLoadSave(const std::vector<Image>& images, std::vector<LoadRow>* rows) {
    ThreadSettings settings;
    KrnInitSettings(&settings);  // the kernel's default hooks
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& im = images[i];
        const GenSpec& spec = kGenSet[im.index];
        LoadRow& row = (*rows)[i];
        BitmapHolder bm(spec.width, spec.height, im.bitsPerPixel);
        const char* path = im.path.c_str();
        // libXpm is left out for byte-code files; their pixels are checked by CheckByteCode
        // instead of CheckAgainstPeer.
        const bool peer = PeerAvailable() && !spec.byteCodeBytes;

        Progress("load  %-28s%s\n", GenLabel(im.index), peer ? " ours and libXpm" : " ours");
        // Written by the work on every call. Since a failed work is not called again, it still
        // holds the failing code when the message is built.
        int32_t result = FLT_SUCCESS;
        // Our load runs even when only save is wanted, because it fills the bitmap that the save
        // writes.
        std::vector<std::function<bool()>> loads = {[&] {
            result = LoadInto(path, bm.bitmap, &settings);
            return result == FLT_SUCCESS;
        }};
        if (peer && Wanted("load")) {
            loads.push_back([&] {
                PeerImage* image = PeerRead(path);
                if (!image) return false;
                PeerFree(image);  // the free is timed too; it is small
                return true;
            });
        }
        const Rounds t = TimeSideBySide(loads);
        if (std::isnan(t[0]))
            Fail(std::string("fltLoad ") + GenLabel(im.index) + " returned " +
                 std::to_string(result));
        // t[0] is the median in seconds: 2,500,000 bytes in 0.05 s are 50 MB/s. A failed work
        // gives NaN here, which passes through the division.
        row.oursMBs = im.size / kMB / t[0];
        if (t.size() > 1) {
            if (std::isnan(t[1])) Fail(std::string(PeerName()) + " cannot read " + im.path);
            row.peerMBs = im.size / kMB / t[1];
            // libXpm's seconds over ours. Both read the same bytes, so this is our speed over
            // libXpm's: 0.03 s against 0.02 s is 1.5.
            row.loadVsPeer = t.Ratio(1, 0);
            CheckAgainstPeer(path, bm.bitmap, im.index);
        }
        if (spec.byteCodeBytes) CheckByteCode(spec, bm.bitmap, im.index);

        if (!Wanted("save")) continue;
        Progress("save  %-28s%s\n", GenLabel(im.index), peer ? " ours and libXpm" : " ours");
        const std::string out = DataPath(std::string("saved_") + spec.name + ".xpm");
        const std::string peerOut = DataPath(std::string("peer_") + spec.name + ".xpm");
        const std::string portableOut = DataPath(std::string("portable_") + spec.name + ".xpm");
        // Read once, outside the clock, so that peerSave times the writing alone. If the read
        // fails, peerSave returns false and is reported as a failed write.
        PeerImage* image = peer ? PeerRead(path) : nullptr;
        // The portable form of the palette files and of the wide one's 24
        // bits; not of the byte-code file, whose noise makes a colour of
        // nearly every pixel.
        const bool portable = !spec.byteCodeBytes;
        int32_t portableResult = FLT_SUCCESS;
        // fltSave and the portable save each in rounds of their own with
        // libXpm's write, so that neither pair holds the other's work.
        const auto fltSave = [&] {
            result = SaveFrom(out.c_str(), bm.bitmap, &settings);
            return result == FLT_SUCCESS;
        };
        const auto portableSave = [&] {
            portableResult = SavePortable(portableOut.c_str(), bm.bitmap, &settings);
            return portableResult == FLT_SUCCESS;
        };
        const auto peerSave = [&] { return image && PeerWrite(peerOut.c_str(), image); };
        std::vector<std::function<bool()>> saves = {fltSave};
        if (peer) saves.push_back(peerSave);
        const Rounds ts = TimeSideBySide(saves);
        if (std::isnan(ts[0]))
            Fail(std::string("fltSave ") + GenLabel(im.index) + " returned " +
                 std::to_string(result));
        row.saveMBs = FileSizeOf(out) / kMB / ts[0];
        // The two programs' texts can differ in length, so a ratio of times is not yet one of
        // speeds: at equal times, 3 MB of ours against 2 MB of libXpm's is 1.0 scaled by 3 / 2.
        if (peer) {
            if (std::isnan(ts[1])) Fail(std::string(PeerName()) + " cannot write " + peerOut);
            row.peerSaveMBs = FileSizeOf(peerOut) / kMB / ts[1];
            // Speed in bytes of text a second, pair by pair.
            row.saveVsPeer =
                ts.Ratio(1, 0).Times(static_cast<double>(FileSizeOf(out)) / FileSizeOf(peerOut));
        }
        if (portable) {
            std::vector<std::function<bool()>> portables = {portableSave};
            if (peer) portables.push_back(peerSave);
            const Rounds tp = TimeSideBySide(portables);
            if (std::isnan(tp[0]))
                Fail(std::string("KrnSaveXpm ") + GenLabel(im.index) + " returned " +
                     std::to_string(portableResult));
            row.portableMBs = FileSizeOf(portableOut) / kMB / tp[0];
            if (peer && !std::isnan(tp[1]))
                row.portableVsPeer = tp.Ratio(1, 0).Times(
                    static_cast<double>(FileSizeOf(portableOut)) / FileSizeOf(peerOut));
        }
        PeerFree(image);
        // Round trip: what was saved loads back to the same bitmap, in
        // either form.
        BitmapHolder back(spec.width, spec.height, im.bitsPerPixel);
        // The reload goes into a new bitmap and bm keeps the loaded image, so the comparison
        // covers the whole way through the file. SameBitmaps runs only after a successful load.
        if (LoadInto(out.c_str(), back.bitmap, &settings) == FLT_SUCCESS &&
            SameBitmaps(bm.bitmap, back.bitmap))
            gChecks.push_back(std::string("save and reload identical: ") + GenLabel(im.index));
        else
            Fail(std::string("save and reload differ: ") + GenLabel(im.index));
        if (!portable) continue;
        BitmapHolder portableBack(spec.width, spec.height, im.bitsPerPixel);
        if (LoadInto(portableOut.c_str(), portableBack.bitmap, &settings) == FLT_SUCCESS &&
            SameBitmaps(bm.bitmap, portableBack.bitmap))
            gChecks.push_back(std::string("portable save and reload identical: ") +
                              GenLabel(im.index));
        else
            Fail(std::string("portable save and reload differ: ") + GenLabel(im.index));
    }
}

// ------------------------------------------------------------ floor

volatile uint32_t gSink;

// The bare per-byte path: IoRead, with its registry lookup, into the hook.
bool FloorLoop(const char* name, uint32_t expected) {
    // Comparing the count with the expected size makes a short read a failed measurement instead
    // of a fast one.
    uint32_t bytes = 0;
    return IoReadLoop(name, &bytes) && bytes == expected;
}

// The hook alone, called through its pointer as IoRead does.
bool HookLoop(ThreadSettings* settings, uint32_t expected) {
    // The volatile pointer is read again for each call, so the compiler can neither inline MemRead
    // nor call it directly, and the loop pays for an indirect call.
    ReadHookFn volatile read = settings->readHook;
    const uint32_t userData = settings->readUserData;
    // Opening rewinds the MemFile; without it a second round would find the end at once and count
    // no bytes.
    settings->openHook("floor", 0, FLT_OPEN_MODE, settings->openUserData);
    uint8_t c = 0;
    uint32_t sum = 0, n = 0;
    while (read(3, &c, 1, userData) == 1) {
        sum += c;
        ++n;
    }
    // A volatile store must be carried out, so the sum and the reads that feed it cannot be
    // optimised away.
    gSink = sum;
    return n == expected;
}

// Measures five works in the same rounds: the hook alone, the IoRead loop and the full load over
// memory, then the loop and the load over the file on disk. Their order in the list below fixes
// the indices 0 to 4 that the results are read by.
void BenchFloor(const std::vector<Image>& images, std::vector<LoadRow>* rows) {
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& im = images[i];
        const GenSpec& spec = kGenSet[im.index];
        LoadRow& row = (*rows)[i];
        Progress("floor %-28s\n", GenLabel(im.index));
        const std::string text = GenerateXpm(spec);
        MemFile file{reinterpret_cast<const uint8_t*>(text.data()),
                     static_cast<uint32_t>(text.size()), 0};
        ThreadSettings mem;
        InstallMemHooks(&mem, &file);
        ThreadSettings def;
        KrnInitSettings(&def);
        const double bytes = static_cast<double>(text.size());
        BitmapHolder bm(spec.width, spec.height, im.bitsPerPixel);

        // The bare loops use the module's own Io* path (its static copy in
        // this program), taken over with the hooks of each measurement.
        const Rounds t = TimeSideBySide({
            [&] { return HookLoop(&mem, file.size); },
            [&] {
                // Needed in every round: the rounds alternate between the two IoRead loops, and
                // the other one has put its own settings in place since.
                SyncThreadSettings(&mem);
                return FloorLoop("floor", file.size);
            },
            [&] { return LoadInto("floor", bm.bitmap, &mem) == FLT_SUCCESS; },
            [&] {
                SyncThreadSettings(&def);
                return FloorLoop(im.path.c_str(), im.size);
            },
            [&] { return LoadInto(im.path.c_str(), bm.bitmap, &def) == FLT_SUCCESS; },
        });
        // Seconds over bytes, in nanoseconds: 0.004 s for 1,000,000 bytes is 4 ns a byte.
        row.floorHookNs = t[0] / bytes * 1e9;
        row.floorNs = t[1] / bytes * 1e9;
        row.memLoadNs = t[2] / bytes * 1e9;
        row.floorDefaultNs = t[3] / bytes * 1e9;
        row.loadDefaultNs = t[4] / bytes * 1e9;
        // Floor seconds over load seconds for the same bytes, which is the load's speed as a share
        // of the floor's: 3 ns against 4 ns a byte is 0.75.
        row.floorShare = t.Ratio(1, 2);
        for (size_t k = 0; k < t.size(); ++k)
            if (std::isnan(t[k]))
                Fail(std::string("floor measurement failed: ") + GenLabel(im.index));
    }
}

// ------------------------------------------------------------ memory

struct MemorySample {
    int32_t rows = 0;
    int32_t peakBlocks = 0;
};

int32_t FLT_STDCALL SamplingPutRow(uint32_t context, BitmapRecord*, const uint8_t*, int32_t,
                                   int32_t rowNumber, int32_t, uint32_t) {
    // The context is the address of a MemorySample on BenchMemory's stack. rows counts every call,
    // so that the caller can tell a complete load from one cut short.
    MemorySample* s = reinterpret_cast<MemorySample*>(static_cast<uintptr_t>(context));
    ++s->rows;
    // Every row when every block is seen anyway; else a walk every 8 rows.
    if (MemProbeExact() || rowNumber % 8 == 0) {
        MemProbeSample();
        s->peakBlocks = std::max(s->peakBlocks, KrnLiveAllocations());
    }
    return 1;
}

// Index 0 of each pair is the load of 256 rows and index 1 that of 4096, as in kMemHeights.
struct MemoryRow {
    const char* label;
    double peakKiB[2] = {NAN, NAN};
    int32_t blocks[2] = {0, 0};
    int32_t baseBlocks[2] = {0, 0};
    double leftKiB[2] = {NAN, NAN};
};

const int32_t kMemHeights[2] = {256, 4096};

void BenchMemory(std::vector<MemoryRow>* out) {
    // The height of 0 is replaced by each entry of kMemHeights in turn.
    const GenSpec layouts[2] = {{"mem_256c_2cpp", 2048, 0, 256, 2, 0},
                                {"mem_24bit", 2048, 0, 0, 2, 3}};
    const char* labels[2] = {"w2048 256c 2cpp", "w2048 24-bit bytecode"};
    for (int l = 0; l < 2; ++l) {
        MemoryRow row;
        row.label = labels[l];
        for (int hi = 0; hi < 2; ++hi) {
            GenSpec spec = layouts[l];
            spec.height = kMemHeights[hi];
            Progress("memory %-22s height %d\n", labels[l], spec.height);
            const std::string text = GenerateXpm(spec);
            MemFile file{reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()), 0};
            ThreadSettings mem;
            InstallMemHooks(&mem, &file);
            // The putRow keeps nothing, so a one-row bitmap is enough.
            BitmapHolder bm(spec.width, 1, BitsOf(spec));
            MemorySample sample;
            LoadRequest request;
            KrnBuildLoadRequest(&request, "memory", bm.bitmap, &mem);
            request.putRow = SamplingPutRow;
            request.putRowContext = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sample));
            gFilter.load(&request);  // warm-up: the thread's settings block
            // Clears what the warm-up counted; otherwise 256 rows would show as 512 and the test
            // of the row count would fail.
            sample = MemorySample();
            row.baseBlocks[hi] = KrnLiveAllocations();
            // The text, the bitmap, the request and whatever the warm-up left exist by now and so
            // belong to the baseline; what is measured is the second load alone.
            MemProbeBegin();
            const int32_t result = gFilter.load(&request);
            MemProbeSample();
            if (result != FLT_SUCCESS || sample.rows != spec.height)
                Fail(std::string("memory load failed: ") + labels[l]);
            row.peakKiB[hi] = MemProbePeakAboveBaseline() / 1024.0;
            // What is still allocated after the load returned, above the level before it.
            row.leftKiB[hi] = MemProbeNowAboveBaseline() / 1024.0;
            row.blocks[hi] = sample.peakBlocks - row.baseBlocks[hi];
        }
        out->push_back(row);
    }
}

// ------------------------------------------------------------ threads

// One thread's work, on its own cache lines: the row counts of the threads
// are written at every row.
struct alignas(64) ThreadWork {
    // The window's shared flag. rows and failures are written by one thread while it runs and read
    // only after it is joined, so they need no atomics.
    const std::atomic<int>* stop;
    uint64_t rows;
    const char* path;
    int32_t failures;
    std::vector<uint8_t>* pixels;  // the thread's own image
    uint32_t rowBytes;
};

// Stores the row into the thread's own image and counts it, and ends the
// load at once when the window closes.
int32_t FLT_STDCALL CountingPutRow(uint32_t context, BitmapRecord*, const uint8_t* row, int32_t,
                                   int32_t rowNumber, int32_t, uint32_t) {
    ThreadWork* w = reinterpret_cast<ThreadWork*>(static_cast<uintptr_t>(context));
    if (w->stop->load(std::memory_order_relaxed)) return 0;  // ends the load at once
    ++w->rows;
    // Row 3 of an image 1000 pixels wide goes to bytes 3000 to 3999. A row that would end beyond
    // the image is counted but not stored.
    const size_t offset = static_cast<size_t>(rowNumber) * w->rowBytes;
    if (offset + w->rowBytes <= w->pixels->size())
        std::memcpy(w->pixels->data() + offset, row, w->rowBytes);
    return 1;
}

struct ThreadsRow {
    int threads;
    double aggregateMBs;
    double slowestShare;
    PairedRatio vsOne;  // aggregate MB/s over one thread's, round by round
};

// Runs windows of 1, 2, 4 and 8 threads that load in a loop for a fixed time, and counts rows
// instead of finished loads, so that a load cut off by the end of the window still counts for what
// it did.
void BenchThreads(std::vector<ThreadsRow>* out) {
    const GenSpec& spec = kGenSet[kGen64x1];
    const std::string text = GenerateXpm(spec);
    std::vector<std::string> paths;
    // One file for each thread of the largest window, so that no two threads read the same file.
    for (int i = 0; i < 8; ++i) {
        paths.push_back(DataPath("thread_" + std::to_string(i) + ".xpm"));
        if (!WriteWholeFile(paths.back(), text)) Fail("cannot write " + paths.back());
    }
    // Spreads the whole text, header and colour lines included, evenly over the rows: 1,000,000
    // bytes with 500 rows count 2000 bytes a row.
    const double bytesPerRow = static_cast<double>(text.size()) / spec.height;

    // One window of n threads: their aggregate MB/s; the slowest thread's
    // share of the bytes goes to shares.
    auto window = [&](int n, std::vector<double>* shares) {
        std::atomic<int> stop{0};
        // ready and go form a starting gate: each thread sets itself up, adds itself to ready and
        // spins until go, so that the setup is not in the timed window and all start together.
        std::atomic<int> ready{0};
        std::atomic<int> go{0};
        // Has its full size before the first thread starts and is never resized: the threads keep
        // references and pointers to its elements.
        std::vector<ThreadWork> work(n);
        std::vector<std::thread> threads;
        for (int t = 0; t < n; ++t) {
            work[t].stop = &stop;
            work[t].rows = 0;
            work[t].path = paths[t].c_str();
            work[t].failures = 0;
            // t is captured by value because the loop changes it while threads start; what is
            // captured by reference stays alive until the joins.
            threads.emplace_back([&, t] {
                ThreadWork& w = work[t];
                ThreadSettings settings;
                KrnInitSettings(&settings);
                BitmapHolder bm(spec.width, 1, 8);  // for the palette only
                std::vector<uint8_t> pixels(static_cast<size_t>(spec.width) * spec.height);
                // pixels is local to the thread, so w.pixels must not be followed after the thread
                // ends.
                w.pixels = &pixels;
                w.rowBytes = static_cast<uint32_t>(spec.width);
                LoadRequest request;
                KrnBuildLoadRequest(&request, w.path, bm.bitmap, &settings);
                request.putRow = CountingPutRow;
                request.putRowContext = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&w));
                ready.fetch_add(1);
                while (!go.load()) std::this_thread::yield();
                while (!stop.load(std::memory_order_relaxed)) {
                    const int32_t r = gFilter.load(&request);
                    // Once stop is set, a load ends because CountingPutRow returned 0, and its
                    // error code is not a failure.
                    if (r != FLT_SUCCESS && !stop.load()) ++w.failures;
                }
            });
        }
        while (ready.load() < n) std::this_thread::yield();
        const double start = Now();
        go.store(1);
        std::this_thread::sleep_for(std::chrono::duration<double>(gOptions.window));
        stop.store(1);
        // Taken before the joins, so that the time the threads need to wind down is not divided
        // into the figure.
        const double elapsed = Now() - start;
        // The joins come before the counts are read and before the flags, which the threads still
        // use, go out of scope.
        for (auto& th : threads) th.join();
        double total = 0, slowest = 1e300;
        for (const ThreadWork& w : work) {
            total += w.rows * bytesPerRow;
            slowest = std::min(slowest, w.rows * bytesPerRow);
            if (w.failures) Fail("a load failed on a thread");
        }
        // The slowest thread's bytes over an equal share: with 4 threads, 400 MB in all and 80 MB
        // for the slowest, 80 / 100 = 0.8. Every call adds one entry, the warm-up's too.
        shares->push_back(total > 0 ? slowest / (total / n) : NAN);
        Progress(".");
        return total / kMB / elapsed;
    };
    // The thread counts in alternating rounds, so that each ratio to one
    // thread is of windows a moment apart.
    const int counts[4] = {1, 2, 4, 8};
    std::vector<std::vector<double>> shares(4);
    std::vector<Measured> windows;
    for (int i = 0; i < 4; ++i) windows.push_back([&, i] { return window(counts[i], &shares[i]); });
    Progress("threads: windows of 1, 2, 4, 8 threads in turn (%s each)", GenLabel(kGen64x1));
    // With 0 seconds and equal limits the plan is exactly that many rounds; the window already
    // fixes how long each work takes.
    const Rounds rounds = MeasureRounds(windows, RoundPlan{gOptions.runs, 0, gOptions.runs});
    Progress("\n");
    for (int i = 0; i < 4; ++i) {
        // MeasureRounds calls each work once before the rounds, so there is always a first entry
        // to erase.
        shares[i].erase(shares[i].begin());  // the warm-up's
        // These figures are speeds and not times, so thread count i comes first in the ratio and
        // more is better.
        out->push_back(ThreadsRow{counts[i], rounds[i], Median(shares[i]), rounds.Ratio(i, 0)});
    }
}

// ------------------------------------------------------------ batch

const int kBatchJobs[4] = {1, 2, 4, 8};
const size_t kBatchFiles = 3000;

struct BatchRow {
    int jobs;  // -j, or kGmRow, kFloorRow
    double seconds = NAN;
    double cpuSeconds = NAN;
};
// Values that no -j of kBatchJobs has, so that one jobs field can label all kinds of rows.
const int kGmRow = 0;
const int kFloorRow = -1;
size_t gGmOutputs = 0;

// Empty when BenchBatch gave up early; PrintTable and PrintTargets test for that before they index
// rows.
struct BatchResult {
    std::vector<BatchRow> rows;  // -j 1, 2, 4, 8; then the floor, and gm when it is here
    PairedRatio vsGm;            // -j 8's wall time over gm's, round by round
    PairedRatio vsFloor;         // -j 8's over the floor's
};

void RemoveFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

std::string ToolPath() {
#if defined(_WIN32)
    return ExecutableDir() + "xpmtool.exe";
#else
    return ExecutableDir() + "xpmtool";
#endif
}

// xpmtool convert --to xpm over the batch at each -j, gm on the same files
// when it is here, and the floor of the outputs (creating and renaming
// files of their sizes from 8 threads), side by side in alternating
// rounds; the outputs of every -j must equal those of -j 1.
void BenchBatch(BatchSet* set, BatchResult* out) {
    Progress("batch: preparing %zu files\n", kBatchFiles);
    if (!PrepareBatch(DataPath("batch"), kBatchFiles, set)) {
        Fail("cannot write the batch files into " + DataPath("batch"));
        return;
    }
    const std::string tool = ToolPath();
    // The floor's sizes: those of the tool's outputs, from a first run.
    const std::string sizesFolder = set->folder + "/out_sizes";
    RemoveFolder(sizesFolder);
    // This run also shows whether the tool works at all. If not, the function returns with no
    // rows, before anything is timed.
    const BatchRun first = RunBatchTool(tool, *set, 8, "out_sizes");
    if (first.exitCode != 0) {
        Fail("xpmtool convert -j 8 exited with " + std::to_string(first.exitCode) + " (" + tool +
             ")");
        return;
    }
    std::vector<uint64_t> sizes;
    // sizes[i] belongs to names[i]. An output that cannot be examined has a negative FileSize,
    // which becomes 0.
    for (const std::string& name : set->names)
        sizes.push_back(
            static_cast<uint64_t>(std::max<int64_t>(0, FileSize(sizesFolder + "/" + name))));
    RemoveFolder(sizesFolder);

    // Each run writes into an empty folder, emptied before the clock
    // starts: the file system then only creates files, the way a first
    // conversion does, instead of replacing the last run's (which makes
    // ext4 write them out at once). The warm-up's CPU seconds are dropped.
    const bool gm = GmAvailable();
    std::vector<Measured> works;
    std::vector<std::vector<double>> cpu(4);
    for (int i = 0; i < 4; ++i) {
        // NaN tells MeasureRounds to drop this work from all later rounds. The return type is
        // spelled out because the lambda returns both a double and NAN, which is a float.
        works.push_back([&, i]() -> double {
            const int jobs = kBatchJobs[i];
            // Each -j has a folder of its own, and only its own next run empties it, so that after
            // the rounds all four are there to be compared.
            const std::string outFolder = "out_j" + std::to_string(jobs);
            RemoveFolder(set->folder + "/" + outFolder);
            const double start = Now();
            const BatchRun run = RunBatchTool(tool, *set, jobs, outFolder);
            const double seconds = Now() - start;
            if (run.exitCode != 0) {
                Fail("xpmtool convert -j " + std::to_string(jobs) + " exited with " +
                     std::to_string(run.exitCode) + " (" + tool + ")");
                return NAN;
            }
            cpu[i].push_back(run.cpuSeconds);
            if (jobs == 1) Progress(".");
            return seconds;
        });
    }
    // Works 0 to 3 are the -j runs, so this is 4, and gmWork is 5 when gm is available.
    const size_t floorWork = works.size();
    works.push_back([&]() -> double {
        RemoveFolder(set->folder + "/out_floor");
        const double start = Now();
        if (!RunCreateRenameFloor(*set, sizes, 8, "out_floor")) {
            Fail("the batch floor could not create and rename its files in " + set->folder);
            return NAN;
        }
        return Now() - start;
    });
    const size_t gmWork = works.size();
    std::vector<double> gmCpu;
    if (gm) {
        works.push_back([&]() -> double {
            RemoveFolder(set->folder + "/out_gm");
            const double start = Now();
            const BatchRun run = RunGmBatch(*set, "out_gm");
            const double seconds = Now() - start;
            if (run.exitCode != 0) {
                Fail("gm mogrify through xargs exited with " + std::to_string(run.exitCode));
                return NAN;
            }
            gmCpu.push_back(run.cpuSeconds);
            return seconds;
        });
    }
    Progress("batch: xpmtool convert -j 1, 2, 4, 8, the floor%s over %zu files ",
             gm ? " and gm mogrify through xargs -P 8" : "", set->names.size());
    // Under Wine a round takes half a minute and nothing here is held to a
    // figure that noise could flip: a few rounds show it.
    const int batchRounds = kOnWine ? std::min(gOptions.runs, 5) : gOptions.runs;
    const Rounds rounds = MeasureRounds(works, RoundPlan{batchRounds, 0, batchRounds});
    Progress("\n");

    // Takes its own copy and drops the first entry, which came from the warm-up. With nothing left
    // the result is NaN, which prints as a dash.
    auto medianAfterWarmUp = [](std::vector<double> v) {
        if (!v.empty()) v.erase(v.begin());
        return v.empty() || std::isnan(v[0]) ? NAN : Median(v);
    };
    for (int i = 0; i < 4; ++i)
        out->rows.push_back(BatchRow{kBatchJobs[i], rounds[i], medianAfterWarmUp(cpu[i])});
    out->rows.push_back(BatchRow{kFloorRow, rounds[floorWork], NAN});
    // Work 3 is -j 8. These are its times over the other's, so a smaller ratio is better, the
    // opposite of the load and save ratios.
    out->vsFloor = rounds.Ratio(3, floorWork);
    if (gm) {
        out->rows.push_back(BatchRow{kGmRow, rounds[gmWork], medianAfterWarmUp(gmCpu)});
        out->vsGm = rounds.Ratio(3, gmWork);
        std::error_code error;
        // Counts what gm's last run left in its folder. If the folder cannot be opened, the loop
        // has no entries and the count is 0.
        gGmOutputs = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(set->folder + "/out_gm", error)) {
            (void)entry;
            ++gGmOutputs;
        }
    }

    // A work that failed has no median, and its folder is not compared. The others are each
    // compared with -j 1, so one passing check covers all four.
    bool same = !std::isnan(rounds[0]);
    for (int i = 1; same && i < 4; ++i)
        same = !std::isnan(rounds[i]) &&
               SameBatchOutputs(*set, "out_j1", "out_j" + std::to_string(kBatchJobs[i]));
    if (same)
        gChecks.push_back("batch outputs at -j 2, 4, 8 identical to -j 1's");
    else
        Fail("batch outputs differ between -j 1 and more threads");
}

// ------------------------------------------------------------ table

std::string PlatformLabel() {
#if defined(_WIN32)
    std::string label = "windows i686 (mingw-w64 g++ " __VERSION__ ")";
    typedef const char*(CDECL * WineVersionFn)();
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports wine_get_version; Windows' own does not, and the label then ends
    // without a Wine version.
    auto wineVersion = ntdll ? reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(
                                   GetProcAddress(ntdll, "wine_get_version")))
                             : nullptr;
    if (wineVersion) label += std::string(", Wine ") + wineVersion();
    return label;
#else
    return "linux i686 (g++ -m32 " __VERSION__ ")";
#endif
}

std::string CpuLabel() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    std::string model = "unknown cpu";
    int cpus = 0;
    if (f) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            // On x86 Linux each logical cpu has one such line, so the lines give the count and the
            // first gives the name.
            if (std::strncmp(line, "model name", 10) == 0) {
                ++cpus;
                if (cpus == 1) {
                    const char* colon = std::strchr(line, ':');
                    // Skips the colon and the space after it: "model name : Foo" leaves "Foo".
                    if (colon) model = colon + 2;
                    if (!model.empty() && model.back() == '\n') model.pop_back();
                }
            }
        }
        std::fclose(f);
    }
    // Without the file or its lines the count comes from the C++ library.
    if (cpus == 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    return model + ", " + std::to_string(cpus) + " cpus";
}

// The machine's load, to judge the thread figures by (other work on the
// same cores makes spinning waiters wait for a preempted holder).
std::string LoadAverage() {
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "unknown";
    char line[128] = {0};
    const bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!ok) return "unknown";
    std::string s = line;
    // The three averages only.
    size_t end = 0;
    // Each pass moves end to the next space: for "0.10 0.20 0.30 1/234 567" it is 4, 9 and 14, and
    // the first 14 characters are the three averages. With fewer than three spaces the whole line
    // is returned.
    for (int field = 0; field < 3 && end != std::string::npos; ++field)
        end = s.find(' ', end + (field ? 1 : 0));
    return end == std::string::npos ? s : s.substr(0, end);
}

// Taken in main before the files are generated and measured, so that the benchmark's own work does
// not raise it.
std::string gLoadBefore;

// The targets, each met or MISSED with its figures; every speed target is
// the median of the ratios of alternating pairs, shown with the middle half
// of them and their count. A target that does not apply to this platform
// is named once.
void PrintTargets(const std::vector<Image>& images, const std::vector<LoadRow>& rows,
                  const std::vector<MemoryRow>& memory, const std::vector<ThreadsRow>& threads,
                  const BatchResult& batch, const ReadFloor& readFloor) {
    std::printf("\nTargets\n");
    std::vector<std::string> notHere;
    // A comparison with NaN is false, so a target whose measurement failed shows as MISSED.
    auto atLeast = [](const PairedRatio& r, double limit) { return r.median >= limit; };

    if (Wanted("threads") && threads.size() == 4) {
        // Indexed like threads, whose rows are 1, 2, 4 and 8 threads. The loops start at 1 because
        // entry 0 is the base of the ratios.
        const double needed[4] = {1.0, 1.7, 3.0, kOnWine ? 4.0 : 5.0};
        for (size_t i = 1; i < threads.size(); ++i)
            PrintTarget(atLeast(threads[i].vsOne, needed[i]),
                        "threads: " + std::to_string(threads[i].threads) +
                            " threads >= " + Fmt("%.1f", needed[i]) +
                            "x one thread's MB/s: " + threads[i].vsOne.Text());
        bool met = true;
        std::string detail;
        for (size_t i = 1; i < threads.size(); ++i) {
            // With 8 threads and 800 MB in all an equal share is 100 MB, so the slowest must reach
            // 60.
            met = met && threads[i].slowestShare >= 0.6;
            detail += Fmt(" %.2f", threads[i].slowestShare);
        }
        PrintTarget(met, "threads: slowest thread >= 0.6 of an equal share at 2, 4, 8:" + detail);
    }

    // Five rows are the four -j runs and the floor, which is rows[4]; gm, when present, comes
    // after them.
    if (Wanted("batch") && batch.rows.size() >= 5) {
        // The floor is what the file system makes of the outputs: held here
        // too, since the tool's time above it is what the tool can change.
        const double floorSeconds = batch.rows[4].seconds;
        const std::string floorText =
            "<= 1.5x the floor (" + Fmt("%.2f", floorSeconds) +
            " s: as many files of its outputs' sizes created and renamed from 8 threads): " +
            batch.vsFloor.Text();
        if (kOnWine) {
            // Every file call under Wine is a round trip to wineserver, and
            // the tool makes more of them a file than create and rename.
            notHere.push_back("batch against the floor (under Wine measured, not held: " +
                              batch.vsFloor.Text() + ")");
            notHere.push_back("batch against gm (a Linux target)");
        } else if (batch.vsGm.pairs) {
            // Both limits must hold for the one verdict: 1.1x gm with 1.6x the floor is a miss.
            PrintTarget(batch.vsGm.median <= 1.2 && batch.vsFloor.median <= 1.5,
                        "batch: xpmtool convert -j 8 wall time <= 1.2x gm mogrify's through "
                        "xargs -P 8: " +
                            batch.vsGm.Text() + "; " + floorText);
        } else {
            PrintTarget(batch.vsFloor.median <= 1.5,
                        "batch: xpmtool convert -j 8 wall time " + floorText);
            notHere.push_back("batch against gm (no gm here)");
        }
    }

    if (Wanted("load")) {
        if (!PeerAvailable()) {
            notHere.push_back("load and save against libXpm (no libXpm here)");
        } else {
            bool met = true;
            std::string detail;
            for (size_t i = 0; i < images.size(); ++i) {
                const GenSpec& spec = kGenSet[images[i].index];
                // Skips byte-code files and keys of more than one character. Under --file that can
                // leave nothing, and then no line is printed.
                if (spec.byteCodeBytes || spec.charsPerPixel != 1) continue;
                met = met && atLeast(rows[i].loadVsPeer, 1.0);
                detail += (detail.empty() ? " " : ", ") + rows[i].loadVsPeer.Text();
            }
            if (!detail.empty())
                PrintTarget(met, "load >= 1.0x libXpm on the one-character files:" + detail);
            for (size_t i = 0; i < images.size(); ++i) {
                if (images[i].index != kGen256x2) continue;
                PrintTarget(atLeast(rows[i].loadVsPeer, 0.7),
                            std::string("load >= 0.7x libXpm on ") + GenLabel(kGen256x2) + ": " +
                                rows[i].loadVsPeer.Text());
            }
        }
    }
    if (Wanted("floor")) {
        bool met = true;
        std::string detail;
        for (size_t i = 0; i < images.size(); ++i) {
            // Wide files are measured, not held to it: their index is sized
            // by thousands of colours and misses the cache.
            if (GenIsWide(kGenSet[images[i].index])) continue;
            // One file below the limit misses the whole target; detail shows the figure of every
            // file held to it, so the slow one can be seen.
            met = met && atLeast(rows[i].floorShare, 0.7);
            detail += (detail.empty() ? " " : ", ") + rows[i].floorShare.Text();
        }
        PrintTarget(
            met, "load >= 0.7x the floor's bytes/s (in-memory hook), all but wide files:" + detail);
    }
    if (Wanted("save") && PeerAvailable()) {
        bool met = true;
        std::string detail;
        for (size_t i = 0; i < images.size(); ++i) {
            if (kGenSet[images[i].index].byteCodeBytes || GenIsWide(kGenSet[images[i].index]))
                continue;
            met = met && atLeast(rows[i].saveVsPeer, 1.0);
            detail += (detail.empty() ? " " : ", ") + rows[i].saveVsPeer.Text();
        }
        PrintTarget(met, "save >= 1.0x libXpm on the palette files:" + detail);
        met = true;
        detail.clear();
        for (size_t i = 0; i < images.size(); ++i) {
            // Unlike the target above, this one keeps the wide file.
            if (kGenSet[images[i].index].byteCodeBytes) continue;
            met = met && atLeast(rows[i].portableVsPeer, 1.0);
            detail += (detail.empty() ? " " : ", ") + rows[i].portableVsPeer.Text();
        }
        PrintTarget(met,
                    "portable save >= 1.0x libXpm on the palette files and the 24-bit "
                    "bitmap of 70,000 colours:" +
                        detail);
    }
    if (Wanted("memory")) {
        bool met = true;
        std::string detail;
        for (const MemoryRow& m : memory) {
            // Compares the peaks at the two heights. Keeping every pixel of the 3840 extra rows,
            // 2048 wide, at one byte each would add 7.5 MiB, far beyond 64 KiB.
            met = met && std::fabs(m.peakKiB[1] - m.peakKiB[0]) <= 64;
            detail += Fmt(" %+.1f KiB", m.peakKiB[1] - m.peakKiB[0]);
        }
        PrintTarget(met, "memory flat in height (256 and 4096 rows within 64 KiB):" + detail);
    }
    if (gIconsRan) {
        PrintIconsTarget(gIcons, readFloor);
        if (!PeerAvailable()) notHere.push_back("icons against libXpm (no libXpm here)");
    }
    if (gHostileRan) PrintHostileTarget(gHostile);
    if (gPairsRan) PrintRepeatedPairsTarget(gPairs);
    PrintTarget(gFailures.empty(),
                "every correctness check of this run: " + std::to_string(gChecks.size()) +
                    " passed, " + std::to_string(gFailures.size()) + " failed");
    for (const std::string& n : notHere) std::printf("  n/a     %s\n", n.c_str());
}

void PrintTable(const std::vector<Image>& images, const std::vector<LoadRow>& rows,
                const std::vector<MemoryRow>& memory, const std::vector<ThreadsRow>& threads,
                const BatchSet& batchSet, const BatchResult& batch) {
    std::printf("\nxpmbench: %s\n", PlatformLabel().c_str());
    std::printf("cpu: %s; load average %s at the start, %s at the end\n", CpuLabel().c_str(),
                gLoadBefore.c_str(), LoadAverage().c_str());
    std::printf(
        "figures: medians of at least %d alternating rounds (more for short ones, %.1f s at\n"
        "  least) after a warm-up; a target's ratio is the median of the rounds' ratios,\n"
        "  shown with their middle half and count; MB = 10^6 bytes of XPM text\n",
        gOptions.runs, gOptions.minSeconds);
    const bool peer = PeerAvailable();

    if (Wanted("load")) {
        std::printf("\nLoad: fltLoad, kernel's default hooks, putRow stores rows%s\n",
                    peer ? "; against XpmReadFileToXpmImage" : " (no libXpm on this target)");
        std::printf("  %-28s %9s %11s %12s %12s\n", "file", "size MB", "ours MB/s", "libXpm MB/s",
                    "ours/libXpm");
        for (size_t i = 0; i < images.size(); ++i) {
            const LoadRow& r = rows[i];
            // The last column is the ratio of two medians, while the target uses the median of the
            // ratios, so the two can differ a little.
            std::printf("  %-28s %9.2f %11s %12s %12s\n", GenLabel(images[i].index),
                        images[i].size / kMB, Fmt("%.1f", r.oursMBs).c_str(),
                        Fmt("%.1f", r.peerMBs).c_str(), Fmt("%.2f", r.oursMBs / r.peerMBs).c_str());
        }
    }
    if (Wanted("save")) {
        std::printf(
            "\nSave: fltSave (the module's text) and KrnSaveXpm (the portable form), kernel's\n"
            "  default hooks and row callbacks%s; MB/s of text written;\n"
            "  portable/libXpm the median of the rounds' pairs\n",
            peer ? "; against XpmWriteFileFromXpmImage" : "");
        std::printf("  %-28s %12s %13s %12s %14s %15s\n", "image", "fltSave MB/s", "portable MB/s",
                    "libXpm MB/s", "fltSave/libXpm", "portable/libXpm");
        for (size_t i = 0; i < images.size(); ++i) {
            const LoadRow& r = rows[i];
            std::printf("  %-28s %12s %13s %12s %14s %15s\n", GenLabel(images[i].index),
                        Fmt("%.1f", r.saveMBs).c_str(), Fmt("%.1f", r.portableMBs).c_str(),
                        Fmt("%.1f", r.peerSaveMBs).c_str(),
                        Fmt("%.2f", r.saveMBs / r.peerSaveMBs).c_str(),
                        Fmt("%.2f", r.portableVsPeer.median).c_str());
        }
    }
    if (Wanted("floor")) {
        std::printf("\nFloor: ns per byte of XPM text\n");
        std::printf("  %-44s", "");
        // The first six characters of the name are skipped and at most ten of the rest are
        // printed, so every name in kGenSet must have at least six.
        for (const Image& im : images) std::printf(" %10.10s", kGenSet[im.index].name + 6);
        std::printf("\n");
        // A pointer to member picks the field, so that a line of the table is one call. The two
        // lines printed without it are worked out from two fields each.
        auto line = [&](const char* label, double LoadRow::*field, const char* fmt) {
            std::printf("  %-44s", label);
            for (const LoadRow& r : rows) std::printf(" %10s", Fmt(fmt, r.*field).c_str());
            std::printf("\n");
        };
        line("read hook alone, in-memory buffer", &LoadRow::floorHookNs, "%.2f");
        line("IoRead loop, in-memory hook (the floor)", &LoadRow::floorNs, "%.2f");
        line("fltLoad, same in-memory hook", &LoadRow::memLoadNs, "%.2f");
        std::printf("  %-44s", "parse adds (fltLoad - floor)");
        for (const LoadRow& r : rows)
            std::printf(" %10s", Fmt("%.2f", r.memLoadNs - r.floorNs).c_str());
        // Time per byte is the inverse of speed, so the floor's ns go on top: 3 ns against 4 ns is
        // 75%.
        std::printf("\n  %-44s", "fltLoad bytes/s as % of the floor's");
        for (const LoadRow& r : rows)
            std::printf(" %9s%%", Fmt("%.0f", 100 * r.floorNs / r.memLoadNs).c_str());
        std::printf("\n");
        line("IoRead loop, kernel's default hooks", &LoadRow::floorDefaultNs, "%.2f");
        line("fltLoad, kernel's default hooks", &LoadRow::loadDefaultNs, "%.2f");
    }
    if (Wanted("memory")) {
        std::printf("\nMemory: peak heap bytes of one fltLoad above the level before it\n");
        std::printf("  (%s; putRow keeps nothing; in-memory hook)\n", MemProbeMethod());
        std::printf("  %-24s %12s %12s %12s %16s %12s\n", "layout", "h=256 KiB", "h=4096 KiB",
                    "difference", "kernel blocks", "left after");
        for (const MemoryRow& m : memory) {
            char blocks[32];
            std::snprintf(blocks, sizeof blocks, "%d / %d", m.blocks[0], m.blocks[1]);
            std::printf("  %-24s %12s %12s %12s %16s %12s\n", m.label,
                        Fmt("%.1f", m.peakKiB[0]).c_str(), Fmt("%.1f", m.peakKiB[1]).c_str(),
                        Fmt("%+.1f", m.peakKiB[1] - m.peakKiB[0]).c_str(), blocks,
                        Fmt("%.1f", std::max(m.leftKiB[0], m.leftKiB[1])).c_str());
        }
    }
    if (Wanted("threads")) {
        std::printf(
            "\nThreads: fltLoad on distinct files (%s each), default hooks, putRow storing\n"
            "  rows into the thread's own image, %.1f s windows\n",
            GenLabel(kGen64x1), gOptions.window);
        std::printf("  %-10s %16s %14s %22s\n", "threads", "aggregate MB/s", "vs 1 thread",
                    "slowest / equal share");
        for (const ThreadsRow& t : threads) {
            std::printf("  %-10d %16s %14s %22s\n", t.threads, Fmt("%.1f", t.aggregateMBs).c_str(),
                        Fmt("%.2f", t.aggregateMBs / threads[0].aggregateMBs).c_str(),
                        Fmt("%.2f", t.slowestShare).c_str());
        }
    }

    if (Wanted("batch") && !batch.rows.empty()) {
        std::printf(
            "\nBatch: xpmtool convert -j N --to xpm over %zu files (%s), %.1f MB;\n"
            "  wall time of the whole run, a child process per run, in alternating rounds;\n"
            "  floor: files of the outputs' sizes created, written and renamed from 8\n"
            "  threads of this program\n",
            batchSet.names.size(), batchSet.source.c_str(), batchSet.bytes / kMB);
        if (batch.vsGm.pairs)
            std::printf(
                "  gm: gm mogrify -format xpm over an eighth of the files each, eight at\n"
                "  once (xargs -P 8)\n");
        std::printf("  %-6s %10s %10s %12s %12s %14s\n", "-j", "seconds", "files/s", "MB/s read",
                    "cpu seconds", "time / -j 1");
        // Every time is shown relative to the -j 1 row, which itself shows 1.00. If that run
        // failed, one is NaN and the column is dashes.
        const double one = batch.rows[0].seconds;
        for (const BatchRow& b : batch.rows) {
            const std::string label = b.jobs == kGmRow      ? "gm"
                                      : b.jobs == kFloorRow ? "floor"
                                                            : std::to_string(b.jobs);
            std::printf(
                "  %-6s %10s %10s %12s %12s %14s", label.c_str(), Fmt("%.2f", b.seconds).c_str(),
                Fmt("%.0f", batchSet.names.size() / b.seconds).c_str(),
                b.jobs == kFloorRow ? "-" : Fmt("%.1f", batchSet.bytes / kMB / b.seconds).c_str(),
                Fmt("%.2f", b.cpuSeconds).c_str(), Fmt("%.2f", b.seconds / one).c_str());
            if (b.jobs == kGmRow)
                std::printf("  (gm wrote %zu of the %zu; it refuses some)", gGmOutputs,
                            batchSet.names.size());
            std::printf("\n");
        }
    }

    if (gIconsRan) PrintIcons(gIconSet, gIcons);
    if (gHostileRan) PrintHostile(gHostile);
    if (gPairsRan) PrintRepeatedPairs(gPairs);
}

// Repeats the failures at the end of stdout; Fail has already shown them on stderr as they
// happened.
void PrintChecks() {
    std::printf("\nChecks: %zu passed", gChecks.size());
    if (gFailures.empty()) {
        std::printf(", none failed\n");
    } else {
        std::printf(", %zu FAILED:\n", gFailures.size());
        for (const std::string& f : gFailures) std::printf("  %s\n", f.c_str());
    }
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: xpmbench [--runs N] [--min-seconds S] [--data DIR] [--module PATH]\n"
        "                [--window SECONDS]\n"
        "                [--only load,save,floor,memory,threads,batch,icons,hostile,instructions]\n"
        "                [--file 0-4]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the option loop, which would answer the child's arguments with Usage.
    if (IsInstructionsChild(argc, argv)) return InstructionsChild(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that is last on the line has no value, matches none of the branches and ends
        // in Usage, so argv[++i] stays inside the array.
        const bool hasValue = i + 1 < argc;
        if (a == "--runs" && hasValue)
            gOptions.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--data" && hasValue)
            gOptions.dataDir = argv[++i];
        else if (a == "--module" && hasValue)
            gOptions.modulePath = argv[++i];
        else if (a == "--window" && hasValue)
            gOptions.window = std::atof(argv[++i]);
        else if (a == "--min-seconds" && hasValue)
            gOptions.minSeconds = std::atof(argv[++i]);
        else if (a == "--only" && hasValue)
            gOptions.only = argv[++i];
        else if (a == "--file" && hasValue)
            gOptions.file = std::atoi(argv[++i]);
        else
            return Usage();
    }
    if (gOptions.modulePath.empty()) gOptions.modulePath = DefaultModulePath();
    if (gOptions.runs < 15) Progress("note: fewer than 15 pairs per figure\n");

    char error[512] = {0};
    // The parts below need gFilter, so without the module there is nothing to measure and the
    // program ends here.
    if (!KrnLoadFilter(gOptions.modulePath.c_str(), &gFilter, error, sizeof error)) {
        std::fprintf(stderr, "xpmbench: cannot load the module %s: %s\n",
                     gOptions.modulePath.c_str(), error);
        return 1;
    }
    gLoadBefore = LoadAverage();
    std::string dirError;
    if (!MakeDirectories(gOptions.dataDir, &dirError)) {
        std::fprintf(stderr, "xpmbench: cannot create %s\n", gOptions.dataDir.c_str());
        return 1;
    }

    std::vector<Image> images;
    for (int i = 0; i < kGenSetCount; ++i) {
        if (gOptions.file >= 0 && gOptions.file != i) continue;
        const GenSpec& spec = kGenSet[i];
        Image im{i, DataPath(std::string(spec.name) + ".xpm"), 0, BitsOf(spec)};
        Progress("generating %s\n", im.path.c_str());
        if (!WriteWholeFile(im.path, GenerateXpm(spec))) {
            std::fprintf(stderr, "xpmbench: cannot write %s\n", im.path.c_str());
            return 1;
        }
        im.size = FileSizeOf(im.path);
        images.push_back(im);
    }

    std::vector<LoadRow> rows(images.size());
    std::vector<MemoryRow> memory;
    std::vector<ThreadsRow> threads;
    // One call covers both sections, because the save needs the bitmap that the load fills;
    // BenchLoadSave itself asks Wanted for the parts.
    if (Wanted("load") || Wanted("save")) BenchLoadSave(images, &rows);
    if (Wanted("floor")) BenchFloor(images, &rows);
    // Before the threads part: once the process has had a thread, the C
    // library locks its streams, and libXpm reads a character at a time
    // through one (about 3 times slower on the icons).
    if (Wanted("icons")) {
        Progress("icons: probe and load of real icons, ours and libXpm\n");
        std::string failure;
        if (!PrepareIcons(gFilter, DataPath("icons"), &gIconSet)) {
            Fail("icons: no icon could be read");
        } else {
            gIconsRan =
                BenchIcons(gFilter, gIconSet, TimeSideBySide, gOptions.runs, &gIcons, &failure);
            if (!gIconsRan) Fail(failure);
        }
    }
    if (Wanted("memory")) BenchMemory(&memory);
    if (Wanted("threads")) BenchThreads(&threads);
    BatchSet batchSet;
    BatchResult batch;
    if (Wanted("batch")) BenchBatch(&batchSet, &batch);
    if (Wanted("hostile")) {
        Progress("hostile: keys all in one run of the wide key index, and random\n");
        std::string failure;
        // Two outcomes are kept apart: a measurement that could not be made, with its reason in
        // failure, and one that worked but gave other pixels.
        gHostileRan =
            BenchHostile(DataPath("hostile_one_run.xpm"), TimeSideBySide, &gHostile, &failure);
        if (!gHostileRan)
            Fail(failure);
        else if (gHostile.samePixels)
            gChecks.push_back("hostile: same pixels with the keys in one run");
        else
            Fail("hostile: other pixels with the keys in one run");
        Progress("hostile: a colour line repeating one pair, at two sizes\n");
        gPairsRan = BenchRepeatedPairs(gOptions.dataDir, TimeSideBySide, &gPairs, &failure);
        if (!gPairsRan) Fail(failure);
    }

    PrintTable(images, rows, memory, threads, batchSet, batch);
    // Before the Targets: the icon target states the floor counted here.
    bool instructionsOk = true;
    // Stays NaN unless RunInstructions fills it.
    ReadFloor readFloor;
    if (Wanted("instructions"))
        instructionsOk = RunInstructions(
            {ExecutableDir() + "xpmbench", ToolPath(), gOptions.modulePath, gOptions.dataDir},
            &readFloor);
    PrintTargets(images, rows, memory, threads, batch, readFloor);
    PrintChecks();
    KrnUnloadFilter(&gFilter);
    // PrintTarget only prints, so a missed speed target alone does not change the exit code;
    // failed checks and failed measurements do.
    return gFailures.empty() && instructionsOk ? 0 : 1;
}
