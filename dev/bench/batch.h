// The batch part of the benchmark: many icon-sized XPM files in one folder,
// converted by xpmtool as a child process, the way a user runs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BatchSet {
    std::string folder;              // holds the inputs, and the outputs below it
    std::vector<std::string> names;  // inputs, relative to folder: short, so that
                                     // thousands fit on one Windows command line
    uint64_t bytes = 0;
    std::string source;  // where the files came from, for the table
};

// Fills folder with at least `atLeast` inputs: copies of the fvwm-icons set,
// or generated icons when that set is not installed. False on a write error.
bool PrepareBatch(const std::string& folder, size_t atLeast, BatchSet* set);

struct BatchRun {
    int exitCode = -1;      // the tool's exit status; -1 when it could not be started
    double cpuSeconds = 0;  // user and system time of the child; NaN when not known
};

// Runs `tool convert -j jobs --to xpm -o outFolder NAMES...` in the set's
// folder with its output thrown away.
BatchRun RunBatchTool(const std::string& tool, const BatchSet& set, int jobs,
                      const std::string& outFolder);

// GraphicsMagick's gm on the same inputs, the fastest way a user has with
// it: `gm mogrify -format xpm -output-directory outFolder` over an eighth
// of the names each, eight at once (xargs -P 8), in the set's folder. Files
// gm refuses (a few of the fvwm icons) it skips; exitCode is 0 when gm ran,
// whatever it refused. Linux only: exitCode -1 elsewhere or without gm.
BatchRun RunGmBatch(const BatchSet& set, const std::string& outFolder);
bool GmAvailable();

// The floor under any converter's batch: what safe outputs cost the file
// system alone. For input i a file of sizes[i] bytes is created under a
// temporary name beside its target, written, closed and renamed into place,
// by `threads` threads that each take the next file, into outFolder of the
// set's folder (made by the call). False when a step fails.
bool RunCreateRenameFloor(const BatchSet& set, const std::vector<uint64_t>& sizes, int threads,
                          const std::string& outFolder);

// Whether every output in folder/a equals the one of the same name in
// folder/b, byte for byte.
bool SameBatchOutputs(const BatchSet& set, const std::string& a, const std::string& b);
