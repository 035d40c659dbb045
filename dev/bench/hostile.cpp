// Keys that all fall into one run are made with the index's test seam (every
// key hashes alike) rather than against its hash, so the row keeps its
// meaning whatever the hash is. Both loads go through the module's code as
// the tests link it (the seams twin), with the kernel's default hooks.
#include "bench/hostile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "bench/target_line.h"
#include "color/wide_key_index.h"
#include "filter/exports.h"
#include "kernel/kernel.h"
#include "tests/support/gen.h"

namespace {

// As many keys as a 1.2 MB file of crafted seven-character keys holds.
constexpr uint32_t kKeys = 52395;
// The 65536 pixels outnumber the keys, so the rows cause more lookups than there are colour lines.
constexpr int32_t kWidth = 256, kHeight = 256;
// Seven bytes is the longest key a WideKey can hold.
constexpr int32_t kKeyLength = 7;

// The SplitMix64 generator: a fixed odd step moves the state, then shifts and multiplications mix
// a copy of it. The same start gives the same sequence on every platform, which the standard
// library's distributions do not promise.
uint64_t Next(uint64_t* state) {
    uint64_t x = (*state += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// kKeys distinct random keys of printable characters (no quote, no
// backslash), one colour line each, and rows of keys drawn from them.
std::string HostileFile() {
    // 92 characters remain of the 94 from '!' to '~'. A quote or backslash would end or escape the
    // C string that holds the key, and the range leaves out the space.
    std::string chars;
    for (int c = '!'; c <= '~'; ++c)
        if (c != '"' && c != '\\') chars += static_cast<char>(c);
    // A fixed start value, so every run writes the same file.
    uint64_t state = 20;
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    while (keys.size() < kKeys) {
        std::string key;
        for (int32_t k = 0; k < kKeyLength; ++k) key += chars[Next(&state) % chars.size()];
        // A key drawn twice is dropped and drawn again, so the file holds exactly as many
        // different keys as its values line declares.
        if (seen.insert(key).second) keys.push_back(key);
    }
    std::string text = "/* XPM */\nstatic char *hostile[] = {\n\"" + std::to_string(kWidth) + " " +
                       std::to_string(kHeight) + " " + std::to_string(kKeys) + " " +
                       std::to_string(kKeyLength) + "\",\n";
    for (uint32_t i = 0; i < kKeys; ++i) {
        // Six hex digits and the NUL take seven of the eight bytes.
        char color[8];
        std::snprintf(color, sizeof color, "%06x", GenWideColor(static_cast<int32_t>(i)));
        text += "\"" + keys[i] + " c #" + color + "\",\n";
    }
    for (int32_t y = 0; y < kHeight; ++y) {
        text += "\"";
        for (int32_t x = 0; x < kWidth; ++x) text += keys[Next(&state) % kKeys];
        text += y + 1 < kHeight ? "\",\n" : "\"\n";
    }
    return text + "};\n";
}

}  // namespace

// Both timings load the same file into the same bitmap and differ only in the index's switch, so
// their ratio shows what the single run costs. Differing pixels do not make the call fail; the
// caller has to look at samePixels.
bool BenchHostile(const std::string& path, const SideBySide& timer, HostileRow* row,
                  std::string* failure) {
    const std::string text = HostileFile();
    if (!WriteWholeFile(path, text)) {
        *failure = "cannot write " + path;
        return false;
    }
    row->keys = kKeys;
    row->width = kWidth;
    row->height = kHeight;
    row->megabytes = text.size() / 1e6;

    ThreadSettings settings;
    KrnInitSettings(&settings);  // the kernel's default hooks
    BitmapRecord* bitmap = KrnBitmapCreate(kWidth, kHeight, 24, 1);
    int32_t result = FLT_SUCCESS;
    // The switch is turned off again after each load, whatever the result, so that no later load
    // runs with it by accident.
    auto load = [&](bool oneRun) {
        WideKeyIndexPutAllInOneRun(oneRun);
        LoadRequest request;
        KrnBuildLoadRequest(&request, path.c_str(), bitmap, &settings);
        result = fltLoad(&request);
        WideKeyIndexPutAllInOneRun(false);
        return result == FLT_SUCCESS;
    };
    // The order fixes the indices used below: 0 is crafted, 1 is random.
    const Rounds t = timer({[&] { return load(true); }, [&] { return load(false); }});
    // The same pixels either way.
    std::vector<uint8_t> random;
    // The rows are copied out because the next load overwrites the only bitmap.
    if (load(false))
        for (int32_t y = 0; y < kHeight; ++y) {
            const uint8_t* r = KrnBitmapRow(bitmap, y);
            random.insert(random.end(), r, r + 3 * kWidth);
        }
    // An empty copy means the random load failed, which must not pass as equal pixels.
    row->samePixels = load(true) && !random.empty();
    for (int32_t y = 0; row->samePixels && y < kHeight; ++y)
        row->samePixels =
            std::memcmp(KrnBitmapRow(bitmap, y), &random[3 * kWidth * y], 3 * kWidth) == 0;
    KrnBitmapDestroy(bitmap);
    row->craftedSeconds = t[0];
    row->randomSeconds = t[1];
    row->craftedOverRandom = t.Ratio(0, 1);
    // The timer gives NaN for a load that failed. The row is already filled in by then.
    if (std::isnan(t[0]) || std::isnan(t[1])) {
        *failure = "fltLoad of " + path + " returned " + std::to_string(result);
        return false;
    }
    return true;
}

void PrintHostile(const HostileRow& row) {
    std::printf(
        "\nHostile: a wide file of %u keys of %d characters, %dx%d, %.2f MB, loaded with\n"
        "  every key in one run of the index (crafted) and hashed as usual (random)\n",
        row.keys, kKeyLength, row.width, row.height, row.megabytes);
    // The last column divides the two printed times, while the target line uses the median of the
    // paired ratio, so the two figures can differ a little.
    std::printf("  %-12s %12s %12s %18s\n", "", "crafted s", "random s", "crafted / random");
    std::printf("  %-12s %12.4f %12.4f %18.2f\n", "fltLoad", row.craftedSeconds, row.randomSeconds,
                row.craftedSeconds / row.randomSeconds);
}

void PrintHostileTarget(const HostileRow& row) {
    const PairedRatio& r = row.craftedOverRandom;
    PrintTarget(r.median <= 3.0,
                "hostile: keys all in one run load within 3x random keys' time: " + r.Text());
}

// Writes both files and makes both bitmaps before the timer starts, so the rounds contain loads
// alone.
bool BenchRepeatedPairs(const std::string& folder, const SideBySide& timer, RepeatedPairsRow* row,
                        std::string* failure) {
    // Four times the pairs and four times the pixels, 37500 against 150000, so both parts of the
    // work grow by the same factor.
    const struct {
        int32_t pairs, width, height;
    } sizes[2] = {{62500, 250, 150}, {250000, 500, 300}};
    ThreadSettings settings;
    KrnInitSettings(&settings);  // the kernel's default hooks
    std::vector<std::function<bool()>> loads;
    std::vector<std::string> paths;
    std::vector<BitmapRecord*> bitmaps;
    int32_t result = FLT_SUCCESS;
    for (int i = 0; i < 2; ++i) {
        const std::string text =
            GenerateRepeatedPairs(sizes[i].pairs, sizes[i].width, sizes[i].height);
        paths.push_back(folder + "/repeated_pairs_" + std::to_string(i) + ".xpm");
        if (!WriteWholeFile(paths.back(), text)) {
            *failure = "cannot write " + paths.back();
            // When the second file cannot be written, the first one's bitmap is already there and
            // has to be released.
            for (BitmapRecord* b : bitmaps) KrnBitmapDestroy(b);
            return false;
        }
        row->pairs[i] = sizes[i].pairs;
        row->megabytes[i] = text.size() / 1e6;
        bitmaps.push_back(KrnBitmapCreate(sizes[i].width, sizes[i].height, 8, 1));
    }
    // Each closure keeps its own copy of i, because the timer calls it after the loop has ended;
    // the paths and bitmaps are reached by reference and must outlive the timing.
    for (int i = 0; i < 2; ++i)
        loads.push_back([&, i] {
            LoadRequest request;
            KrnBuildLoadRequest(&request, paths[i].c_str(), bitmaps[i], &settings);
            result = fltLoad(&request);
            return result == FLT_SUCCESS;
        });
    const Rounds t = timer(loads);
    for (BitmapRecord* b : bitmaps) KrnBitmapDestroy(b);
    row->seconds[0] = t[0];
    row->seconds[1] = t[1];
    // The time ratio is scaled by the inverse size ratio. With four times the bytes, four times
    // the time gives 4 x 0.25 = 1.0, while quadratic work would give 16 x 0.25 = 4.
    row->perByteGrowth = t.Ratio(1, 0).Times(row->megabytes[0] / row->megabytes[1]);
    if (std::isnan(t[0]) || std::isnan(t[1])) {
        *failure = "fltLoad of a repeated-pair file returned " + std::to_string(result);
        return false;
    }
    return true;
}

void PrintRepeatedPairs(const RepeatedPairsRow& row) {
    std::printf(
        "\nRepeated pairs: one colour line repeating \"m x\", pixels of a key in its bucket\n");
    std::printf("  %-10s %10s %10s %12s\n", "pairs", "MB", "s", "MB/s");
    for (int i = 0; i < 2; ++i)
        std::printf("  %-10d %10.2f %10.4f %12.1f\n", row.pairs[i], row.megabytes[i],
                    row.seconds[i], row.megabytes[i] / row.seconds[i]);
}

void PrintRepeatedPairsTarget(const RepeatedPairsRow& row) {
    const PairedRatio& r = row.perByteGrowth;
    // Linear work stays near 1 and quadratic work near 4, so a limit of 1.5 leaves room for noise
    // and still tells them apart.
    PrintTarget(r.median <= 1.5,
                "repeated pairs: linear, 4x the file within 1.5x the time per byte: " + r.Text());
}
