// The Instructions part. This program runs itself again under callgrind, one
// child per file, and the child marks the end of each measured phase with a
// callgrind dump, so that every phase gets an output file of its own;
// xpmtool runs under callgrind beside them. The parent reads the output
// files directly: under each `cfn=` line come `calls=N` and the inclusive
// cost of those calls, and the sum over every call site gives a function's
// calls and instructions.
#include "bench/instructions.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/flt_types.h"
#include "bench/io_loop.h"
#include "bench/peer.h"
#include "bench/timing.h"
#include "kernel/kernel.h"
#include "runtime/io.h"
#include "runtime/settings.h"
#include "tests/support/gen.h"
#include "tools/io/host_os.h"

#if !defined(_WIN32) && __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// Decides whether the whole parent side is built. The child functions below compile either way, so
// only the profile reader, the formatting helpers and the body of RunInstructions depend on it.
#define XPM_HAVE_CALLGRIND 1
#else
#define XPM_HAVE_CALLGRIND 0
// Keeps the child compiling without the callgrind header: the argument still counts as used, but
// no dump is written.
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

namespace {

// The phases of one child, in order; each ends with a dump of its name.
const char* const kPhases[] = {"load", "save", "peer-read", "peer-write", "ioread", "iowrite"};

// ------------------------------------------------------------ the child

// The writer's per-pixel call alone: one byte per IoWrite.
__attribute__((noinline)) bool IoWriteLoop(const char* path, uint32_t bytes) {
    // A handle of -1 is the failed open. Nothing has to be closed in that case, so the early
    // return leaks nothing.
    const int32_t h = IoOpen(path, FLT_OPEN_READ_WRITE_CREATE, FLT_OPEN_MODE);
    if (h == -1) return false;
    // Sixteen letters, so that i & 15 picks the next one without a division: byte 17 takes index
    // 1, 'b'. Being static, the table costs nothing to set up on each call.
    static const uint8_t kText[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                      'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
    bool ok = true;
    // A failed write clears ok but does not end the loop, so the number of IoWrite calls stays
    // equal to bytes whatever happens.
    for (uint32_t i = 0; i < bytes; ++i) ok &= IoWrite(h, &kText[i & 15], 1) == 1;
    // IoClose stands first so that the handle is closed even when a write has failed.
    return IoClose(h) == 0 && ok;
}

#if XPM_HAVE_CALLGRIND
// The three palette files of the load part.
struct InstrFile {
    // Index into kGenSet, which gives the file's name, its size and the text to generate.
    GenSetIndex index;
    const char* label;
};
// The order here is the order of the results and of the printed columns.
const InstrFile kFiles[] = {
    {kGen256x2, "256c 2cpp"},
    {kGen64x1, "64c 1cpp"},
    {kGen16, "16c 512"},
};
constexpr int kFileCount = sizeof kFiles / sizeof kFiles[0];

// ------------------------------------------------------------ callgrind files

struct Called {
    uint64_t calls = 0;
    uint64_t inclusive = 0;
};

// What one callgrind output file says. A default Profile, with read false and no functions, stands
// for a file that could not be opened.
struct Profile {
    bool read = false;
    std::string trigger;  // the dump's reason, e.g. "Client Request: load"
    // The whole cost of the dump, used for the loop phases, where no single function is looked up.
    uint64_t total = 0;
    std::map<std::string, Called> functions;  // by name, summed over call sites

    // A function that was never called gives zero calls and zero cost. PerByte and PerCall turn
    // those zeros into NaN, so a misspelt or inlined name shows up as "-" and not as a free call.
    Called Of(const std::string& name) const {
        auto it = functions.find(name);
        return it == functions.end() ? Called() : it->second;
    }
};

// A name, defined as "(id) name" at its first use and "(id)" after that.
std::string FunctionName(const std::string& value, std::map<std::string, std::string>* names) {
    if (value.empty() || value[0] != '(') return value;
    // The first ')' ends the id. A name with parentheses of its own, such as "(anonymous
    // namespace)::MemoryRead(...)", therefore stays whole behind its id.
    const size_t close = value.find(')');
    if (close == std::string::npos) return value;
    const std::string id = value.substr(0, close + 1);
    // Text after the id makes this a definition. In "(12) fltLoad" close is 3, so the id is "(12)"
    // and the name starts at 5, past the blank. A bare "(12)" falls through to the lookup.
    if (close + 1 < value.size()) {
        (*names)[id] = value.substr(close + 2);
        return (*names)[id];
    }
    auto it = names->find(id);
    // An id with no definition so far is returned as it stands, which keeps its costs apart from
    // those of named functions.
    return it == names->end() ? id : it->second;
}

// Reads one file in a single pass. The name table starts empty for each file, so ids from one dump
// are never resolved with the names of another.
Profile ReadProfile(const std::string& path) {
    Profile p;
    std::ifstream in(path);
    if (!in) return p;
    p.read = true;
    std::map<std::string, std::string> names;
    std::string line, callee;
    uint64_t pendingCalls = 0;
    bool costOfCall = false;
    while (std::getline(in, line)) {
        // The line after calls= is taken here, before any prefix is tested, because it holds bare
        // numbers that belong to the call just announced.
        if (costOfCall) {
            // "<position> <inclusive Ir>"
            std::istringstream fields(line);
            // Read as text because callgrind may write positions in relative form, such as "+3" or
            // "*", which would fail as a number and lose the cost behind it.
            std::string position;
            uint64_t cost = 0;
            fields >> position >> cost;
            // Creates the entry at the first call site and adds to it at later ones: 3 calls for
            // 90 instructions and 2 calls for 50 end as 5 calls and 140 instructions.
            Called& c = p.functions[callee];
            c.calls += pendingCalls;
            c.inclusive += cost;
            costOfCall = false;
            continue;
        }
        if (line.compare(0, 4, "cfn=") == 0) {
            callee = FunctionName(line.substr(4), &names);
        } else if (line.compare(0, 3, "fn=") == 0) {
            // Called only for its effect on the table. A function may get its name on an fn= line
            // and appear later as a bare id on a cfn= line.
            FunctionName(line.substr(3), &names);
        } else if (line.compare(0, 6, "calls=") == 0) {
            pendingCalls = std::strtoull(line.c_str() + 6, nullptr, 10);
            costOfCall = true;
        } else if (line.compare(0, 8, "summary:") == 0 || line.compare(0, 7, "totals:") == 0) {
            // strtoull skips the blank after the colon and stops after the first number. If a file
            // has both lines, the later one stands.
            p.total = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        } else if (line.compare(0, 15, "desc: Trigger: ") == 0) {
            p.trigger = line.substr(15);
        }
    }
    return p;
}

// ------------------------------------------------------------ the parent

struct FileResult {
    // The divisors of the per-byte figures. Each writer is measured against the size of its own
    // output, since two writers need not produce the same number of bytes.
    uint64_t inBytes = 0, outBytes = 0, peerOutBytes = 0;
    // NaN means not measured. It carries through every later difference and ratio, prints as "-"
    // and fails a target, so a failed run cannot pass for a good figure.
    double load = NAN, save = NAN, peerRead = NAN, peerWrite = NAN;
    double readHook = NAN, writeHook = NAN;
    double ioReadLoop = NAN, ioReadHook = NAN, ioWriteLoop = NAN, ioWriteHook = NAN;
    double toolLoad = NAN, toolSave = NAN, toolReadHook = NAN, toolWriteHook = NAN;
    uint64_t readCalls = 0, toolReadCalls = 0;
    double readPerCall = NAN, writePerCall = NAN, toolReadPerCall = NAN, toolWritePerCall = NAN;
};

// Zero calls give NaN, which avoids a division by zero and marks the hook as not seen.
double PerCall(uint64_t instructions, uint64_t calls) {
    return calls == 0 ? NAN : static_cast<double>(instructions) / calls;
}

// Makes one shell word of any path. A single quote closes the quoting, is added escaped and opens
// it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Zero instructions count as not measured, as Of returns zero for a function it does not find.
// Otherwise 3000 instructions over 1000 bytes give 3.0.
double PerByte(uint64_t instructions, uint64_t bytes) {
    return bytes == 0 || instructions == 0 ? NAN : static_cast<double>(instructions) / bytes;
}

std::string Fmt1(double v) {
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}
std::string Fmt2(double v) {
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Goes through the shell, which the redirections in the commands need. Any status but zero is a
// failure.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
#endif  // XPM_HAVE_CALLGRIND

}  // namespace

// Looks at the first argument alone. A child command line with the wrong number of arguments is
// still taken for one, and InstructionsChild then refuses it with status 2.
bool IsInstructionsChild(int argc, char** argv) {
    return argc >= 2 && std::strcmp(argv[1], "--instructions-child") == 0;
}

// argv: --instructions-child MODULE FILE WIDTH HEIGHT OUT-PREFIX
int InstructionsChild(int argc, char** argv) {
    // Seven counts the program's name, the flag and the five values. Status 2 means a malformed
    // command line, 1 a failed step and 0 success.
    if (argc != 7) return 2;
    const char* file = argv[3];
    const uint32_t width = static_cast<uint32_t>(std::atoi(argv[4]));
    const int32_t height = std::atoi(argv[5]);
    const std::string prefix = argv[6];
    KrnFilter filter;
    char error[512] = {0};
    if (!KrnLoadFilter(argv[2], &filter, error, sizeof error)) {
        std::fprintf(stderr, "xpmbench: cannot load the module %s: %s\n", argv[2], error);
        return 1;
    }
    ThreadSettings settings;
    KrnInitSettings(&settings);  // the kernel's default hooks
    BitmapRecord* bitmap = KrnBitmapCreate(width, height, 8, 1);
    bool ok = bitmap != nullptr;
    // A dump also resets the counters, so work between two marks counts toward the later one. This
    // mark keeps the loading of the module and the creation of the bitmap out of the load phase.
    CALLGRIND_DUMP_STATS_AT("setup");

    LoadRequest load;
    KrnBuildLoadRequest(&load, file, bitmap, &settings);
    ok = ok && filter.load(&load) == FLT_SUCCESS;
    // Every mark is reached even after a failed step. An early return here would drop dumps that
    // the parent expects under fixed numbers.
    CALLGRIND_DUMP_STATS_AT(kPhases[0]);

    const std::string saved = prefix + ".ours.xpm";
    SaveRequest save;
    KrnBuildSaveRequest(&save, saved.c_str(), bitmap, &settings);
    // Saves the bitmap that the load has just filled, so the two phases cannot change places.
    // After a failed load the save is skipped.
    ok = ok && filter.save(&save) == FLT_SUCCESS;
    CALLGRIND_DUMP_STATS_AT(kPhases[1]);

    PeerImage* image = PeerRead(file);
    CALLGRIND_DUMP_STATS_AT(kPhases[2]);
    const std::string peerSaved = prefix + ".libxpm.xpm";
    // The suffixes of the saved files must match those that RunInstructions removes beforehand and
    // measures afterwards.
    ok = ok && image && PeerWrite(peerSaved.c_str(), image);
    CALLGRIND_DUMP_STATS_AT(kPhases[3]);
    PeerFree(image);

    // The module's Io* in this program, taken over with the default hooks.
    SyncThreadSettings(&settings);
    uint32_t bytes = 0;
    // The call stands left of && so that it runs even after an earlier failure. Its byte count
    // sets the length of the write loop.
    ok = IoReadLoop(file, &bytes) && ok;
    CALLGRIND_DUMP_STATS_AT(kPhases[4]);
    ok = IoWriteLoop((prefix + ".iowrite").c_str(), bytes) && ok;
    CALLGRIND_DUMP_STATS_AT(kPhases[5]);

    // Comes after the last mark, so the clean-up is charged to no phase.
    if (bitmap) KrnBitmapDestroy(bitmap);
    KrnUnloadFilter(&filter);
    return ok ? 0 : 1;
}

// Generates the files, runs all children, then reads their profiles and prints the tables. The
// early returns leave floor untouched. It is filled only once the runs have been read.
bool RunInstructions(const InstructionsSetup& setup, ReadFloor* floor) {
    std::printf("\nInstructions: callgrind, instructions per byte of XPM text read or written\n");
#if !XPM_HAVE_CALLGRIND
    (void)setup;
    (void)floor;
    std::printf("  n/a: callgrind runs the Linux build only\n");
    return true;
#else
    // The version call only tests whether valgrind can be started, hence the discarded output.
    if (!PeerAvailable() || !Run("valgrind --version >/dev/null 2>&1")) {
        std::printf("  n/a: needs valgrind and libXpm\n");
        return false;
    }
    const std::string dir = setup.dataDir + "/instructions";
    std::string error;
    if (!MakeDirectories(dir, &error)) {
        std::printf("  cannot create %s\n", dir.c_str());
        return false;
    }
    // What is printed so far goes out before the progress and the children.
    std::fflush(stdout);
    // Progress goes to stderr, so it does not mix with a report redirected from stdout.
    std::fprintf(stderr, "instructions: 3 files under callgrind, ours, libXpm and xpmtool\n");
    const std::string valgrind = "valgrind -q --tool=callgrind ";
    std::vector<std::string> commands;
    std::vector<std::string> paths(kFileCount);
    // Adds exactly two commands per file, the child at 2 * i and xpmtool at 2 * i + 1. The loop
    // that reads the results finds each status by that rule.
    for (int i = 0; i < kFileCount; ++i) {
        const GenSpec& spec = kGenSet[kFiles[i].index];
        const std::string stem = dir + "/" + spec.name;
        paths[i] = stem + ".xpm";
        if (!WriteWholeFile(paths[i], GenerateXpm(spec))) {
            std::printf("  cannot write %s\n", paths[i].c_str());
            return false;
        }
        // Outputs of an earlier run would otherwise still be there to be measured if this run
        // wrote none.
        for (const char* suffix : {".ours.xpm", ".libxpm.xpm", ".tool.xpm"})
            RemoveFile(stem + suffix);
        // The stem is passed as the child's OUT-PREFIX, and it also names the callgrind output, to
        // which each dump adds its own number.
        commands.push_back(valgrind + "--callgrind-out-file=" + Quote(stem + ".cg") + " " +
                           Quote(setup.benchPath) + " --instructions-child " +
                           Quote(setup.modulePath) + " " + Quote(paths[i]) + " " +
                           std::to_string(spec.width) + " " + std::to_string(spec.height) + " " +
                           Quote(stem) + " >" + Quote(stem + ".log") + " 2>&1");
        // xpmtool requests no dumps by mark here, so its profile is read from the plain .tool.cg
        // name, with load and save in one file.
        commands.push_back(valgrind + "--callgrind-out-file=" + Quote(stem + ".tool.cg") + " " +
                           Quote(setup.toolPath) + " convert --module " + Quote(setup.modulePath) +
                           " " + Quote(paths[i]) + " " + Quote(stem + ".tool.xpm") + " >" +
                           Quote(stem + ".tool.log") + " 2>&1");
    }
    // All at once: each is one thread of callgrind.
    std::vector<int> status(commands.size(), 0);
    {
        // Six processes run side by side. Instruction counts, unlike times, do not suffer from the
        // shared load.
        std::vector<std::thread> runs;
        // c is captured by value because the loop moves on while the threads run. Each thread
        // writes one status element of its own, so no lock is needed.
        for (size_t c = 0; c < commands.size(); ++c)
            runs.emplace_back([&, c] { status[c] = Run(commands[c]) ? 0 : 1; });
        // All threads must be joined before status is read, and before runs is destroyed, since
        // destroying a joinable thread ends the program.
        for (std::thread& t : runs) t.join();
    }

    bool ok = true;
    std::vector<FileResult> results(kFileCount);
    for (int i = 0; i < kFileCount; ++i) {
        const std::string stem = dir + "/" + kGenSet[kFiles[i].index].name;
        FileResult& r = results[i];
        // A failed file is skipped with its results still NaN, so its column stays in place and
        // the other files are reported.
        if (status[2 * i] != 0 || status[2 * i + 1] != 0) {
            std::printf("  a callgrind run failed for %s: see %s.log and %s.tool.log\n",
                        paths[i].c_str(), stem.c_str(), stem.c_str());
            ok = false;
            continue;
        }
        r.inBytes = static_cast<uint64_t>(FileSize(paths[i]));
        r.outBytes = static_cast<uint64_t>(FileSize(stem + ".ours.xpm"));
        r.peerOutBytes = static_cast<uint64_t>(FileSize(stem + ".libxpm.xpm"));
        // Dump 1 is the set-up; the phases follow in order.
        std::map<std::string, Profile> phase;
        // The set-up took number 1, so load is read from .cg.2 and iowrite, the sixth phase, from
        // .cg.7.
        for (size_t k = 0; k < sizeof kPhases / sizeof kPhases[0]; ++k) {
            Profile p = ReadProfile(stem + ".cg." + std::to_string(k + 2));
            // The trigger text must name the phase. A mark added or removed in the child shifts
            // the numbers and is caught here instead of being booked to the wrong phase.
            if (!p.read || p.trigger.find(kPhases[k]) == std::string::npos) {
                std::printf("  callgrind dump of phase %s missing for %s\n", kPhases[k],
                            paths[i].c_str());
                ok = false;
            }
            // Stored even when the dump is missing: the empty profile makes the figures taken from
            // it NaN.
            phase[kPhases[k]] = p;
        }
        const Called read = phase["load"].Of("krnDefaultRead");
        r.readCalls = read.calls;
        // Inclusive, so it contains the read hook's cost. The module's own share is had later by
        // subtracting readHook.
        r.load = PerByte(phase["load"].Of("fltLoad").inclusive, r.inBytes);
        r.readHook = PerByte(read.inclusive, r.inBytes);
        r.readPerCall = PerCall(read.inclusive, read.calls);
        r.save = PerByte(phase["save"].Of("fltSave").inclusive, r.outBytes);
        const Called write = phase["save"].Of("krnDefaultWrite");
        r.writeHook = PerByte(write.inclusive, r.outBytes);
        r.writePerCall = PerCall(write.inclusive, write.calls);
        r.peerRead = PerByte(phase["peer-read"].Of("XpmReadFileToXpmImage").inclusive, r.inBytes);
        r.peerWrite =
            PerByte(phase["peer-write"].Of("XpmWriteFileFromXpmImage").inclusive, r.peerOutBytes);
        // Takes the total of the phase, not one function's cost. The write loop is divided by
        // inBytes too, because it writes as many bytes as the read loop counted.
        r.ioReadLoop = PerByte(phase["ioread"].total, r.inBytes);
        r.ioReadHook = PerByte(phase["ioread"].Of("krnDefaultRead").inclusive, r.inBytes);
        r.ioWriteLoop = PerByte(phase["iowrite"].total, r.inBytes);
        r.ioWriteHook = PerByte(phase["iowrite"].Of("krnDefaultWrite").inclusive, r.inBytes);

        const Profile tool = ReadProfile(stem + ".tool.cg");
        const uint64_t toolOut = static_cast<uint64_t>(FileSize(stem + ".tool.xpm"));
        // The tool loads through KrnLoadFile, which reads the file once
        // through the tool's hook and hands the module the bytes through
        // its own in-memory hook: that is the hook of every byte.
        Called toolRead =
            tool.Of("(anonymous namespace)::MemoryRead(int, void*, unsigned int, unsigned int)");
        // With no MemoryRead calls in the profile, the figures are taken from InputRead.
        if (toolRead.calls == 0) toolRead = tool.Of("InputRead");
        r.toolReadCalls = toolRead.calls;
        r.toolLoad = PerByte(tool.Of("fltLoad").inclusive, r.inBytes);
        r.toolSave = PerByte(tool.Of("fltSave").inclusive, toolOut);
        r.toolReadHook = PerByte(toolRead.inclusive, r.inBytes);
        r.toolReadPerCall = PerCall(toolRead.inclusive, toolRead.calls);
        const Called toolWrite = tool.Of("OutputWrite");
        r.toolWriteHook = PerByte(toolWrite.inclusive, toolOut);
        r.toolWritePerCall = PerCall(toolWrite.inclusive, toolWrite.calls);
        if (!tool.read) ok = false;
        // One byte per IoRead: about as many calls as bytes (the loader
        // stops at the closing brace), in both hosts.
        if (r.readCalls + 16 < r.inBytes || r.toolReadCalls + 16 < r.inBytes) {
            // The margin of 16 is added to the calls, not taken from the bytes, so the unsigned
            // numbers cannot wrap. A file of 10000 bytes needs at least 9984 calls.
            std::printf("  fewer read calls than bytes for %s\n", paths[i].c_str());
            ok = false;
        }
    }

    // Leaves out files without a figure, as NaN has no place in an ordering. One failed file thus
    // does not spoil the floor.
    auto median = [&](auto value) {
        std::vector<double> v;
        for (const FileResult& r : results)
            if (!std::isnan(value(r))) v.push_back(value(r));
        return Median(v);
    };
    // The difference is taken per file, before the median: a loop of 30 instructions a byte with
    // 18 in the hook gives 12 for IoRead. If either part is NaN, the file drops out.
    floor->ioRead = median([](const FileResult& r) { return r.ioReadLoop - r.ioReadHook; });
    floor->hookCall = median([](const FileResult& r) { return r.readPerCall; });
    floor->peerRead = median([](const FileResult& r) { return r.peerRead; });

    std::printf("  files: the load part's palette files; one run each\n");
    std::printf("  %-50s", "");
    for (const InstrFile& f : kFiles) std::printf(" %10s", f.label);
    std::printf("\n");
    // Takes a pointer to a member, so one lambda can print any field of FileResult across the
    // files.
    auto line = [&](const char* label, double FileResult::*field, bool ratio = false) {
        std::printf("  %-50s", label);
        for (const FileResult& r : results)
            std::printf(" %10s", (ratio ? Fmt2(r.*field) : Fmt1(r.*field)).c_str());
        std::printf("\n");
    };
    auto ratioLine = [&](const char* label, double FileResult::*ours, double FileResult::*peer) {
        std::printf("  %-50s", label);
        for (const FileResult& r : results) std::printf(" %10s", Fmt2(r.*ours / r.*peer).c_str());
        std::printf("\n");
    };
    // Both fields must be per byte of the same file size, or the subtraction means nothing.
    auto difference = [&](const char* label, double FileResult::*whole, double FileResult::*part) {
        std::printf("  %-50s", label);
        for (const FileResult& r : results) std::printf(" %10s", Fmt1(r.*whole - r.*part).c_str());
        std::printf("\n");
    };
    line("fltLoad, kernel's default hooks", &FileResult::load);
    line("  of which krnDefaultRead", &FileResult::readHook);
    difference("  the module's own (fltLoad less the hook)", &FileResult::load,
               &FileResult::readHook);
    line("libXpm XpmReadFileToXpmImage", &FileResult::peerRead);
    ratioLine("load: ours / libXpm", &FileResult::load, &FileResult::peerRead);
    line("fltSave, kernel's default hooks", &FileResult::save);
    line("  of which krnDefaultWrite", &FileResult::writeHook);
    difference("  the module's own (fltSave less the hook)", &FileResult::save,
               &FileResult::writeHook);
    line("libXpm XpmWriteFileFromXpmImage", &FileResult::peerWrite);
    ratioLine("save: ours / libXpm", &FileResult::save, &FileResult::peerWrite);
    line("IoRead loop, one byte a call, default hooks", &FileResult::ioReadLoop);
    difference("  IoRead itself (loop less krnDefaultRead)", &FileResult::ioReadLoop,
               &FileResult::ioReadHook);
    line("IoWrite loop, one byte a call, default hooks", &FileResult::ioWriteLoop);
    difference("  IoWrite itself (loop less krnDefaultWrite)", &FileResult::ioWriteLoop,
               &FileResult::ioWriteHook);
    line("xpmtool convert to xpm: fltLoad, tool's hooks", &FileResult::toolLoad);
    line("  of which the read hook (KrnLoadFile's in memory)", &FileResult::toolReadHook);
    line("xpmtool convert to xpm: fltSave, tool's hooks", &FileResult::toolSave);
    line("  of which the tool's write hook", &FileResult::toolWriteHook);
    std::printf("  instructions per hook call:\n");
    line("  krnDefaultRead, in fltLoad", &FileResult::readPerCall);
    line("  krnDefaultWrite, in fltSave", &FileResult::writePerCall);
    line("  the read hook in fltLoad (KrnLoadFile's)", &FileResult::toolReadPerCall);
    line("  the tool's write hook, in fltSave", &FileResult::toolWritePerCall);

    std::printf("\nInstruction targets\n");
    // The value is computed per file and every file must meet the limit, so a good file cannot
    // make up for a bad one. A missed target is only printed and does not change the return value.
    auto target = [&](const char* label, double limit, auto value) {
        bool met = true;
        std::string detail;
        for (const FileResult& r : results) {
            const double v = value(r);
            // The limit itself still passes. With load at 40, its hook at 25 and libXpm at 36, the
            // ratio is 15 / 36, about 0.42, which meets 0.5.
            met = met && !std::isnan(v) && v <= limit;
            detail += " " + Fmt2(v);
        }
        std::printf("  %s %s:%s\n", met ? "met    " : "MISSED ", label, detail.c_str());
    };
    // The module's own share: a real host brings its own hooks, so the
    // stand-in kernel's are measured above but held to nothing.
    target("load: the module's own <= 0.5x libXpm's read, each palette file", 0.5,
           [](const FileResult& r) { return (r.load - r.readHook) / r.peerRead; });
    target("save: the module's own <= 0.5x libXpm's write, each palette file", 0.5,
           [](const FileResult& r) { return (r.save - r.writeHook) / r.peerWrite; });
    if (!ok) std::printf("  MISSED some measurements failed (see above)\n");
    // Tells whether all measurements were made, not whether the targets were met.
    return ok;
#endif
}
