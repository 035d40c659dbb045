// Hints that concern a run rather than a file, and the batch's summary
// line. Each hint is shown once, after the conversions, with how many
// files of the run it concerns and the first of them in the order given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/filter/convert.h"
#include "tools/io/folder_walk.h"

class RunNotes {
   public:
    // With -v: every file's hints, in the order given, not only the first.
    explicit RunNotes(bool everyFile = false) : everyFile_(everyFile) {}
    // `order`: the file's place in the run, which decides the first.
    void Add(size_t order, const std::string& input, const std::string& output,
             const ConvertStats& stats);
    // "xpmtool: FILE: hint" lines on stderr.
    void Print() const;

   private:
    struct Note {
        size_t count = 0;
        size_t first = 0;
        std::string file;
        std::string text;
    };
    void Count(Note* note, size_t order, const std::string& file, const std::string& text);
    bool everyFile_;
    Note none_, byteCode_, reduced_;
    std::vector<Note> all_;  // with everyFile_: `first` is the file's place
};

struct BatchCounts {
    size_t files = 0;
    size_t finished = 0;
    size_t failed = 0;
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    size_t sharedNames = 0;  // names of files that more than one name gives
    size_t sharedFiles = 0;
    SkippedFiles skipped;
};

// "N files: A converted, B failed[, C not converted (interrupted)][; L
// names of one file (each file read once)][; S skipped (...)]; R bytes
// read, W bytes written; T s on K threads"
std::string SummaryLine(const BatchCounts& counts, bool interrupted, double seconds,
                        size_t threads);
