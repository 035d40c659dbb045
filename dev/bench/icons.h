// The icon part: probe and load of many small real files a pass, as a host
// that shows a folder of icons does, through the kernel's default hooks and
// through hooks of a host's own, against libXpm on the same files; and where
// the time of one file goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/instructions.h"
#include "bench/timing.h"
#include "kernel/kernel.h"

struct IconSet {
    std::vector<std::string> paths;  // files that both readers take
    uint64_t bytes = 0;
    std::string source;
    uint32_t skipped = 0;  // files of the folder that a reader refuses
};

// The fvwm icons, or generated icons of the usual shapes under `folder`
// when that set is not installed. False when none can be had.
bool PrepareIcons(const KrnFilter& filter, const std::string& folder, IconSet* set);

// Microseconds per file, medians over passes.
struct IconSplit {
    double open = 0;    // the host's open for the probe and the loader's open
    double probe = 0;   // fltInfo
    double bitmap = 0;  // the host's bitmap for the probed size
    double setUp = 0;   // fltLoad up to its first row, less its open
    double rows = 0;    // from the first row to the end of fltLoad, less its close
    double close = 0;   // the host's close after the probe and the loader's close
};

struct IconRow {
    double defaultSeconds = 0;  // one pass, kernel's default hooks; NaN when a call failed
    double hostSeconds = 0;     // one pass, the host's own hooks
    double kernelSeconds = 0;   // one pass of KrnLoadFile, default hooks
    double peerSeconds = 0;     // one pass of XpmReadFileToXpmImage; NaN without libXpm
    // KrnLoadFile against the probe and load it replaces: that pass's time
    // over KrnLoadFile's, pass by pass.
    PairedRatio kernelVsProbeLoad;
    // Speed against libXpm's, pass by pass: libXpm's time over ours.
    PairedRatio defaultVsPeer, hostVsPeer;
    IconSplit defaultSplit, hostSplit;
};

bool BenchIcons(const KrnFilter& filter, const IconSet& set, const SideBySide& timer,
                int splitPasses, IconRow* row, std::string* failure);
void PrintIcons(const IconSet& set, const IconRow& row);
// The Targets line, a guard at the floor: through the host's own hooks at
// least 1.15 times libXpm's speed, through the default hooks at least 0.85,
// with the floor's instruction counts when this run measured them.
void PrintIconsTarget(const IconRow& row, const ReadFloor& floor);
