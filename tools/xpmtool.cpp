// xpmtool: inspects and converts XPM images through the XPM filter module,
// as an imaging host would: the module is loaded by path and reached only
// through its three exports.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "tools/convert.h"
#include "tools/filter_host.h"
#include "tools/host_os.h"
#include "tools/image_file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kMainHelp[] =
    "xpmtool: inspect and convert XPM images through the XPM filter module\n"
    "\n"
    "usage:\n"
    "  xpmtool info FILE...         one line per file: size and depth\n"
    "  xpmtool convert IN OUT       XPM, PNG, BMP, in any direction\n"
    "  xpmtool convert [-j N] [--to FMT] -o DIR IN...\n"
    "                               many files at once, on N threads\n"
    "  xpmtool help [COMMAND]       this text, or a command's own\n"
    "\n"
    "Every command takes --help, and --module PATH to load another module\n"
    "than the VFXPM14s beside the program.\n";

const char kInfoHelp[] =
    "usage: xpmtool info [--module PATH] FILE...\n"
    "\n"
    "Probes each FILE with the module's fltInfo and prints one line per file:\n"
    "  FILE: WIDTH x HEIGHT, BPP bits per pixel, image size BYTES bytes\n"
    "BPP is 8 for a palette XPM (at most 256 colours), 24 for one with more, and\n"
    "16, 24 or 32 for the byte-code layout; the image size counts rows padded\n"
    "to 4 bytes.\n"
    "A file that cannot be opened or is not XPM gets a message on stderr.\n"
    "\n"
    "Exit status: 0 when every file is XPM, 1 otherwise, 2 on a usage error.\n";

const char kConvertHelp[] =
    "usage: xpmtool convert [--module PATH] IN OUT\n"
    "       xpmtool convert [--module PATH] [-j N] [--to FMT] -o DIR IN...\n"
    "\n"
    "Converts between XPM, PNG and BMP. The input's format comes from its first\n"
    "bytes (PNG and BMP signatures; anything else is read as XPM), the output's\n"
    "from OUT's extension (.xpm, .png, .bmp) or, in batch mode, from --to.\n"
    "\n"
    "  XPM to PNG/BMP  RGB; RGBA for a 32-bit XPM with alpha.\n"
    "  PNG/BMP to XPM  at most 256 colours and no transparency: a palette XPM;\n"
    "                  more colours: 24-bit byte-code layout (B,G,R);\n"
    "                  any transparency: 32-bit byte-code layout (B,G,R,A).\n"
    "  XPM to XPM      read and written again by the module.\n"
    "\n"
    "Output goes to a temporary file beside the target and takes the target's\n"
    "name only once complete: a failed conversion leaves no output behind.\n"
    "\n"
    "Batch mode:\n"
    "  -o DIR     folder for the outputs, created if missing; each output is\n"
    "             named after its input, with FMT's extension\n"
    "  --to FMT   png (default), bmp or xpm\n"
    "  -j N       convert on N threads (default 1)\n"
    "A progress line is shown when stderr is a terminal, and a summary at the end.\n"
    "\n"
    "Exit status: 0 when every file converted, 1 if any failed, 2 on a usage error.\n";

// The result of ParseOptions for either command. Empty strings in `module` and `to` stand for the
// defaults: DefaultModulePath() and PNG.
struct Options {
    bool help = false;
    std::string module;
    std::string outDir;
    // Kept apart from outDir so that -o with an empty value still selects batch mode.
    bool haveOutDir = false;
    std::string to;
    int jobs = 1;
    std::vector<std::string> positional;
};

// Returns the usage exit code, so a caller can print the message and leave in one return
// statement.
int UsageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "xpmtool: %s\nTry 'xpmtool %s --help'.\n", message.c_str(), command);
    return kExitUsage;
}

// Options may stand anywhere after the command; "--" ends them.
bool ParseOptions(const char* command, int argc, char** argv, bool batchOptions, Options* opt,
                  int* exitCode) {
    // Parsing goes on after --help, so a bad option behind it is still a usage error. On failure
    // the message is already printed and *exitCode is set; on success *exitCode is left alone.
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // see it again. The value is not examined: in "-o --to" the folder is named "--to".
        auto value = [&](const char* name, std::string* out) {
            if (i + 1 >= argc) {
                *exitCode = UsageError(command, std::string(name) + " needs a value");
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // A lone "-" and an empty argument are shorter than two characters and count as file
        // names, not options.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            opt->positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            opt->help = true;
        } else if (arg == "--module") {
            if (!value("--module", &opt->module)) return false;
        } else if (batchOptions && arg == "-o") {
            if (!value("-o", &opt->outDir)) return false;
            opt->haveOutDir = true;
        } else if (batchOptions && arg == "--to") {
            if (!value("--to", &opt->to)) return false;
        } else if (batchOptions && arg.compare(0, 2, "-j") == 0) {
            // Both spellings work: "-j4" leaves "4" here, while "-j" leaves nothing and takes the
            // next argument.
            std::string n = arg.substr(2);
            if (n.empty() && !value("-j", &n)) return false;
            char* end = nullptr;
            long v = std::strtol(n.c_str(), &end, 10);
            // *end is the first character strtol did not use, so "4x" is refused. A number too
            // large for long comes back as LONG_MAX and fails the upper limit.
            if (n.empty() || *end != 0 || v < 1 || v > 256) {
                *exitCode = UsageError(command, "-j needs a number of threads from 1 to 256");
                return false;
            }
            opt->jobs = static_cast<int>(v);
        } else {
            *exitCode = UsageError(command, "unknown option " + arg);
            return false;
        }
    }
    return true;
}

// Prints the reason itself when loading fails, so callers only return their exit code. After
// success the caller must call KrnUnloadFilter on the filter.
bool OpenModule(const Options& opt, KrnFilter* filter) {
    std::string error;
    std::string path = opt.module.empty() ? DefaultModulePath() : opt.module;
    if (LoadModule(path, filter, &error)) return true;
    std::fprintf(stderr, "xpmtool: %s\n", error.c_str());
    return false;
}

void ReportFailure(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "xpmtool: %s: %s\n", file.c_str(), message.c_str());
}

// Probes the files one after another with a single settings block. A file that fails is reported
// and skipped; the exit status remembers it while the others are still listed.
int RunInfo(int argc, char** argv) {
    Options opt;
    int exitCode = kExitUsage;
    if (!ParseOptions("info", argc, argv, false, &opt, &exitCode)) return exitCode;
    if (opt.help) {
        std::fputs(kInfoHelp, stdout);
        return kExitOk;
    }
    if (opt.positional.empty()) return UsageError("info", "no file given");
    KrnFilter filter;
    if (!OpenModule(opt, &filter)) return kExitFailed;
    ThreadSettings settings;
    KrnInitSettings(&settings);
    int status = kExitOk;
    for (const std::string& file : opt.positional) {
        XpmInfo info;
        std::string error;
        if (!ProbeXpm(filter, &settings, file, &info, &error)) {
            // stdout may be buffered while stderr normally is not. Flushing first keeps the
            // message behind the lines of earlier files when both go to the same place.
            std::fflush(stdout);
            ReportFailure(file, error);
            status = kExitFailed;
            continue;
        }
        std::printf("%s: %d x %d, %d bits per pixel, image size %u bytes\n", file.c_str(),
                    static_cast<int>(info.width), static_cast<int>(info.height),
                    static_cast<int>(info.bitsPerPixel), static_cast<unsigned>(info.imageSize));
    }
    std::fflush(stdout);
    KrnUnloadFilter(&filter);
    return status;
}

// The output name for an input in batch mode: its base name with the
// output format's extension in place of its own.
std::string BatchOutputName(const std::string& input, ImageFormat format) {
    std::string base = BaseName(input);
    size_t dot = base.rfind('.');
    // Only the last extension goes: "a.tar.xpm" becomes "a.tar.png" for PNG. A dot in first place
    // is part of the name, so ".icon" becomes ".icon.png" rather than ".png".
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + "." + FormatExtension(format);
}

// Folds ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 sequences,
// stay as they are. RunBatch uses the result for comparing names, not for naming files.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

struct BatchJob {
    std::string input;
    std::string output;
    std::string clash;  // set when another input already claims the output
};

// Plans all output names first, then lets the threads draw jobs from a shared counter, and prints
// a summary once they are joined. Needs at least one input, which RunConvert checks. A failed job
// does not stop the others; it only turns the exit status into 1.
int RunBatch(const KrnFilter& filter, const Options& opt) {
    ImageFormat format = ImageFormat::Png;
    if (!opt.to.empty()) {
        // The made-up file name lets --to go through the same extension lookup as OUT: "bmp" is
        // looked up as "x.bmp". This comes before the folder is made, so a bad format creates
        // nothing.
        format = FormatFromName("x." + opt.to);
        if (format == ImageFormat::Unknown) {
            return UsageError("convert", "--to takes png, bmp or xpm, not " + opt.to);
        }
    }
    std::string error;
    if (!MakeDirectories(opt.outDir, &error)) {
        std::fprintf(stderr, "xpmtool: %s: cannot create the folder: %s\n", opt.outDir.c_str(),
                     error.c_str());
        return kExitFailed;
    }

    std::vector<BatchJob> jobs;
    std::map<std::string, size_t> claimed;  // output name (folded) -> job
    for (const std::string& input : opt.positional) {
        BatchJob job;
        job.input = input;
        std::string name = BatchOutputName(input, format);
        job.output = JoinPath(opt.outDir, name);
        // Names are compared without regard to case, since on some file systems Pic.png and
        // pic.png are one file. With a/pic.xpm and b/Pic.bmp going to PNG, the first claims
        // "pic.png" and the second gets a/pic.xpm as its clash.
        auto found = claimed.find(Lower(name));
        if (found != claimed.end()) {
            job.clash = jobs[found->second].input;
        } else {
            // Stores the index the job is about to get, so this must run before the push_back
            // below. An index stays valid when the vector grows, where a pointer would not.
            claimed[Lower(name)] = jobs.size();
        }
        // A clashing job is queued too, so that it is reported and counted among the failures.
        jobs.push_back(job);
    }

    const bool progress = StderrIsTerminal();
    // Guards the four totals, progressWidth and what the workers print to stderr. The jobs
    // themselves need no lock, as the list does not change once the threads start.
    std::mutex lock;
    // Index of the next job to hand out. Each fetch is atomic, so no two threads get the same job,
    // and a slow file holds up only its own thread.
    std::atomic<size_t> next{0};
    size_t finished = 0, failed = 0;
    uint64_t bytesRead = 0, bytesWritten = 0;
    auto started = std::chrono::steady_clock::now();

    int progressWidth = 0;
    auto showProgress = [&]() {
        if (progress) {
            // fprintf's count includes the "\r", one more than the visible text, so blanking this
            // many columns covers the line. The numbers only grow, so a redraw leaves no tail of a
            // longer line behind.
            progressWidth =
                std::fprintf(stderr, "\r%zu/%zu done, %zu failed", finished, jobs.size(), failed);
            std::fflush(stderr);
        }
    };
    // Blanks rather than an escape sequence: not every console knows them.
    auto clearProgress = [&]() {
        // With the width at 0 there is no line on the screen, so a second call prints nothing.
        if (progress && progressWidth > 0) {
            std::fprintf(stderr, "\r%*s\r", progressWidth, "");
            progressWidth = 0;
        }
    };
    auto worker = [&]() {
        // Each thread hands the module its own settings block.
        ThreadSettings settings;
        KrnInitSettings(&settings);
        // Each thread stops at its first index past the end; by then every job has been taken by
        // some thread.
        for (size_t i = next++; i < jobs.size(); i = next++) {
            const BatchJob& job = jobs[i];
            ConvertStats stats;
            std::string why;
            bool ok;
            if (!job.clash.empty()) {
                ok = false;
                // The clash is settled without converting: two threads would otherwise write the
                // same output, and the last to finish would win.
                why = "its output " + job.output + " would also come from " + job.clash;
            } else {
                ok = ConvertFile(filter, &settings, job.input, job.output, format, &stats, &why);
            }
            // Taken only after the conversion, so files convert in parallel and the threads wait
            // for each other just for the counting and printing.
            std::lock_guard<std::mutex> hold(lock);
            ++finished;
            if (ok) {
                bytesRead += stats.bytesRead;
                bytesWritten += stats.bytesWritten;
            } else {
                ++failed;
                // Wipes the progress line first, or the message would be written into the middle
                // of it; showProgress then draws it again below.
                clearProgress();
                ReportFailure(job.input, why);
            }
            showProgress();
        }
    };

    // No more threads than files: -j 8 with 3 inputs uses 3.
    size_t threads = std::min<size_t>(static_cast<size_t>(opt.jobs), jobs.size());
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker as well; with one thread the pool stays
    // empty.
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    // The workers use this function's locals by reference, so they must end before it returns.
    // After the joins the totals can be read without the lock.
    for (std::thread& t : pool) t.join();

    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Removes the last progress line so that the summary does not land on top of it.
    clearProgress();
    std::printf(
        "%zu files: %zu converted, %zu failed; %llu bytes read, %llu bytes written; "
        "%.2f s on %zu thread%s\n",
        jobs.size(), jobs.size() - failed, failed, static_cast<unsigned long long>(bytesRead),
        static_cast<unsigned long long>(bytesWritten), seconds, threads, threads == 1 ? "" : "s");
    std::fflush(stdout);
    return failed == 0 ? kExitOk : kExitFailed;
}

// Checks the arguments before loading the module, so that mistakes in them are reported even when
// the module cannot be loaded. Converts either one file here or many through RunBatch.
int RunConvert(int argc, char** argv) {
    Options opt;
    int exitCode = kExitUsage;
    if (!ParseOptions("convert", argc, argv, true, &opt, &exitCode)) return exitCode;
    // Comes before the argument counts are checked, so "convert --help" works without file names.
    if (opt.help) {
        std::fputs(kConvertHelp, stdout);
        return kExitOk;
    }
    if (opt.haveOutDir) {
        if (opt.positional.empty()) return UsageError("convert", "no input file given");
    } else {
        if (opt.positional.size() != 2) {
            return UsageError("convert", "give IN and OUT, or -o DIR and the inputs");
        }
        // Without -o the format comes from OUT's extension, and --to could contradict it.
        if (!opt.to.empty()) return UsageError("convert", "--to goes with -o DIR");
    }
    // Only the single conversion uses this value; RunBatch works out its own from --to.
    ImageFormat format = ImageFormat::Png;
    if (!opt.haveOutDir) {
        format = FormatFromName(opt.positional[1]);
        if (format == ImageFormat::Unknown) {
            return UsageError("convert", "cannot tell the output format of " + opt.positional[1] +
                                             ": use .xpm, .png or .bmp");
        }
    }

    KrnFilter filter;
    if (!OpenModule(opt, &filter)) return kExitFailed;
    int status;
    if (opt.haveOutDir) {
        status = RunBatch(filter, opt);
    } else {
        ThreadSettings settings;
        KrnInitSettings(&settings);
        ConvertStats stats;
        std::string error;
        status = kExitOk;
        if (!ConvertFile(filter, &settings, opt.positional[0], opt.positional[1], format, &stats,
                         &error)) {
            ReportFailure(opt.positional[0], error);
            status = kExitFailed;
        }
    }
    // RunBatch has joined its threads by now, so none of them can still be inside the module when
    // it is unloaded.
    KrnUnloadFilter(&filter);
    return status;
}

}  // namespace

// Picks the command from the first argument and passes on the rest, without program name and
// command. Help that was asked for goes to stdout with status 0; a missing or unknown command gets
// the help on stderr with status 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kMainHelp, stderr);
        return kExitUsage;
    }
    std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") {
        std::string topic = argc > 2 ? argv[2] : "";
        if (topic == "info") {
            std::fputs(kInfoHelp, stdout);
        } else if (topic == "convert") {
            std::fputs(kConvertHelp, stdout);
        } else if (topic.empty()) {
            std::fputs(kMainHelp, stdout);
        } else {
            std::fprintf(stderr, "xpmtool: no command '%s'\n", topic.c_str());
            return kExitUsage;
        }
        return kExitOk;
    }
    if (command == "info") return RunInfo(argc - 2, argv + 2);
    if (command == "convert") return RunConvert(argc - 2, argv + 2);
    std::fprintf(stderr, "xpmtool: no command '%s'\n\n%s", command.c_str(), kMainHelp);
    return kExitUsage;
}
