// Deterministic sweeps over small files: every prefix, significant bytes
// patched in at every position, a read failing at every byte (for good, and
// once only), every kernel allocation failing in turn, putRow and getRow
// failing at every row. Each case must give a documented code, leave no
// kernel block and no file open (the harness checks both on every call),
// and agree with the whole file wherever the fault cannot have mattered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/robustness/robustness_util.h"

namespace {

struct SweepFile {
    const char* name;  // a fixture of ours, or an absolute path
    bool everyByte;    // patch every position, not only the head and tail
};

// Small files of every layout: ours cover the format's corners (comments with
// quotes, "s" pairs, a missing comma, no closing "};", two characters per
// pixel, the byte-code layout at 16, 24 and 32 bits, wide palette files of
// 300 and 700 colours, the second growing its key index); the icon set's are
// real files nobody here wrote.
const SweepFile kFiles[] = {
    {"tiny.xpm", true},
    {"comments.xpm", true},
    {"cpp2.xpm", true},
    {"bytecode16.xpm", false},
    {"bytecode24.xpm", false},
    {"bytecode32.xpm", false},
    {"wide300.xpm", false},
    {"wide700-3.xpm", false},
    {"/usr/share/pixmaps/fvwm/mini.checkmark.xpm", true},
    {"/usr/share/pixmaps/fvwm/mini.eye.xpm", true},
    {"/usr/share/pixmaps/fvwm/mini.bball.xpm", true},
    {"/usr/share/pixmaps/fvwm/mini.calendar.xpm", true},
};

const uint8_t kSignificant[] = {'"', '/', '*', '\n', '\0', 0xFF, '7'};

std::string ShortName(const char* name) {
    std::string s = name;
    size_t slash = s.rfind('/');
    if (slash != std::string::npos) s = s.substr(slash + 1);
    for (char& c : s)
        if (c == '.' || c == '-') c = '_';
    return s;
}

// Keeps the first few problems of a sweep with the case that caused them.
struct Findings {
    std::string text;
    int count = 0;
    void Note(const std::string& what, const Problems& p) {
        if (p.Empty()) return;
        if (++count <= 5) text += what + ":\n" + p.text;
    }
};

void PrintTo(const SweepFile& f, std::ostream* out) { *out << f.name; }

class Sweep : public ::testing::TestWithParam<SweepFile> {
   protected:
    void SetUp() override {
        bytes_ = ReadFileBytes(FixturePath(GetParam().name));
        ASSERT_FALSE(bytes_.empty()) << GetParam().name;
        HostInit(&host_, true);
        HostWarmUp(&host_);
        HostPut(&host_, kName, bytes_);
        Problems p;
        probe_ = HostProbe(&host_, kName, &p);
        ASSERT_EQ(probe_.result, FLT_SUCCESS) << p.text;
        whole_ = HostLoad(&host_, kName, &probe_, NoLoadFault(), &p);
        ASSERT_EQ(whole_.result, FLT_SUCCESS) << p.text;
        ASSERT_TRUE(p.Empty()) << p.text;
    }
    void TearDown() override { HostDestroy(&host_); }

    // Positions to cut or patch: all of a small file; of a long one the head
    // (values line and first colour lines), the tail (rows) and every
    // thirteenth byte between, where the colour lines repeat one form.
    std::vector<size_t> Positions(size_t n) const {
        std::vector<size_t> at;
        bool all = GetParam().everyByte && !QuickMode();
        size_t head = QuickMode() ? 80 : 400, tail = QuickMode() ? 40 : 300;
        size_t step = QuickMode() ? n + 1 : 13;
        for (size_t i = 0; i < n; ++i)
            if (all || i < head || i + tail >= n || i % step == 0) at.push_back(i);
        return at;
    }

    static constexpr const char* kName = "sweep.xpm";
    std::string bytes_;
    XpmHost host_;
    ProbeResult probe_;
    LoadResult whole_;
};

TEST_P(Sweep, EveryPrefixEndsCleanly) {
    Findings f;
    for (size_t len : Positions(bytes_.size())) {
        HostPut(&host_, kName, bytes_.data(), len);
        Problems p;
        ProbeResult probe = HostProbe(&host_, kName, &p);
        // The probe reads no further than the values line: if a prefix is
        // enough, it tells what the whole file tells.
        if (probe.result == FLT_SUCCESS &&
            (probe.width != probe_.width || probe.height != probe_.height ||
             probe.bitsPerPixel != probe_.bitsPerPixel))
            p.Add("probe of the prefix differs from the whole file's");
        LoadResult load = HostLoad(&host_, kName, &probe_, NoLoadFault(), &p);
        if (load.result != FLT_SUCCESS && load.result != FLT_ERR_FILE_READ &&
            load.result != FLT_ERR_INVALID_PARAMETER)
            p.Add("result %d for a cut file", load.result);
        if (load.result == FLT_SUCCESS && load.pixels != whole_.pixels)
            p.Add("a prefix loaded other rows than the whole file");
        f.Note("prefix of " + std::to_string(len) + " bytes", p);
    }
    EXPECT_EQ(f.count, 0) << f.text;
}

TEST_P(Sweep, SignificantBytesAtEveryPosition) {
    Findings f;
    std::string patched = bytes_;
    for (size_t at : Positions(bytes_.size())) {
        for (uint8_t b : kSignificant) {
            if (static_cast<uint8_t>(bytes_[at]) == b) continue;
            patched[at] = static_cast<char>(b);
            HostPut(&host_, kName, patched);
            Problems p;
            ProbeResult probe = HostProbe(&host_, kName, &p);
            HostLoad(&host_, kName, &probe, NoLoadFault(), &p);
            f.Note("byte " + std::to_string(b) + " at " + std::to_string(at), p);
        }
        patched[at] = bytes_[at];
    }
    EXPECT_EQ(f.count, 0) << f.text;
}

TEST_P(Sweep, ReadFailingAtEveryByte) {
    Findings f;
    for (size_t at : Positions(bytes_.size() + 1)) {
        int64_t k = static_cast<int64_t>(at);
        Problems p;
        ProbeResult probe = HostProbe(&host_, kName, &p, k);
        if (probe.result == FLT_SUCCESS &&
            (probe.width != probe_.width || probe.height != probe_.height ||
             probe.bitsPerPixel != probe_.bitsPerPixel))
            p.Add("probe with a failed read succeeded with other values");
        for (LoadFaultKind how : {kLoadFailRead, kLoadFailReadOnce}) {
            LoadResult load = HostLoad(&host_, kName, &probe_, LoadFault{how, k, 0}, &p);
            if (static_cast<uint64_t>(k) >= whole_.bytesRead &&
                (load.result != FLT_SUCCESS || load.pixels != whole_.pixels))
                p.Add("a read failing after the last byte read changed the load (%d)", load.result);
        }
        f.Note("read " + std::to_string(k) + " failing", p);
    }
    EXPECT_EQ(f.count, 0) << f.text;
}

TEST_P(Sweep, EveryAllocationFailingInTurn) {
    // Row buffer and colour records, and the palette of a palette file; a
    // wide palette file has its row buffer in the kernel and its keys in
    // the key index, on the heap.
    const bool wide = whole_.indexAllocations > 0;
    EXPECT_GE(whole_.allocations, wide ? 1u : probe_.bitsPerPixel == 8 ? 3u : 2u);
    Findings f;
    for (LoadFaultKind kind : {kLoadFailAlloc, kLoadFailIndexAlloc}) {
        const uint32_t made = kind == kLoadFailAlloc ? whole_.allocations : whole_.indexAllocations;
        for (uint32_t n = 1; n <= made + 1; ++n) {
            Problems p;
            LoadResult load = HostLoad(&host_, kName, &probe_, LoadFault{kind, n, 0}, &p);
            int32_t want = n <= made ? FLT_ERR_NO_MEMORY : FLT_SUCCESS;
            if (load.result != want) p.Add("result %d, expected %d", load.result, want);
            f.Note(std::string(kind == kLoadFailAlloc ? "kernel" : "key index") + " allocation " +
                       std::to_string(n) + " failing",
                   p);
        }
    }
    // A save's only kernel block is the row buffer of beginRows.
    BitmapRecord* bitmap = BitmapFromLoad(probe_, whole_, 1);
    for (int32_t n = 1; n <= 2; ++n) {
        Problems p;
        HostSave(&host_, "out.xpm", bitmap, SaveFault{kSaveFailAlloc, n, 0}, &p);
        f.Note("save with allocation " + std::to_string(n) + " failing", p);
    }
    Problems codes;
    HostSave(&host_, "out.xpm", bitmap, SaveFault{kSaveFailCodeTable, 0, 0}, &codes);
    f.Note("save without memory for the code table", codes);
    KrnBitmapDestroy(bitmap);
    EXPECT_EQ(f.count, 0) << f.text;
}

TEST_P(Sweep, OpenFailing) {
    Problems p;
    LoadResult load = HostLoad(&host_, kName, &probe_, LoadFault{kLoadFailOpen, 0, 0}, &p);
    EXPECT_EQ(load.result, FLT_ERR_FILE_OPEN);
    BitmapRecord* bitmap = BitmapFromLoad(probe_, whole_, 1);
    SaveResult save = HostSave(&host_, "out.xpm", bitmap, SaveFault{kSaveFailOpen, 0, 0}, &p);
    EXPECT_EQ(save.result, FLT_ERR_FILE_OPEN);
    KrnBitmapDestroy(bitmap);
    EXPECT_TRUE(p.Empty()) << p.text;
}

TEST_P(Sweep, PutRowFailingAtEveryRow) {
    Findings f;
    for (int32_t value : {0, -5, 2}) {
        for (int32_t r = 0; r < probe_.height; ++r) {
            Problems p;
            LoadResult load =
                HostLoad(&host_, kName, &probe_, LoadFault{kLoadFailPutRow, r, value}, &p);
            if (load.result != value || load.rowsDelivered != r + 1)
                p.Add("result %d after %d rows", load.result, load.rowsDelivered);
            f.Note("putRow returning " + std::to_string(value) + " at row " + std::to_string(r), p);
        }
    }
    EXPECT_EQ(f.count, 0) << f.text;
}

TEST_P(Sweep, GetRowFailingAtEveryRow) {
    Findings f;
    for (int32_t rowOrder : {1, 0}) {
        BitmapRecord* bitmap = BitmapFromLoad(probe_, whole_, rowOrder);
        Problems round;
        EXPECT_EQ(HostRoundTrip(&host_, "out.xpm", bitmap, &round), FLT_SUCCESS);
        f.Note("round trip with row order " + std::to_string(rowOrder), round);
        for (int32_t r = 0; r < probe_.height; ++r) {
            Problems p;
            SaveResult save =
                HostSave(&host_, "out.xpm", bitmap, SaveFault{kSaveFailGetRow, r, 0}, &p);
            // The rows taken before the failing one are complete.
            int32_t before = rowOrder == 1 ? r : probe_.height - 1 - r;
            std::string text(save.output.begin(), save.output.end());
            size_t pixels = text.find("/* pixels */\n");
            int32_t complete = 0;
            for (size_t at = pixels;
                 at != std::string::npos && (at = text.find("\",\n", at + 1)) != std::string::npos;)
                ++complete;
            if (save.result != FLT_ERR_FILE_FORMAT || pixels == std::string::npos ||
                complete != before)
                p.Add("result %d with %d complete rows, expected -9 and %d", save.result, complete,
                      before);
            f.Note("getRow failing at row " + std::to_string(r) + ", row order " +
                       std::to_string(rowOrder),
                   p);
        }
        KrnBitmapDestroy(bitmap);
    }
    EXPECT_EQ(f.count, 0) << f.text;
}

INSTANTIATE_TEST_SUITE_P(Files, Sweep, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<SweepFile>& info) {
                             return ShortName(info.param.name);
                         });

}  // namespace
