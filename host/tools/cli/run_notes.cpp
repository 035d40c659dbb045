/*
 * Gathers hints while files are converted and words them once the run is over. Add turns one
 * file's stats into up to three hints, and Count merges each into its kind's note and, with
 * everyFile_, also appends it to all_. Print then writes either that whole list or one line per
 * kind. Nothing here takes a lock, so threads sharing a RunNotes must serialise their calls.
 * SummaryLine keeps no state and works from the counts it is handed.
 */
#include "tools/cli/run_notes.h"

#include <algorithm>

#include "tools/codecs/formats.h"
#include "tools/filter/filter_host.h"
#include "tools/io/host_os.h"

namespace {

std::string Plural(size_t n, const char* one, const char* many) {
    return Format("%zu %s", n, n == 1 ? one : many);
}

std::string HexColour(const uint8_t rgb[3]) {
    return Format("#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
}

void PrintNote(const std::string& file, const std::string& text, size_t count, const char* what) {
    std::string line = "xpmtool: " + Escaped(file) + ": " + Escaped(text);
    // `what` completes the sentence after the number of files, so it is a plural predicate; a
    // count of 1 leaves it unused.
    if (count > 1)
        line +=
            " (" + Plural(count, "file", "files") + " of this run " + what + "; this is the first)";
    PrintText(stderr, line + "\n");
}

}  // namespace

void RunNotes::Count(Note* note, size_t order, const std::string& file, const std::string& text) {
    if (everyFile_) all_.push_back({1, order, file, text});
    // Files may finish out of order, so the lowest place wins, not the first call: places 5, 2, 9
    // leave `first` at 2 and a count of 3. The test for 0 is needed because `first` starts at 0,
    // and no place is below that.
    if (note->count == 0 || order < note->first) {
        note->first = order;
        note->file = file;
        note->text = text;
    }
    ++note->count;
}

void RunNotes::Add(size_t order, const std::string& input, const std::string& output,
                   const ConvertStats& stats) {
    const std::string in = input == "-" ? std::string("standard input") : input;
    const std::string out = output == "-" ? std::string("standard output") : output;
    if (stats.noneMadeOpaque) {
        // This hint is filed under the input, whose pixels it is about; the two below name the
        // output.
        Count(&none_, order, in,
              "its None pixels come out as the opaque colour " + HexColour(kNoneColour) + ": " +
                  stats.outputTitle + " has no transparency (" +
                  FormatList(IsAlphaImageOutput, ListOf::Titles, " and ") + " keep it)");
    }
    if (!stats.byteCodeReason.empty()) {
        Count(&byteCode_, order, out,
              "written in the byte-code layout, which only this module reads (" +
                  stats.byteCodeReason + ")");
    }
    if (stats.reduced) {
        Count(&reduced_, order, out,
              Format("its %llu colours became %u in the palette (through libimagequant); "
                     "--colors N sets how many, --colors all keeps them all",
                     static_cast<unsigned long long>(stats.coloursBefore), stats.coloursAfter));
    }
}

void RunNotes::Print() const {
    if (everyFile_) {
        std::vector<Note> sorted = all_;
        // Hints of one file share the same place, so the sort must be stable to keep them in the
        // order Add made them.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Note& a, const Note& b) { return a.first < b.first; });
        for (const Note& n : sorted) PrintNote(n.file, n.text, 1, "");
        return;
    }
    if (none_.count > 0) PrintNote(none_.file, none_.text, none_.count, "have None pixels");
    if (byteCode_.count > 0) {
        PrintNote(byteCode_.file, byteCode_.text, byteCode_.count, "are in that layout");
    }
    if (reduced_.count > 0) {
        PrintNote(reduced_.file, reduced_.text, reduced_.count, "had their colours reduced");
    }
}

// `failed` is part of `finished`, and `finished` must not exceed `files`, or the unsigned
// subtractions wrap. With 10 files, 7 finished and 2 failed, an interrupted run reads 5 converted,
// 2 failed, 3 not converted.
std::string SummaryLine(const BatchCounts& c, bool interrupted, double seconds, size_t threads) {
    std::string line =
        Format("%s: %zu converted, %zu failed", Plural(c.files, "file", "files").c_str(),
               c.finished - c.failed, c.failed);
    if (interrupted) line += Format(", %zu not converted (interrupted)", c.files - c.finished);
    if (c.sharedNames > 0) {
        line += c.sharedFiles == 1
                    ? Format("; %zu names of one file", c.sharedNames)
                    : Format("; %zu names of %zu files", c.sharedNames, c.sharedFiles);
        line += " (each file read once)";
    }
    const SkippedFiles& s = c.skipped;
    if (s.Total() > 0) {
        std::string why;
        // The text is built by the caller even for a zero count; the early return keeps it out,
        // and the comma goes only between reasons that are present.
        auto add = [&](size_t n, const std::string& text) {
            if (n == 0) return;
            if (!why.empty()) why += ", ";
            why += text;
        };
        // The nouns come with the counts, since what counts as another format depends on the
        // direction of the run.
        add(s.otherFormat,
            Plural(s.otherFormat, s.otherFormatOne, s.otherFormatMany) +
                (s.otherFormat == 1 ? " (--all takes it too)" : " (--all takes them too)"));
        add(s.notImages,
            Plural(s.notImages, "not an image this tool reads", "not images this tool reads"));
        add(s.olderXpm,
            Plural(s.olderXpm, "XPM file of an older version", "XPM files of older versions"));
        add(s.unreadable, Format("%zu unreadable", s.unreadable));
        add(s.folderLinks, Plural(s.folderLinks, "link to a folder", "links to folders"));
        line += Format("; %zu skipped (", s.Total()) + why + ")";
    }
    // The casts match %llu on platforms where uint64_t is a different type, such as unsigned long.
    line += Format("; %llu bytes read, %llu bytes written; %.2f s on %s",
                   static_cast<unsigned long long>(c.bytesRead),
                   static_cast<unsigned long long>(c.bytesWritten), seconds,
                   Plural(threads, "thread", "threads").c_str());
    return line + "\n";
}
