#include <cstring>

#include "color/key_index.h"
#include "color/wide_key_index.h"
#include "fuzz/targets.h"
#include "kernel/kernel.h"
#include "tests/support/harness.h"

namespace {

// The host is built on the first call and kept, so later inputs run on one that has already served
// others. The plain flag has no lock: calls must come one at a time.
XpmHost* LoadHost() {
    static XpmHost host;
    static bool ready = false;
    if (!ready) {
        HostInit(&host, true);
        HostWarmUp(&host);
        ready = true;
    }
    return &host;
}

// Every key of a wide file's index in one run of slots while one lives.
struct AllInOneRun {
    explicit AllInOneRun(bool on) { WideKeyIndexPutAllInOneRun(on); }
    // Sets the switch to false rather than to its earlier value, so two of these must not be
    // nested: the end of the inner one would also end the outer one's effect.
    ~AllInOneRun() { WideKeyIndexPutAllInOneRun(false); }
    AllInOneRun(const AllInOneRun&) = delete;
    AllInOneRun& operator=(const AllInOneRun&) = delete;
};

// True means that no difference was seen, which includes the cases where nothing could be
// compared. With 10 rows of 40 bytes, the first 400 bytes of both loads are compared, and only if
// both hold that many.
bool SameRows(const LoadResult& a, const LoadResult& b, int32_t rows) {
    size_t n = static_cast<size_t>(rows) * a.rowBytes;
    // Rows beyond what the harness keeps cannot be compared.
    if (n == 0 || a.rowBytes != b.rowBytes || a.pixels.size() < n || b.pixels.size() < n)
        return true;
    return std::memcmp(a.pixels.data(), b.pixels.data(), n) == 0;
}

// The kernel's load for hosts over the same bytes: the probe's or the
// load's result, the same rows and bytes read, never a bitmap unless it
// succeeded nor one of another shape than the probe's, and what it read of
// the text beside the pixels within the input.
void CheckKernelLoad(XpmHost* host, const uint8_t* data, size_t size, const ProbeResult& probe,
                     const LoadResult& base, Problems* p) {
    KrnXpmLoadOptions options;
    KrnXpmLoadDefaults(&options);
    options.settings = &host->settings;
    KrnXpmImage image;
    const int32_t r = KrnLoadMemory(&host->exports, data, static_cast<uint32_t>(size), "fuzz.xpm",
                                    &options, &image);
    const int32_t want = probe.result != FLT_SUCCESS ? probe.result : base.result;
    if (r != want)
        p->Add("KrnLoadMemory: result %d; the probe gave %d, the load %d", r, probe.result,
               base.result);
    if ((image.bitmap != nullptr) != (r == FLT_SUCCESS))
        p->Add("KrnLoadMemory: result %d with%s a bitmap", r, image.bitmap ? "" : "out");
    if (probe.result == FLT_SUCCESS) {
        if (image.width != probe.width || image.height != probe.height ||
            image.bitsPerPixel != probe.bitsPerPixel)
            p->Add("KrnLoadMemory: %d x %d x %d, the probe %d x %d x %d", image.width, image.height,
                   image.bitsPerPixel, probe.width, probe.height, probe.bitsPerPixel);
        if (image.rowsDelivered != base.rowsDelivered || image.bytesRead != base.bytesRead)
            p->Add("KrnLoadMemory: %d rows after %u bytes, the load %d after %llu",
                   image.rowsDelivered, image.bytesRead, base.rowsDelivered,
                   static_cast<unsigned long long>(base.bytesRead));
        if (image.name == nullptr || image.colorTableEnd > size)
            p->Add("KrnLoadMemory: no name, or the colour table ends at %u of %u bytes",
                   image.colorTableEnd, static_cast<unsigned>(size));
        uint32_t nones = 0;
        for (uint32_t i = 0; i < 256; ++i) nones += image.none[i];
        if (image.layout == KRN_XPM_PALETTE && nones != image.noneCount)
            p->Add("KrnLoadMemory: %u None flags, noneCount %u", nones, image.noneCount);
        BitmapRecord* b = image.bitmap;
        if (b != nullptr) {
            const uint32_t rowBytes = KrnBitmapRowBytes(b);
            bool same = static_cast<int32_t>(b->width) == probe.width &&
                        b->height == probe.height &&
                        static_cast<int32_t>(b->bitsPerPixel) == probe.bitsPerPixel &&
                        KrnBitmapRowsStored(b) == b->height;
            for (int32_t y = 0; same && y < b->height && rowBytes == base.rowBytes; ++y)
                same = base.pixels.size() >= (static_cast<size_t>(y) + 1) * rowBytes &&
                       std::memcmp(KrnBitmapRow(b, y), base.pixels.data() + y * rowBytes,
                                   rowBytes) == 0;
            if (!same) p->Add("KrnLoadMemory: the bitmap is not the load's rows");
        }
    }
    KrnXpmImageFree(&image);
}

}  // namespace

std::string FuzzLoadInput(const uint8_t* data, size_t size) {
    XpmHost* host = LoadHost();
    const std::string name = "fuzz.xpm";
    size_t fileSize = size;
    uint32_t param = 0;
    int kind = 0;
    if (size >= 4) {
        fileSize = size - 4;
        const uint8_t* t = data + fileSize;
        param = t[0] | (uint32_t(t[1]) << 8) | (uint32_t(t[2]) << 16);
        kind = t[3] % 4;
    }
    HostPut(host, name, data, fileSize);

    Problems p;
    ProbeResult probe = HostProbe(host, name, &p);
    LoadResult base = HostLoad(host, name, &probe, NoLoadFault(), &p);

    if (kind == 0) {
        CheckKernelLoad(host, data, fileSize, probe, base, &p);
        // Through the table instead of the direct key index: the same load.
        PixelKeyIndexFailAllocation(true);
        LoadResult t = HostLoad(host, name, &probe, NoLoadFault(), &p);
        PixelKeyIndexFailAllocation(false);
        if (t.result != base.result || t.rowsDelivered != base.rowsDelivered ||
            t.bytesRead != base.bytesRead || !SameRows(t, base, base.rowsDelivered))
            p.Add(
                "through the key table: result %d, %d rows, %llu bytes read; through the "
                "key index: %d, %d rows, %llu bytes",
                t.result, t.rowsDelivered, static_cast<unsigned long long>(t.bytesRead),
                base.result, base.rowsDelivered, static_cast<unsigned long long>(base.bytesRead));
        if (base.indexAllocations != 0) {
            // A wide file once more with all its keys in one run of the
            // index, which then takes its sorted form: the same load.
            AllInOneRun run(true);
            LoadResult o = HostLoad(host, name, &probe, NoLoadFault(), &p);
            if (o.result != base.result || o.rowsDelivered != base.rowsDelivered ||
                o.bytesRead != base.bytesRead || !SameRows(o, base, base.rowsDelivered))
                p.Add(
                    "keys in one run: result %d, %d rows, %llu bytes read; hashed: %d, %d rows, "
                    "%llu bytes",
                    o.result, o.rowsDelivered, static_cast<unsigned long long>(o.bytesRead),
                    base.result, base.rowsDelivered,
                    static_cast<unsigned long long>(base.bytesRead));
        }
    } else if (kind == 1) {
        // Allocation number 1 to one past the last the load makes: a kernel
        // block, or with the parameter's top bit set a block of the wide
        // key index, its keys all in one run when the next bit is set too.
        const bool index = (param & 0x800000) != 0;
        AllInOneRun run(index && (param & 0x400000) != 0);
        const LoadResult counted = index && (param & 0x400000) != 0
                                       ? HostLoad(host, name, &probe, NoLoadFault(), &p)
                                       : base;
        const uint32_t made = index ? counted.indexAllocations : counted.allocations;
        int64_t n = 1 + (param & 0x3FFFFF) % (made + 1);
        LoadResult f = HostLoad(host, name, &probe,
                                LoadFault{index ? kLoadFailIndexAlloc : kLoadFailAlloc, n, 0}, &p);
        int32_t want = n <= made ? FLT_ERR_NO_MEMORY : counted.result;
        if (f.result != want)
            p.Add("%s allocation %lld of %u failing: result %d, expected %d",
                  index ? "key index" : "kernel", static_cast<long long>(n), made, f.result, want);
    } else if (kind == 2) {
        int64_t k = param % (fileSize + 2);
        ProbeResult pf = HostProbe(host, name, &p, k);
        if (pf.result == FLT_SUCCESS &&
            (probe.result != FLT_SUCCESS || pf.width != probe.width || pf.height != probe.height ||
             pf.bitsPerPixel != probe.bitsPerPixel))
            p.Add("probe with read %lld failing succeeded with other values",
                  static_cast<long long>(k));
        // With the parameter's top bit set, that one read alone fails.
        LoadFaultKind how = (param & 0x800000) != 0 ? kLoadFailReadOnce : kLoadFailRead;
        k = (param & 0x7FFFFF) % (base.bytesRead + 2);
        LoadResult f = HostLoad(host, name, &probe, LoadFault{how, k, 0}, &p);
        if (static_cast<uint64_t>(k) >= base.bytesRead &&
            (f.result != base.result || f.rowsDelivered != base.rowsDelivered ||
             !SameRows(f, base, base.rowsDelivered)))
            p.Add("read %lld failing after the %llu bytes read: result %d, expected %d",
                  static_cast<long long>(k), static_cast<unsigned long long>(base.bytesRead),
                  f.result, base.result);
    } else if (kind == 3) {
        static const int32_t kValues[] = {0, 2, -1, -7, 0x7FFFFFFF, INT32_MIN};
        int64_t r = (param & 0xFFFF) % (base.rowsDelivered + 1);
        int32_t v = kValues[(param >> 16) % (sizeof kValues / sizeof kValues[0])];
        LoadResult f = HostLoad(host, name, &probe, LoadFault{kLoadFailPutRow, r, v}, &p);
        if (r < base.rowsDelivered) {
            if (f.result != v || f.rowsDelivered != r + 1 || !SameRows(f, base, f.rowsDelivered))
                p.Add("putRow %d at row %lld: result %d after %d rows", v,
                      static_cast<long long>(r), f.result, f.rowsDelivered);
        } else if (f.result != base.result) {
            p.Add("putRow fault beyond the rows changed the result %d -> %d", base.result,
                  f.result);
        }
    }
    return p.text;
}
