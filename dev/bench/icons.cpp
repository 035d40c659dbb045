/*
 * Times the reading of many small icon files one after another: probe and load through the
 * kernel's default hooks, the same through hooks that serve each file from memory, the kernel's
 * one-call load, and libXpm where it is available. PrepareIcons comes first and keeps only files
 * that the available readers accept, so every pass covers the same list. BenchIcons gives the
 * passes to the timer in a fixed order and then runs separate clocked passes that split a file's
 * time into steps. Those share one global record, so only one may run at a time. The printing
 * functions format the finished results.
 */
#include "bench/icons.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "abi/flt_types.h"
#include "bench/peer.h"
#include "bench/target_line.h"
#include "bench/timing.h"
#include "tests/support/gen.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#include <fcntl.h>
#ifndef O_BINARY
// Systems without a text mode lack this flag. On Windows it keeps line ends and the Ctrl-Z byte as
// they are in the file.
#define O_BINARY 0
#endif

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ a host's own hooks
// What a host with its own file layer does: it reads a file whole, once,
// into a buffer of its own (kept from file to file), and serves the
// module's reads from it: the probe's open reads the file, and the load's
// open of the same name takes the same bytes. The host's state comes
// through the user-data word; handles are its slot numbers plus 1.

struct HostFile {
    bool open = false;
    // Points into HostFiles::bytes and owns nothing; it holds only until another file is read into
    // that buffer.
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;
    // One-byte reads are served while pos is below this: size while open,
    // 0 once closed, so that the fast path needs no test of open.
    uint32_t fastEnd = 0;
};

// Up to four handles can be open at once over one held file. The length of bytes is the buffer's
// capacity, and size says how much of it belongs to the file.
struct HostFiles {
    HostFile slots[4];
    std::string name;  // of the file in `bytes`
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
};

// The whole file into host->bytes; false when it cannot be read.
bool ReadWhole(const char* name, HostFiles* host) {
    const int fd = open(name, O_RDONLY | O_BINARY);
    if (fd < 0) return false;
    size_t size = 0;
    for (;;) {
        // Keeps at least 4096 bytes free for each read. The buffer starts at 8192; after 5000
        // bytes only 3192 are left, so it grows to 24576. It never shrinks, so later icons mostly
        // need no allocation.
        if (host->bytes.size() - size < 4096) host->bytes.resize(host->bytes.size() * 2 + 8192);
        const int n = static_cast<int>(
            read(fd, host->bytes.data() + size, static_cast<unsigned>(host->bytes.size() - size)));
        if (n < 0) {
            close(fd);
            return false;
        }
        // A read may return less than asked, so only 0 marks the end of the file.
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    close(fd);
    // The stored name is what lets the next open of the same file skip the disk.
    host->name = name;
    host->size = static_cast<uint32_t>(size);
    return true;
}

// Undoes the conversion in InstallHostHooks; the address of the HostFiles has to fit in 32 bits.
HostFiles* HostOf(uint32_t userData) {
    return reinterpret_cast<HostFiles*>(static_cast<uintptr_t>(userData));
}

// Null for a handle outside 1 to 4 and for a closed slot, so the hooks that use it answer -1 to a
// stale handle.
HostFile* SlotOf(int32_t handle, uint32_t userData) {
    if (handle < 1 || handle > 4) return nullptr;
    HostFile* f = &HostOf(userData)->slots[handle - 1];
    return f->open ? f : nullptr;
}

int32_t FLT_STDCALL HostOpen(const char* name, int32_t flags, int32_t, uint32_t userData) {
    if (flags != FLT_OPEN_READ) return -1;  // the icon part only reads
    HostFiles* host = HostOf(userData);
    int32_t slot = 0;
    while (slot < 4 && host->slots[slot].open) ++slot;
    if (slot == 4) return -1;
    // A name equal to the held one is served from memory without a look at the disk, even if the
    // file has changed since.
    if (host->name != name && !ReadWhole(name, host)) return -1;
    HostFile& f = host->slots[slot];
    f.data = host->bytes.data();
    f.size = host->size;
    f.pos = 0;
    // For an empty file this is 0, so every read takes the slower path, which returns 0 bytes.
    f.fastEnd = f.size;
    f.open = true;
    // Handles start at 1, which keeps them apart from 0 and from the -1 of a failed open.
    return slot + 1;
}

// Serves whatever HostRead's short path does not: longer reads, the end of the file and bad
// handles. Kept out of line so that its body does not burden the path taken for every byte.
__attribute__((noinline)) int32_t FLT_STDCALL HostReadOther(int32_t handle, void* buffer,
                                                            uint32_t count, uint32_t userData) {
    HostFile* f = SlotOf(handle, userData);
    if (!f) return -1;
    const uint32_t pos = f->pos;
    // Open, read and seek all keep pos within size, so this cannot wrap. At position 8 of 10, a
    // request for 4 bytes gets 2, and the next one gets 0.
    const uint32_t left = f->size - pos;
    if (count > left) count = left;
    if (count > 0) std::memcpy(buffer, f->data + pos, count);
    f->pos = pos + count;
    return static_cast<int32_t>(count);
}

// A host's hook is called for every byte, so it is shaped as the kernel's
// default one is: the arguments read where they stand (volatile leaves the
// type as declared), no frame, the rest reached by a jump.
int32_t FLT_STDCALL HostRead(volatile int32_t handle, void* volatile buffer,
                             volatile uint32_t count, volatile uint32_t userData) {
    // The unsigned subtraction turns handles of 0 and below into huge values, so the single
    // comparison with 4 rejects both ends of the range.
    const uint32_t slot = static_cast<uint32_t>(handle) - 1u;
    if (__builtin_expect(slot < 4, 1)) {
        HostFile* f = &HostOf(userData)->slots[slot];
        const uint32_t pos = f->pos;
        // A closed slot has fastEnd 0, so the test fails and HostReadOther returns the error.
        if (__builtin_expect(pos < f->fastEnd && count == 1, 1)) {
            const uint8_t* at = f->data + pos;
            f->pos = pos + 1;
            *static_cast<uint8_t*>(buffer) = *at;
            return 1;
        }
    }
    return HostReadOther(handle, buffer, count, userData);
}

int32_t FLT_STDCALL HostWrite(int32_t, const void*, uint32_t, uint32_t) { return -1; }

int32_t FLT_STDCALL HostSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t userData) {
    HostFile* f = SlotOf(handle, userData);
    if (!f) return -1;
    // Computed in 64 bits so that size plus offset cannot overflow: size 100 with offset -10 from
    // the end gives 90.
    int64_t pos = origin == FLT_SEEK_END ? static_cast<int64_t>(f->size) + offset : offset;
    // A position equal to the size is allowed; the next read there returns 0.
    if (pos < 0 || pos > f->size) return -1;
    f->pos = static_cast<uint32_t>(pos);
    return static_cast<int32_t>(pos);
}

int32_t FLT_STDCALL HostClose(int32_t handle, uint32_t userData) {
    HostFile* f = SlotOf(handle, userData);
    if (!f) return -1;
    f->open = false;
    // HostRead does not look at open, so this is what stops single-byte reads on a closed handle.
    // The bytes and their name stay, ready for the load's open after the probe's close.
    f->fastEnd = 0;
    return 0;
}

// Starts from the kernel's defaults and replaces the five file hooks. The host must outlive the
// settings, because every hook call reaches it through the user-data word.
void InstallHostHooks(ThreadSettings* settings, HostFiles* host) {
    KrnInitSettings(settings);
    const uint32_t userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host));
    KrnInstallHooks(settings, KrnHooksWithUserData(HostOpen, HostRead, HostWrite, HostSeek,
                                                   HostClose, userData));
}

// ------------------------------------------------------------ one file

// Probe and load of one file as a host does it: open, fltInfo, close, a
// bitmap of the probed size, fltLoad into it.
bool ProbeAndLoad(const KrnFilter& filter, const char* path, ThreadSettings* settings,
                  PutRowFn putRow) {
    // Opened through the settings and not directly, so that the probe runs on whichever hooks are
    // being measured.
    const int32_t handle =
        settings->openHook(path, FLT_OPEN_READ, FLT_OPEN_MODE, settings->openUserData);
    if (handle == -1) return false;
    FileInfoRecord info = {};
    InfoRequest probe;
    KrnBuildInfoRequest(&probe, handle, &info, settings);
    const int32_t probed = filter.info(&probe);
    // Closed before the result is checked, so a refused file leaves no handle behind.
    settings->closeHook(handle, settings->closeUserData);
    if (probed != FLT_SUCCESS) return false;
    BitmapRecord* bitmap = KrnBitmapCreate(static_cast<uint32_t>(info.width), info.height,
                                           static_cast<uint32_t>(info.bitsPerPixel), 1);
    if (!bitmap) return false;
    LoadRequest load;
    // The load gets the path and not the handle, so it opens the file a second time through the
    // same hooks.
    KrnBuildLoadRequest(&load, path, bitmap, settings);
    // A null putRow keeps the callback that KrnBuildLoadRequest has set.
    if (putRow) load.putRow = putRow;
    const int32_t loaded = filter.load(&load);
    KrnBitmapDestroy(bitmap);
    return loaded == FLT_SUCCESS;
}

// Stops at the first file that fails, since a shortened pass would give a meaningless time.
bool Pass(const KrnFilter& filter, const IconSet& set, ThreadSettings* settings) {
    for (const std::string& path : set.paths)
        if (!ProbeAndLoad(filter, path.c_str(), settings, nullptr)) return false;
    return true;
}

// The same files through the kernel's own load: one read of each file, the
// probe and the load on those bytes, the None lines and the rest read too.
bool KernelPass(const KrnFilter& filter, const IconSet& set) {
    for (const std::string& path : set.paths) {
        KrnXpmImage image = {};
        const int32_t result = KrnLoadFile(&filter, path.c_str(), nullptr, &image);
        // Freed before the result is looked at, so the failing path releases the image too.
        KrnXpmImageFree(&image);
        if (result != FLT_SUCCESS) return false;
    }
    return true;
}

bool PeerPass(const IconSet& set) {
    for (const std::string& path : set.paths) {
        PeerImage* image = PeerRead(path.c_str());
        if (!image) return false;
        PeerFree(image);
    }
    return true;
}

// ------------------------------------------------------------ the split
// A pass with clocks around the open and close hooks, the export calls and
// the first row. The clocks cost some tens of nanoseconds each, a few a
// file: small beside a file's tens of microseconds.

struct Clocks {
    // The timed wrappers call through this copy, so it must be set before the first timed open.
    ThreadSettings inner;  // the hooks measured
    double open = 0, close = 0;
    double firstRow = 0;  // when row 0 arrived; 0 before it
};
// Global because the user-data word belongs to the wrapped hooks and must reach them unchanged,
// which leaves no place for a pointer to the clocks.
Clocks gClocks;

int32_t FLT_STDCALL TimedOpen(const char* name, int32_t flags, int32_t mode, uint32_t userData) {
    const double t = Now();
    const int32_t handle = gClocks.inner.openHook(name, flags, mode, userData);
    gClocks.open += Now() - t;
    return handle;
}

int32_t FLT_STDCALL TimedClose(int32_t handle, uint32_t userData) {
    const double t = Now();
    const int32_t result = gClocks.inner.closeHook(handle, userData);
    gClocks.close += Now() - t;
    return result;
}

int32_t FLT_STDCALL TimedPutRow(uint32_t context, BitmapRecord* bitmap, const uint8_t* row,
                                int32_t flags, int32_t rowNumber, int32_t rowCount,
                                uint32_t hostParam1) {
    // The clock is read before the row is stored, so storing row 0 counts as row time and not as
    // set-up.
    if (rowNumber == 0) gClocks.firstRow = Now();
    return KrnPutRow(context, bitmap, row, flags, rowNumber, rowCount, hostParam1);
}

bool SplitPass(const KrnFilter& filter, const IconSet& set, const ThreadSettings& hooks,
               IconSplit* split) {
    gClocks.inner = hooks;
    // Only open and close are wrapped. A clock around the read hook, which is called for single
    // bytes, would outweigh what it measures.
    ThreadSettings timed = hooks;
    timed.openHook = TimedOpen;
    timed.closeHook = TimedClose;
    IconSplit sum;
    for (const std::string& path : set.paths) {
        const char* name = path.c_str();
        // Reset for each file; by the end of the file each holds two calls, the probe's and the
        // load's.
        gClocks.open = gClocks.close = 0;
        double t = Now();
        const int32_t handle =
            timed.openHook(name, FLT_OPEN_READ, FLT_OPEN_MODE, timed.openUserData);
        if (handle == -1) return false;
        FileInfoRecord info = {};
        InfoRequest probe;
        KrnBuildInfoRequest(&probe, handle, &info, &timed);
        t = Now();
        const int32_t probed = filter.info(&probe);
        sum.probe += Now() - t;
        timed.closeHook(handle, timed.closeUserData);
        if (probed != FLT_SUCCESS) return false;
        t = Now();
        BitmapRecord* bitmap = KrnBitmapCreate(static_cast<uint32_t>(info.width), info.height,
                                               static_cast<uint32_t>(info.bitsPerPixel), 1);
        sum.bitmap += Now() - t;
        if (!bitmap) return false;
        LoadRequest load;
        KrnBuildLoadRequest(&load, name, bitmap, &timed);
        load.putRow = TimedPutRow;
        // The probe's open and close are already counted, so the load's own share is the
        // difference from these values.
        const double openBefore = gClocks.open, closeBefore = gClocks.close;
        gClocks.firstRow = 0;
        const double enter = Now();
        const int32_t loaded = filter.load(&load);
        const double leave = Now();
        KrnBitmapDestroy(bitmap);
        // A load that reports success without ever delivering row 0 leaves firstRow at 0 and
        // cannot be split, so it counts as a failure.
        if (loaded != FLT_SUCCESS || gClocks.firstRow == 0) return false;
        // Set-up runs from entry to the first row without the open. Entry at 10, an open of 3 and
        // the first row at 18 give 5; leaving at 30 with a close of 2 gives 10 for the rows. This
        // takes the open to come before row 0 and the close after it.
        sum.setUp += gClocks.firstRow - enter - (gClocks.open - openBefore);
        sum.rows += leave - gClocks.firstRow - (gClocks.close - closeBefore);
        sum.open += gClocks.open;
        sum.close += gClocks.close;
    }
    // Turns summed seconds into microseconds a file: 0.00632 s over 316 files is 20. The set must
    // not be empty, which PrepareIcons ensures by returning false.
    const double perFile = 1e6 / static_cast<double>(set.paths.size());
    split->open = sum.open * perFile;
    split->probe = sum.probe * perFile;
    split->bitmap = sum.bitmap * perFile;
    split->setUp = sum.setUp * perFile;
    split->rows = sum.rows * perFile;
    split->close = sum.close * perFile;
    return true;
}

// Medians of each column over the passes.
bool MedianSplit(const KrnFilter& filter, const IconSet& set, const ThreadSettings& hooks,
                 int passes, IconSplit* out) {
    std::vector<IconSplit> splits;
    // Runs one pass more than asked for. passes must be at least 1, or the medians would have no
    // values.
    for (int p = 0; p <= passes; ++p) {  // pass 0 warms up
        IconSplit s;
        if (!SplitPass(filter, set, hooks, &s)) return false;
        if (p > 0) splits.push_back(s);
    }
    // The member pointer picks the column, so one closure serves all six. Each median is taken on
    // its own and may come from a different pass.
    auto column = [&](double IconSplit::*field) {
        std::vector<double> v;
        for (const IconSplit& s : splits) v.push_back(s.*field);
        out->*field = Median(v);
    };
    for (double IconSplit::*field : {&IconSplit::open, &IconSplit::probe, &IconSplit::bitmap,
                                     &IconSplit::setUp, &IconSplit::rows, &IconSplit::close})
        column(field);
    return true;
}

// A sum of separate medians, so it need not equal any single pass or the timer's time for a file.
double Total(const IconSplit& s) {
    return s.open + s.probe + s.bitmap + s.setUp + s.rows + s.close;
}

}  // namespace

// Adds to the paths, bytes and skipped count already in set, so it expects a fresh one. False when
// a generated file cannot be written or no candidate is left.
bool PrepareIcons(const KrnFilter& filter, const std::string& folder, IconSet* set) {
    std::error_code error;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(IconFolder(), error))
        if (entry.path().extension() == ".xpm") files.push_back(entry.path());
    // Sorted because directory order is unspecified and the passes should visit the files in the
    // same order in each run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> candidates;
    // A missing folder gives an empty list, not an exception, and fewer than 100 files count as no
    // icon set.
    if (files.size() >= 100) {
        for (const fs::path& f : files) candidates.push_back(f.string());
        set->source = "fvwm-icons";
    } else {
        // Without the icon set: icons of the usual shapes.
        static const GenSpec kShapes[] = {
            {"icon16", 16, 16, 16, 1, 0},
            {"icon32", 32, 32, 48, 1, 0},
            {"icon48", 48, 48, 180, 2, 0},
            {"icon22", 22, 22, 8, 1, 0},
        };
        fs::create_directories(folder, error);
        // The 316 files go through the four shapes in turn, 79 of each.
        for (int i = 0; i < 316; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.xpm", i);
            const std::string path = folder + name;
            if (!WriteWholeFile(path, GenerateXpm(kShapes[i % 4]))) return false;
            candidates.push_back(path);
        }
        set->source = "generated icons, 16x16 to 48x48";
    }
    ThreadSettings settings;
    KrnInitSettings(&settings);
    // Each candidate is tried once with every reader at hand. A file that one of them refuses
    // would end each of its passes early, so it is left out for all.
    for (const std::string& path : candidates) {
        bool ok = ProbeAndLoad(filter, path.c_str(), &settings, nullptr);
        if (ok && PeerAvailable()) {
            PeerImage* image = PeerRead(path.c_str());
            ok = image != nullptr;
            PeerFree(image);
        }
        if (!ok) {
            ++set->skipped;
            continue;
        }
        set->paths.push_back(path);
        set->bytes += fs::file_size(path, error);
    }
    return !set->paths.empty();
}

bool BenchIcons(const KrnFilter& filter, const IconSet& set, const SideBySide& timer,
                int splitPasses, IconRow* row, std::string* failure) {
    ThreadSettings defaults;
    KrnInitSettings(&defaults);
    HostFiles host;
    ThreadSettings own;
    InstallHostHooks(&own, &host);
    // Each pass reads every file afresh.
    auto forget = [&] { host.name.clear(); };
    // The order matters: results 0, 1 and 2 are read below as default hooks, host hooks and the
    // one-call load.
    std::vector<std::function<bool()>> passes = {
        [&] { return Pass(filter, set, &defaults); },
        [&] {
            // This matters for a set of one file: its name would still be held from the pass
            // before, and the file would not be read again.
            forget();
            return Pass(filter, set, &own);
        },
        [&] { return KernelPass(filter, set); },
    };
    // Added last, so that the first three indices are the same with and without libXpm.
    if (PeerAvailable()) passes.push_back([&] { return PeerPass(set); });
    const Rounds t = timer(passes);
    row->defaultSeconds = t[0];
    row->hostSeconds = t[1];
    row->kernelSeconds = t[2];
    // The old way's time over the new one's, so above 1 means the one-call load is faster: 12 ms
    // against 10 ms gives 1.2.
    row->kernelVsProbeLoad = t.Ratio(0, 2);
    // NaN stands for no libXpm here, and the printing functions test for it.
    row->peerSeconds = t.size() > 3 ? t[3] : NAN;
    if (t.size() > 3) {
        row->defaultVsPeer = t.Ratio(3, 0);
        row->hostVsPeer = t.Ratio(3, 1);
    }
    if (std::isnan(t[0]) || std::isnan(t[1]) || std::isnan(t[2]) ||
        (t.size() > 3 && std::isnan(t[3]))) {
        *failure = "icons: a probe or load failed";
        return false;
    }
    // The split runs after the timed rounds, so its clocks add nothing to the times compared
    // above.
    if (!MedianSplit(filter, set, defaults, splitPasses, &row->defaultSplit) ||
        !MedianSplit(filter, set, own, splitPasses, &row->hostSplit)) {
        *failure = "icons: a probe or load of the split failed";
        return false;
    }
    return true;
}

void PrintIcons(const IconSet& set, const IconRow& row) {
    const double n = static_cast<double>(set.paths.size());
    std::printf(
        "\nIcons: probe and load of %zu files (%s, %.0f KB; %u refused by a reader, left out)\n"
        "  a pass: open, fltInfo, close, a bitmap, fltLoad, for every file%s\n",
        set.paths.size(), set.source.c_str(), set.bytes / 1e3, set.skipped,
        PeerAvailable() ? "; libXpm: XpmReadFileToXpmImage and its free" : "");
    std::printf("  %-36s %10s %12s %12s\n", "", "ms a pass", "us a file", "vs libXpm");
    // The last column is libXpm's time over this line's, so 30 ms against 20 ms prints 1.50x and
    // libXpm's own line shows 1.00x.
    auto line = [&](const char* label, double seconds) {
        std::printf("  %-36s %10.2f %12.1f", label, seconds * 1e3, seconds * 1e6 / n);
        if (std::isnan(row.peerSeconds))
            std::printf(" %12s\n", "-");
        else
            std::printf(" %11.2fx\n", row.peerSeconds / seconds);
    };
    line("ours, kernel's default hooks", row.defaultSeconds);
    line("ours, the host's own hooks", row.hostSeconds);
    line("ours, KrnLoadFile (default hooks)", row.kernelSeconds);
    if (!std::isnan(row.peerSeconds)) line("libXpm", row.peerSeconds);
    std::printf(
        "  where a file's time goes, us (clocked pass; the host's own hooks read each\n"
        "  file once, at the probe's open, and the load takes the same bytes):\n");
    std::printf("  %-22s %7s %7s %7s %7s %7s %7s %8s\n", "hooks", "open", "probe", "bitmap",
                "set-up", "rows", "close", "total");
    for (int k = 0; k < 2; ++k) {
        const IconSplit& s = k == 0 ? row.defaultSplit : row.hostSplit;
        std::printf("  %-22s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %8.2f\n",
                    k == 0 ? "kernel's default" : "host's own", s.open, s.probe, s.bitmap, s.setUp,
                    s.rows, s.close, Total(s));
    }
}

// The first target needs only this module and is printed in every run; the second compares with
// libXpm and is left out without it.
void PrintIconsTarget(const IconRow& row, const ReadFloor& floor) {
    PrintTarget(row.kernelVsProbeLoad.median >= 1.0,
                "icons: KrnLoadFile >= 1.0x the speed of the probe and load it replaces "
                "(default hooks): " +
                    row.kernelVsProbeLoad.Text());
    if (std::isnan(row.peerSeconds)) return;
    // Both limits must hold together. The one for the default hooks is below 1, so that path may
    // be somewhat slower than libXpm.
    const bool met = row.hostVsPeer.median >= 1.15 && row.defaultVsPeer.median >= 0.85;
    char counted[200];
    // The instruction counts only add an explanation to the line; they have no part in whether the
    // target is met.
    if (std::isnan(floor.ioRead) || std::isnan(floor.peerRead))
        std::snprintf(counted, sizeof counted, "its instructions not counted in this run");
    else
        std::snprintf(counted, sizeof counted,
                      "%.1f instructions and %.1f in its hook call, against %.1f a byte for "
                      "libXpm's whole reader",
                      floor.ioRead, floor.hookCall, floor.peerRead);
    PrintTarget(met,
                "icons: probe and load >= 1.15x libXpm's speed through the host's own hooks: " +
                    row.hostVsPeer.Text() + ", >= 0.85x through the default hooks: " +
                    row.defaultVsPeer.Text() + "; on the floor of one IoRead a byte, " + counted);
}
