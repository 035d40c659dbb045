// xpmtool: inspects and converts XPM images through the XPM filter module,
// as an imaging host would: the module is loaded by path and reached only
// through its three exports.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/xpmfilter_version.h"
#include "kernel/kernel.h"
#include "tools/cli/batch_plan.h"
#include "tools/cli/command_line.h"
#include "tools/cli/formats.h"
#include "tools/cli/image_info.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/overwrite_guard.h"
#include "tools/cli/progress.h"
#include "tools/cli/report.h"
#include "tools/cli/run_notes.h"
#include "tools/codecs/formats.h"
#include "tools/codecs/image_file.h"
#include "tools/codecs/pixel_limit.h"
#include "tools/codecs/svg_file.h"
#include "tools/filter/convert.h"
#include "tools/filter/file_format.h"
#include "tools/filter/filter_host.h"
#include "tools/io/folder_walk.h"
#include "tools/io/host_os.h"
#include "tools/io/input_file.h"
#include "tools/io/memory_guard.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kVersion[] =
    "xpmtool " XPMFILTER_VERSION_STRING
    "\n"
    "Licence: GPL-3.0-or-later, since it links libimagequant (GPL-3.0-or-later).\n"
    "The XPM module, the kernel and their headers are MIT.\n";

// ".png, .bmp, ..., .jpg, .jpeg, .xpm": every extension that names an output.
std::string OutputExtensions() {
    std::string list;
    for (const FormatRow& row : Formats()) {
        for (int i = 0; i < row.outputExtensions; ++i)
            list += (list.empty() ? "." : ", .") + std::string(row.extensions[i]);
    }
    return list;
}

std::string MainHelp() {
    return "xpmtool: inspect and convert XPM images through the XPM filter module\n"
           "\n"
           "usage:\n"
           "  xpmtool info FILE...         one line per file: size and depth\n"
           "  xpmtool convert IN OUT       " +
           FormatList(IsInput, ListOf::Titles, ", ") +
           " to\n"
           "                               " +
           FormatList(IsOutput, ListOf::Titles, ", ") +
           "\n"
           "  xpmtool convert [-j N] [--to FMT] [-r] -o DIR IN...\n"
           "  xpmtool convert [-j N] [--to FMT] [-r] IN... DIR\n"
           "                               many files at once, on N threads; -r takes\n"
           "                               folder trees\n"
           "  xpmtool formats              the formats: read, write, alpha\n"
           "  xpmtool help [COMMAND]       this text, or a command's own\n"
           "  xpmtool --version\n"
           "\n"
           "Every command takes --help; info and convert take -q, -v and --module PATH\n"
           "(another module than the VFXPM14s beside the program) before the command\n"
           "too: xpmtool -v convert IN OUT.\n";
}

// The commands' help: what each does, around the option list that the
// option table prints.
std::string InfoHelp() {
    return "usage: xpmtool info [--module PATH] FILE...\n"
           "\n"
           "Probes each XPM FILE with the module's fltInfo, loads it whole with fltLoad\n"
           "(each row dropped as it comes), and prints one line per file:\n"
           "  FILE: WIDTH x HEIGHT, BPP bits per pixel, image size BYTES bytes\n"
           "BPP is 8 for a palette XPM (at most 256 colours), 24 for one with more, and\n"
           "16, 24 or 32 for the byte-code layout; the image size counts rows padded\n"
           "to 4 bytes. A file that does not load (cut short, a short row, a values\n"
           "line the loader does not read) gets the message convert would give. An\n"
           ".xpm.gz is read decompressed. FILE - is standard input.\n"
           "Any other image the tool reads (" +
           FormatList([](const FormatRow& r) { return IsInput(r) && r.format != ImageFormat::Xpm; },
                      ListOf::Titles) +
           ")\n"
           "is decoded as convert decodes it, and described:\n"
           "  FILE: PNG image, WIDTH x HEIGHT, DEPTH, N colours, alpha\n"
           "DEPTH is what its pixels need as read: 8-bit palette of N entries, 8-bit\n"
           "grey, 16-bit grey and alpha, 24-bit RGB or 32-bit RGBA; the colours are its\n"
           "distinct red-green-blue values; alpha or no alpha says whether any pixel is\n"
           "less than opaque.\n"
           "\n"
           "Options:\n" +
           OptionsHelp(Command::Info) +
           "\n"
           "Exit status: 0 when every file loads (or decodes), 1 otherwise, 2 on a usage\n"
           "error.\n";
}

std::string ConvertHelp() {
    return "usage: xpmtool convert [options] IN OUT\n"
           "       xpmtool convert [options] -o DIR IN...\n"
           "       xpmtool convert [options] IN... DIR      (DIR an existing folder)\n"
           "\n"
           "Converts to " +
           FormatList(IsOutput, ListOf::Titles) +
           ".\n"
           "The input's format comes from its first bytes, one of\n" +
           FormatList(IsInput, ListOf::Titles) +
           "\n(GIF its first frame, PGM/PPM binary, XPM version 3, which the module reads;\n"
           "an .xpm.gz is decompressed first). The output's comes from --to, or else from\n"
           "OUT's extension (" +
           OutputExtensions() +
           "); into a folder without\n"
           "--to, XPM inputs go to png and the others to xpm. IN - reads standard input,\n"
           "OUT - writes standard output (then --to FMT); a pipe or FIFO as IN is read\n"
           "once, into memory. An existing OUT of IN's own format (two names from a\n"
           "wildcard?) is refused without --force. Into a folder, no output may replace\n"
           "an input of the run: such a run converts nothing.\n"
           "\n"
           "  XPM to others   RGB; RGBA for None pixels (transparent, unless\n"
           "                  --opaque-none), a 32-bit XPM with alpha, or --transparent\n"
           "                  (not " +
           FormatList([](const FormatRow& r) { return IsOutput(r) && !r.keepsAlpha; },
                      ListOf::Titles) +
           ", which has no alpha).\n"
           "  to XPM          a portable palette XPM, which other XPM readers open:\n"
           "                  at most 256 colour lines (--colors N), pixels whose alpha\n"
           "                  is below --alpha-threshold as None; a picture with more\n"
           "                  colours is reduced through libimagequant.\n"
           "                  --byte-code: every colour and alpha level, in the\n"
           "                  module's byte-code layout past 256 colours or with partial\n"
           "                  transparency (24-bit B,G,R; 32-bit B,G,R,A), which only\n"
           "                  this module reads.\n"
           "  XPM to XPM      read and written again by the module.\n"
           "\n"
           "Options:\n" +
           OptionsHelp(Command::Convert) +
           "\n"
           "Output goes to a temporary file beside the target and takes the target's\n"
           "name only once complete: a failed or interrupted conversion leaves no\n"
           "output behind. An overwritten file keeps its permission bits; a symbolic\n"
           "link is written through to its file. A progress line (done/total, rate,\n"
           "time left, the current file; at most ten redraws a second) is shown when\n"
           "stderr is a terminal, and a batch ends with a summary, also when\n"
           "interrupted (with -q only then).\n"
           "\n"
           "Exit status: 0 when every file converted, 1 if any failed, 2 on a usage\n"
           "error, 128 + the signal's number when interrupted (130 for Ctrl-C).\n";
}

const char kFormatsHelp[] =
    "usage: xpmtool formats\n"
    "\n"
    "Lists each format the tool knows, one line each: its extensions (the written\n"
    "one first), whether the tool reads and writes it, and whether an output of it\n"
    "keeps alpha (- for a format the tool only reads).\n";

void Print(FILE* stream, const std::string& text) { PrintText(stream, text); }

int UsageError(const char* command, const std::string& message) {
    Print(stderr, "xpmtool: " + Escaped(message) + "\nTry 'xpmtool " + command + " --help'.\n");
    return kExitUsage;
}

bool OpenModule(const CommandLine& opt, KrnFilter* filter) {
    std::string error;
    std::string path = opt.module.empty() ? DefaultModulePath() : opt.module;
    if (LoadModule(path, filter, &error)) return true;
    Print(stderr, "xpmtool: " + Escaped(error) + "\n");
    return false;
}

int RunInfo(const std::vector<std::string>& args) {
    CommandLine opt;
    std::string usage;
    if (!ParseCommandLine(Command::Info, args, &opt, &usage)) return UsageError("info", usage);
    if (opt.help) {
        Print(stdout, InfoHelp());
        return kExitOk;
    }
    if (opt.version) {
        Print(stdout, kVersion);
        return kExitOk;
    }
    if (opt.positional.empty()) return UsageError("info", "no file given");
    const Reporting say{opt.quiet, opt.verbose};
    KrnFilter filter;
    if (!OpenModule(opt, &filter)) return kExitFailed;
    ThreadSettings settings;
    KrnInitSettings(&settings);
    int status = kExitOk;
    for (const std::string& file : opt.positional) {
        XpmInfo info;
        std::string error;
        InputFile in(file);
        std::vector<uint8_t> head;
        InputGuess guess;
        bool ok = false;
        std::string imageLine;  // an image the tool decodes: its description
        if (file != "-" && IsDirectory(file)) {
            error = "is a directory";
        } else if (file == "-" && !in.TakeStandardInput()) {
            error = in.failure;
        } else if (!ReadAndGuess(&in, &head, &guess, &error)) {
            // (error says why)
        } else if (head.empty()) {
            error = "the file is empty";
        } else if (guess.olderXpm) {
            error = std::string("unsupported image format: it looks like ") + guess.what;
        } else if (guess.kind == InputKind::Decoder || (guess.unknown && DecoderKnows(head))) {
            // Decoded as convert decodes it, within the default pixel
            // limit; a file past the cap refused by its size, unread.
            std::vector<uint8_t> bytes;
            if (!in.inMemory && in.fileSize > static_cast<int64_t>(kMaxInputBytes)) {
                error = "the file is larger than " + MegabytesText(kMaxInputBytes);
            } else {
                ok = ReadAll(&in, kMaxInputBytes, &bytes, &error) &&
                     DescribeImage(bytes, kDefaultMaxPixels, &imageLine, &error);
            }
        } else if (guess.kind == InputKind::Unsupported && !guess.unknown) {
            error = std::string("it is ") + guess.what +
                    ", not an XPM file, and not a format this tool reads";
        } else {
            // The whole file, as convert reads it: a cut file is no image.
            ok = VerifyXpm(filter, &settings, &in, &info, &error);
        }
        if (!ok) {
            std::fflush(stdout);
            ReportFailure(say, file, error);
            status = kExitFailed;
            continue;
        }
        if (!imageLine.empty()) {
            Print(stdout,
                  (file == "-" ? std::string("-") : Escaped(file)) + ": " + imageLine + "\n");
            continue;
        }
        Print(stdout,
              Format("%s: %d x %d, %d bits per pixel, image size %u bytes\n",
                     file == "-" ? "-" : Escaped(file).c_str(), static_cast<int>(info.width),
                     static_cast<int>(info.height), static_cast<int>(info.bitsPerPixel),
                     static_cast<unsigned>(info.imageSize)));
    }
    std::fflush(stdout);
    KrnUnloadFilter(&filter);
    return status;
}

// Why -r passes by a file whose name says an image: what its first line
// is, as far as it is text ("/* empty XPM */", as one package ships).
std::string NotWhatItsNameSays(const std::string& path) {
    const std::string title = FormatTitle(InputFormatOfName(path));
    std::string text = "skipped: its name says " + title + ", but it is not " +
                       (title == "XPM" ? "an XPM file" : "a " + title + " image");
    InputFile in(path);
    std::vector<uint8_t> head;
    std::string error;
    if (!ReadHead(&in, 64, &head, &error) || head.empty()) return text + " (it is empty)";
    std::string line;
    for (uint8_t c : head) {
        if (c == '\n' || c == '\r') break;
        if (c < 0x20 || c >= 0x7f) return text;  // not text: nothing worth quoting
        line += static_cast<char>(c);
    }
    return line.empty() ? text : text + " (it begins with \"" + line + "\")";
}

// The files of the folders among the inputs, for -r: to XPM the images
// that are not XPM, to the other formats the XPM files, or with `all`
// every image the tool reads; the other inputs stay as they are.
// `anchors` gets each folder, which the tree below DIR starts from, and
// `treeFiles` every file met, which no output may replace.
std::vector<BatchInput> ExpandFolders(const KrnFilter& filter,
                                      const std::vector<std::string>& inputs,
                                      const std::string& outDir, ImageFormat format, bool all,
                                      std::vector<std::string>* anchors,
                                      std::vector<std::string>* treeFiles, SkippedFiles* skipped,
                                      const Reporting& say) {
    ThreadSettings settings;
    KrnInitSettings(&settings);
    const std::string outId = FileIdentity(outDir);
    const bool toXpm = format == ImageFormat::Xpm;
    skipped->otherFormatOne = toXpm ? "XPM file" : "image that is not XPM";
    skipped->otherFormatMany = toXpm ? "XPM files" : "images that are not XPM";
    std::vector<BatchInput> files;
    std::vector<Unreadable> misnamed;
    std::string lastFormat;
    auto classify = [&](const std::string& path, std::string* why) {
        InputFile in(path);
        std::string found;
        switch (FormatByContent(filter, &settings, &in, &found, why)) {
            case ContentVerdict::Image:
                // Without --to the walk takes the XPM files (to PNG), with
                // --all every image, each its own way.
                if (!all && (found == "xpm") == toXpm) return WalkVerdict::OtherFormat;
                lastFormat = found;
                return WalkVerdict::Take;
            case ContentVerdict::NotImage:
                if (!InputFormatOfName(path).empty())
                    misnamed.push_back({path, NotWhatItsNameSays(path)});
                return WalkVerdict::NotImage;
            case ContentVerdict::OlderXpm:
                *why = "skipped: it looks like " + *why;
                return WalkVerdict::OlderXpm;
            default:
                *why = "skipped: " + *why;
                return WalkVerdict::Unreadable;
        }
    };
    std::vector<Unreadable> named;
    for (const std::string& input : inputs) {
        if (input == "-" || !IsDirectory(input)) {
            files.push_back({input, ""});
            continue;
        }
        anchors->push_back(input);
        std::vector<std::string> taken;
        // The classifier's last format goes with the file it took.
        WalkClassifier withFormat = [&](const std::string& path, std::string* why) {
            WalkVerdict v = classify(path, why);
            if (v == WalkVerdict::Take) files.push_back({path, lastFormat});
            return v;
        };
        WalkFolder(input, outId, withFormat, &taken, treeFiles, skipped, &named);
    }
    for (const Unreadable& u : named) ReportFailure(say, u.path, u.why);
    for (const Unreadable& u : misnamed) ReportFailure(say, u.path, u.why);
    return files;
}

// -v's line for a file done: "IN -> OUT (R bytes read, W bytes written)".
std::string DoneLine(const std::string& input, const std::string& output,
                     const ConvertStats& stats) {
    return Format("%s -> %s (%llu bytes read, %llu bytes written)\n",
                  input == "-" ? "standard input" : Escaped(input).c_str(),
                  output == "-" ? "standard output" : Escaped(output).c_str(),
                  static_cast<unsigned long long>(stats.bytesRead),
                  static_cast<unsigned long long>(stats.bytesWritten));
}

// A batch's state, under its lock: the interruption's report prints what
// the run did so far.
struct BatchRun {
    explicit BatchRun(const Reporting& say) : say(say), notes(say.verbose) {}
    const Reporting say;
    std::mutex lock;
    BatchCounts counts;
    RunNotes notes;
    ProgressLine progress;
    std::string current;  // the input last begun
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    size_t threads = 1;
    bool summaryShown = false;

    // With `lock` held.
    void ShowSummary(bool interrupted) {
        if (summaryShown) return;
        summaryShown = true;
        // Quiet says nothing of a run that went through; an interrupted
        // one is no success.
        ClearProgress(&progress);
        if (say.quiet && !interrupted) return;
        notes.Print();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        Print(stdout, SummaryLine(counts, interrupted, seconds, threads));
        std::fflush(stdout);
    }
    static void OnInterrupt(void* context) {
        auto* run = static_cast<BatchRun*>(context);
        std::lock_guard<std::mutex> hold(run->lock);
        run->ShowSummary(true);
    }
};

// Folders a run made, and the removal of those it left empty.
struct MadeFolders {
    std::mutex lock;
    std::vector<std::string> made;
    std::set<std::string> there;  // asked or made already: one question a folder

    bool Make(const std::string& path, std::string* error) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (there.count(path)) return true;
        }
        std::vector<std::string> now;
        bool ok = MakeDirectories(path, error, &now);
        std::lock_guard<std::mutex> hold(lock);
        made.insert(made.end(), now.begin(), now.end());
        if (ok) there.insert(path);
        return ok;
    }
    // Children before their parents: the reverse of the order made.
    void RemoveEmpty() {
        std::lock_guard<std::mutex> hold(lock);
        for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveEmptyFolder(*it);
    }
};

int RunBatch(const KrnFilter& filter, const std::vector<std::string>& given,
             const std::string& outDir, ImageFormat format, const ConvertOptions& convertOptions,
             int jobCount, bool recursive, bool all, const Reporting& say) {
    BatchRun run(say);
    std::vector<std::string> anchors, treeFiles;
    std::vector<BatchInput> inputs;
    if (recursive) {
        inputs = ExpandFolders(filter, given, outDir, format, all, &anchors, &treeFiles,
                               &run.counts.skipped, say);
    } else {
        for (const std::string& g : given) inputs.push_back({g, ""});
    }
    if (format == ImageFormat::Unknown) {
        // Without --to each input's direction is its format's.
        ThreadSettings settings;
        KrnInitSettings(&settings);
        for (BatchInput& input : inputs) {
            if (!input.format.empty()) continue;
            InputFile in(input.path);
            input.format = FormatOfFile(filter, &settings, &in);
        }
    }
    const BatchPlan plan = PlanBatch(inputs, outDir, format, anchors, all);
    // Nothing is written while any output would replace an input.
    const std::vector<std::string> over = OutputsOverInputs(plan, inputs, treeFiles);
    if (!over.empty()) {
        for (const std::string& message : over)
            Print(stderr, "xpmtool: " + Escaped(message) + "\n");
        Print(stderr,
              Format("xpmtool: nothing converted: %s of this run would replace %s\n",
                     over.size() == 1 ? "an output" : Format("%zu outputs", over.size()).c_str(),
                     over.size() == 1 ? "an input" : "inputs"));
        return kExitFailed;
    }
    MadeFolders folders;
    std::string error;
    if (!folders.Make(outDir, &error)) {
        ReportFailure(say, outDir, "cannot create the folder: " + error);
        return kExitFailed;
    }
    const std::vector<BatchJob>& jobs = plan.jobs;
#if !defined(_WIN32)
    // Each output looked up once here, on one thread: the workers' own
    // look-ups (links, kind, the file itself) then find the answer cached,
    // where each would otherwise wait on the folder's lock behind the
    // other workers' creations and renames.
    if (jobCount > 1) {
        for (const BatchJob& job : jobs) {
            if (job.clash.empty()) PathExists(job.output);
        }
    }
#endif
    // Work: each clash alone, and each file with all its names.
    std::vector<std::vector<size_t>> units = plan.units;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].clash.empty()) units.push_back({i});
    }
    run.counts.files = jobs.size();
    run.counts.sharedNames = plan.sharedNames;
    run.counts.sharedFiles = plan.sharedFiles;
    run.threads =
        std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(jobCount), units.size()));
    {
        std::shared_lock<std::shared_mutex> hold(TemporariesLock());
        SetInterruptReport(&BatchRun::OnInterrupt, &run);
    }

    run.progress.shown = StderrIsTerminal() && !say.quiet;
    run.progress.total = jobs.size();
    std::mutex& lock = run.lock;
    std::atomic<size_t> next{0};
    size_t& finished = run.counts.finished;
    size_t& failed = run.counts.failed;

    auto showProgress = [&]() { ShowProgress(&run.progress, finished, failed, run.current); };
    auto clearProgress = [&]() { ClearProgress(&run.progress); };
    // Units that failed for memory while others ran beside them: run again
    // alone once the others are done, so that a good file does not fail
    // for the company it kept.
    std::vector<size_t> deferred;
    // `counted` gets how many of the unit's names the counts took so far.
    auto convertUnit = [&](size_t u, ThreadSettings* threadSettings, bool mayDefer,
                           size_t* counted) {
        ThreadSettings& settings = *threadSettings;
        const std::vector<size_t>& unit = units[u];
        {
            std::lock_guard<std::mutex> hold(lock);
            run.current = jobs[unit[0]].input;
            showProgress();
        }
        std::vector<ConvertTarget> targets(unit.size());
        for (size_t k = 0; k < unit.size(); ++k) {
            const BatchJob& job = jobs[unit[k]];
            ConvertTarget& t = targets[k];
            t.output = job.output;
            t.waitForReader = false;  // an output that is a FIFO nobody reads
            if (!job.clash.empty()) {
                t.failure = {job.input, job.clash};
            } else if (!folders.Make(DirName(job.output), &t.failure.text)) {
                t.failure.file = DirName(job.output);
                t.failure.text = "cannot create the folder: " + t.failure.text;
            }
        }
        if (jobs[unit[0]].clash.empty()) {
            InputFile in(jobs[unit[0]].input);
            ConvertInputGuarded(filter, &settings, &in, &targets, jobs[unit[0]].format,
                                convertOptions);
        }
        std::lock_guard<std::mutex> hold(lock);
        if (mayDefer && AnyFailedForMemory(targets)) {
            deferred.push_back(u);
            return;
        }
        for (size_t k = 0; k < unit.size(); ++k) {
            const BatchJob& job = jobs[unit[k]];
            ConvertTarget& t = targets[k];
            ++finished;
            ++*counted;
            if (t.ok) {
                run.counts.bytesRead += t.stats.bytesRead;
                run.counts.bytesWritten += t.stats.bytesWritten;
                run.notes.Add(unit[k], job.input, job.output, t.stats);
                if (say.verbose) {
                    clearProgress();
                    Print(stdout, DoneLine(job.input, job.output, t.stats));
                    std::fflush(stdout);
                }
            } else {
                ++failed;
                clearProgress();
                // A failure of the file itself is told for each of its names.
                ReportFailure(say,
                              t.failure.file == jobs[unit[0]].input ? job.input : t.failure.file,
                              t.failure.text);
            }
        }
        showProgress();
    };
    // Whatever escapes a unit (the conversion's own failures are its
    // targets') fails the names it has not counted yet, and the thread
    // goes on with the next: every input is in the summary.
    auto guardedUnit = [&](size_t u, ThreadSettings* threadSettings, bool mayDefer) {
        size_t counted = 0;
        try {
            convertUnit(u, threadSettings, mayDefer, &counted);
            return;
        } catch (...) {
        }
        std::lock_guard<std::mutex> hold(lock);
        const std::vector<size_t>& unit = units[u];
        for (size_t k = counted; k < unit.size(); ++k) {
            ++finished;
            ++failed;
            ReportFailureWithoutThrow(say, jobs[unit[k]].input, "the conversion stopped");
        }
    };
    auto worker = [&]() {
        // Each thread hands the module its own settings block.
        ThreadSettings settings;
        KrnInitSettings(&settings);
        for (size_t u = next++; u < units.size(); u = next++)
            guardedUnit(u, &settings, run.threads > 1);
    };

    // A thread that runs out of memory outside a conversion stops; the
    // others go on with the batch.
    std::atomic<bool> threadFailed{false};
    auto guarded = [&]() {
        if (RunWithoutAbort([&]() {
                worker();
                return 0;
            }) != 0)
            threadFailed = true;
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < run.threads; ++t) {
        if (!StartThread(&pool, guarded)) break;
    }
    guarded();
    for (std::thread& t : pool) t.join();
    if (!deferred.empty()) {
        std::sort(deferred.begin(), deferred.end());
        RunWithoutAbort([&]() {
            ThreadSettings settings;
            KrnInitSettings(&settings);
            for (size_t u : deferred) guardedUnit(u, &settings, false);
            return 0;
        });
    }
    // A folder the run made and that nothing went into goes again.
    folders.RemoveEmpty();

    {
        std::lock_guard<std::mutex> hold(lock);
        clearProgress();
        run.ShowSummary(false);
    }
    // -r found images, but none of the direction asked: say how to take
    // them, and that nothing was converted.
    const SkippedFiles& skipped = run.counts.skipped;
    const bool allSkipped = recursive && jobs.empty() && skipped.otherFormat > 0;
    if (allSkipped) {
        const bool one = skipped.otherFormat == 1;
        const std::string what = Format("%zu ", skipped.otherFormat) +
                                 (one ? skipped.otherFormatOne : skipped.otherFormatMany);
        const std::string how =
            format == ImageFormat::Unknown
                ? std::string("--to xpm converts ") + (one ? "it" : "them") +
                      " to XPM, --all every image, each its own way"
                : std::string("--all converts ") + (one ? "it" : "them") + " too";
        Print(stderr,
              "xpmtool: nothing converted: -r found " + what + ", and took none; " + how + "\n");
    }
    // Not while holding the batch's lock, which an interruption's report
    // takes after TemporariesLock.
    {
        std::shared_lock<std::shared_mutex> hold(TemporariesLock());
        SetInterruptReport(nullptr, nullptr);
    }
    return failed == 0 && !threadFailed && !allSkipped ? kExitOk : kExitFailed;
}

// Neither IN OUT nor a batch: what the names given look like.
std::string ManyInputsMessage(const std::vector<std::string>& names) {
    if (names.size() < 3) return "give IN and OUT, or -o DIR and the inputs";
    const std::string& last = names.back();
    if (!PathExists(last)) {
        return "the last name, " + last + ", is no folder; -o " + last +
               " creates it and converts the inputs into it";
    }
    return "the last name, " + last +
           ", is a file: give one IN and one OUT, or the inputs and an existing folder, or -o "
           "DIR and the inputs";
}

int RunConvert(const std::vector<std::string>& args) {
    CommandLine opt;
    std::string usage;
    if (!ParseCommandLine(Command::Convert, args, &opt, &usage))
        return UsageError("convert", usage);
    if (opt.help) {
        Print(stdout, ConvertHelp());
        return kExitOk;
    }
    if (opt.version) {
        Print(stdout, kVersion);
        return kExitOk;
    }
    ImageFormat format = opt.to;
    const ConvertOptions& convertOptions = opt.convert;

    // Into a folder: -o DIR, or an existing folder as the last name.
    std::vector<std::string> inputs = opt.positional;
    std::string outDir = opt.outDir;
    bool batch = !outDir.empty();
    if (!batch && inputs.size() >= 2 && inputs.back() != "-" && IsDirectory(inputs.back())) {
        outDir = inputs.back();
        inputs.pop_back();
        batch = true;
    }
    if (!batch && opt.recursive) {
        for (const std::string& input : inputs) {
            if (input != "-" && IsDirectory(input)) {
                return UsageError("convert",
                                  "-r needs -o DIR, or an existing folder last, for "
                                  "the files of " +
                                      input);
            }
        }
    }
    if (batch) {
        if (inputs.empty()) return UsageError("convert", "no input file given");
        if (std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) {
            return UsageError("convert", "- (standard input) goes with a single IN and OUT");
        }
        // No --to: XPM inputs to PNG, the others to XPM.
    } else {
        if (inputs.size() != 2) return UsageError("convert", ManyInputsMessage(inputs));
        if (format == ImageFormat::Unknown) {
            if (inputs[1] == "-") {
                return UsageError("convert", std::string("standard output as OUT needs --to ") +
                                                 OutputFormatNames());
            }
            format = FormatFromName(inputs[1]);
            if (format == ImageFormat::Unknown) {
                return UsageError("convert",
                                  "cannot tell the output format of " + inputs[1] + ": use " +
                                      FormatList(IsOutput, ListOf::Extensions, " or ", ".") +
                                      ", or --to");
            }
        }
    }
    const std::string meaningless = MeaninglessOption(opt, format);
    if (!meaningless.empty()) return UsageError("convert", meaningless);
    if (opt.all && !opt.recursive) {
        return UsageError("convert", "--all goes with -r: it takes every image of the folders");
    }

    const Reporting say{opt.quiet, opt.verbose};
    KrnFilter filter;
    if (!OpenModule(opt, &filter)) return kExitFailed;
    int status = kExitOk;
    if (batch) {
        status = RunBatch(filter, inputs, outDir, format, convertOptions, opt.jobs, opt.recursive,
                          opt.all, say);
    } else {
        ThreadSettings settings;
        KrnInitSettings(&settings);
        // One reading of the input for the guard and the conversion: a
        // pipe gives its bytes once.
        InputFile in(inputs[0]);
        std::vector<ConvertTarget> targets(1);
        targets[0].output = inputs[1];
        std::string refusal;
        if (inputs[0] == "-" && !in.TakeStandardInput()) {
            ReportFailure(say, inputs[0], in.failure);
            status = kExitFailed;
        } else if (!convertOptions.force &&
                   OverwritesSameFormat(filter, &settings, &in, inputs[1], &refusal)) {
            ReportFailure(say, inputs[1], refusal);
            status = kExitFailed;
        } else {
            ConvertInputGuarded(filter, &settings, &in, &targets, format, convertOptions);
            if (targets[0].ok) {
                // The verbose line on stderr when the image itself goes to
                // standard output.
                if (say.verbose) {
                    Print(inputs[1] == "-" ? stderr : stdout,
                          DoneLine(inputs[0], inputs[1], targets[0].stats));
                    std::fflush(stdout);
                }
                RunNotes notes(say.verbose);
                notes.Add(0, inputs[0], inputs[1], targets[0].stats);
                if (!say.quiet) notes.Print();
            } else {
                ReportFailure(say, targets[0].failure.file, targets[0].failure.text);
                status = kExitFailed;
            }
        }
    }
    KrnUnloadFilter(&filter);
    return status;
}

// -q, -v and --module before the command: handed to the command as if
// they stood after it, where it checks them. `taken` gets them; the
// result is the place of the command.
size_t SkipGlobalOptions(const std::vector<std::string>& argv, std::vector<std::string>* taken) {
    size_t at = 1;
    while (at < argv.size()) {
        const std::string& a = argv[at];
        if (a == "-q" || a == "--quiet" || a == "-v" || a == "--verbose" ||
            a.compare(0, 9, "--module=") == 0) {
            taken->push_back(a);
            ++at;
        } else if (a == "--module" && at + 1 < argv.size()) {
            taken->push_back(a);
            taken->push_back(argv[at + 1]);
            at += 2;
        } else {
            break;
        }
    }
    return at;
}

int Main(const std::vector<std::string>& argv) {
    std::vector<std::string> globals;
    const size_t at = SkipGlobalOptions(argv, &globals);
    if (argv.size() <= at) {
        Print(stderr, MainHelp());
        return kExitUsage;
    }
    const std::string& command = argv[at];
    std::vector<std::string> rest(argv.begin() + static_cast<std::ptrdiff_t>(at) + 1, argv.end());
    if (command == "--version") {
        Print(stdout, kVersion);
        return kExitOk;
    }
    if (command == "help" || command == "--help" || command == "-h") {
        std::string topic = rest.empty() ? "" : rest[0];
        if (topic == "info") {
            Print(stdout, InfoHelp());
        } else if (topic == "convert") {
            Print(stdout, ConvertHelp());
        } else if (topic == "formats") {
            Print(stdout, kFormatsHelp);
        } else if (topic.empty()) {
            Print(stdout, MainHelp());
        } else {
            Print(stderr, "xpmtool: no command '" + Escaped(topic) + "'\n");
            return kExitUsage;
        }
        return kExitOk;
    }
    if (command == "formats") {
        if (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h")) {
            Print(stdout, kFormatsHelp);
            return kExitOk;
        }
        if (!rest.empty()) {
            Print(stderr, "xpmtool: formats takes nothing, not " + Escaped(rest[0]) + "\n");
            return kExitUsage;
        }
        Print(stdout, FormatsText());
        return kExitOk;
    }
    // The tool started again as its own SVG renderer (tools/codecs/svg_file.h).
    if (command == kSvgRendererCommand) return RunSvgRenderer(rest);
    InstallInterruptHandling();
    // The global options go first: a "--" among the command's own ends
    // the options after it.
    rest.insert(rest.begin(), globals.begin(), globals.end());
    if (command == "info") return RunInfo(rest);
    if (command == "convert") return RunConvert(rest);
    Print(stderr, "xpmtool: no command '" + Escaped(command) + "'\n\n" + MainHelp());
    return kExitUsage;
}

}  // namespace

#if defined(_WIN32)
// Wildcards in the arguments are expanded by the C runtime, as in other
// console programs; the arguments arrive as UTF-16 and travel on as UTF-8.
extern "C" {
int _dowildcard = -1;
}

int wmain(int argc, wchar_t** argv) {
    return RunWithoutAbort([&]() {
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i) args.push_back(Narrow(argv[i]));
        return Main(args);
    });
}
#else
int main(int argc, char** argv) {
    return RunWithoutAbort([&]() { return Main(std::vector<std::string>(argv, argv + argc)); });
}
#endif
