// The hostile row: a wide palette file whose keys all fall into one run of
// the key index, against the same file with the index hashing as it does.
#pragma once

#include <cstdint>
#include <string>

#include "bench/timing.h"

struct HostileRow {
    uint32_t keys = 0;
    int32_t width = 0, height = 0;
    double megabytes = 0;
    double craftedSeconds = 0;  // NaN when a load failed
    double randomSeconds = 0;
    PairedRatio craftedOverRandom;
    bool samePixels = false;  // both loads gave the same rows
};

// Writes the file to path and times its loads; false (with the reason)
// when the file cannot be written or a load fails.
bool BenchHostile(const std::string& path, const SideBySide& timer, HostileRow* row,
                  std::string* failure);
void PrintHostile(const HostileRow& row);
// The Targets line: crafted within 3 times random.
void PrintHostileTarget(const HostileRow& row);

// The repeated-pair row: a colour line repeating one pair, at two sizes
// (the larger four times the smaller in pairs and pixels alike).
struct RepeatedPairsRow {
    int32_t pairs[2] = {0, 0};
    double megabytes[2] = {0, 0};
    double seconds[2] = {0, 0};  // NaN when a load failed
    PairedRatio perByteGrowth;   // the larger's time per byte over the smaller's
};

bool BenchRepeatedPairs(const std::string& folder, const SideBySide& timer, RepeatedPairsRow* row,
                        std::string* failure);
void PrintRepeatedPairs(const RepeatedPairsRow& row);
// The Targets line: time per byte of the larger within 1.5x the smaller's.
void PrintRepeatedPairsTarget(const RepeatedPairsRow& row);
