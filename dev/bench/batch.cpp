/*
 * Fills a folder with icon-sized XPM files and runs whole batches over it: a converter as a child
 * process, GraphicsMagick through xargs, and a bare create, write and rename loop without any
 * conversion. PrepareBatch comes first and fills the BatchSet that the other calls read. Its names
 * are relative, so the children start in the set's folder and each run writes into a subfolder of
 * it. The child runs report an exit code and CPU time; no wall time is taken here.
 * SameBatchOutputs compares two of those subfolders afterwards.
 */
#include "bench/batch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "bench/timing.h"
#include "tests/support/gen.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Pads to four digits, so 7 gives 0007.xpm and names up to 9999 sort in index order. The 16 bytes
// leave room for eleven digits, the extension and the NUL.
std::string InputName(size_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04zu.xpm", i);
    return name;
}

// One output as a safe writer makes it: a new temporary beside the target,
// the bytes, the close, the rename over the target.
bool CreateAndRename(const std::string& temporary, const std::string& target, const char* bytes,
                     size_t size) {
#if defined(_WIN32)
    // CREATE_NEW fails when the temporary already exists, as O_EXCL does in the other branch, so a
    // leftover is reported and not overwritten.
    HANDLE h = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
    // CloseHandle stands first in the condition so that the handle is closed after a failed write
    // too.
    ok = CloseHandle(h) && ok;
    return ok && MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop goes on from done. A size of 0 skips it
    // and leaves an empty file.
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The close comes before the test of ok, so the descriptor is released after a failed write,
    // and an error reported only at close still prevents the rename.
    ok = close(fd) == 0 && ok;
    return ok && rename(temporary.c_str(), target.c_str()) == 0;
#endif
}

// Replaces what out held. False when the file cannot be opened; an empty file gives an empty
// string and true.
bool ReadAll(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

// Wipes folder and resets the set's names and byte count, so one BatchSet can be prepared again;
// the folder must hold nothing worth keeping.
bool PrepareBatch(const std::string& folder, size_t atLeast, BatchSet* set) {
    // Afresh each time: the last run's outputs go too, and no copy has to
    // replace a file (which mingw's copy_file refuses under Wine).
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    set->folder = folder;
    set->names.clear();
    set->bytes = 0;

    std::vector<fs::path> icons;
    for (const auto& entry : fs::directory_iterator(IconFolder(), error))
        if (entry.path().extension() == ".xpm") icons.push_back(entry.path());
    // Directory order is unspecified; sorting gives each numbered input the same icon on every
    // run.
    std::sort(icons.begin(), icons.end());

    if (icons.size() >= 100) {
        // Rounds up to whole copies, so each icon occurs equally often: with 316 icons and atLeast
        // 1000 this is 1315 / 316 = 4 copies, 1264 inputs.
        const size_t copies = (atLeast + icons.size() - 1) / icons.size();
        for (size_t c = 0; c < copies; ++c) {
            for (const fs::path& icon : icons) {
                const std::string name = InputName(set->names.size());
                fs::copy_file(icon, fs::path(folder) / name, error);
                if (error) return false;
                set->bytes += fs::file_size(icon, error);
                set->names.push_back(name);
            }
        }
        set->source =
            "fvwm-icons, " + std::to_string(copies) + " copies of " + std::to_string(icons.size());
        return true;
    }

    // Without the icon set: icons of the usual shapes.
    static const GenSpec kShapes[] = {
        {"icon16", 16, 16, 16, 1, 0},
        {"icon32", 32, 32, 48, 1, 0},
        {"icon48", 48, 48, 180, 2, 0},
        {"icon24", 24, 24, 0, 2, 3},
    };
    for (size_t i = 0; i < atLeast; ++i) {
        const std::string text = GenerateXpm(kShapes[i % 4]);
        const std::string name = InputName(i);
        if (!WriteWholeFile((fs::path(folder) / name).string(), text)) return false;
        set->bytes += text.size();
        set->names.push_back(name);
    }
    set->source = "generated icons, 16x16 to 48x48";
    return true;
}

BatchRun RunBatchTool(const std::string& tool, const BatchSet& set, int jobs,
                      const std::string& outFolder) {
    BatchRun run;
    const std::string jobsText = std::to_string(jobs);
#if defined(_WIN32)
    std::string command = "\"" + tool + "\" convert -j " + jobsText + " --to xpm -o " + outFolder;
    for (const std::string& name : set.names) command += " " + name;
    // The NUL handle must be inheritable, and CreateProcessA must be told to pass handles on, or
    // the child could not use it as its output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = null;
    startup.hStdError = null;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes a writable, NUL-terminated command line, hence the copy.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        set.folder.c_str(), &startup, &process);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) return run;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = static_cast<int>(code);
    // Wine's GetProcessTimes of another process gives the caller's own
    // times, so the child's are not known here.
    run.cpuSeconds = std::nan("");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
#else
    std::vector<std::string> args = {tool,   "convert", "-j", jobsText,
                                     "--to", "xpm",     "-o", outFolder};
    args.insert(args.end(), set.names.begin(), set.names.end());
    // The pointers lead into the strings of args, which must stay unchanged until execv. Building
    // them before the fork leaves the child nothing but system calls to make.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        // The change of folder comes first because the input names are relative; a relative tool
        // path would then be looked up from that folder as well.
        if (chdir(set.folder.c_str()) == 0) execv(tool.c_str(), argv.data());
        // _exit skips the parent's exit handlers and does not flush its copied stdio buffers a
        // second time. A tool that cannot be started therefore shows as exit code 127 here.
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 also returns the resource use of this one child, so earlier children do not count.
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec * 1e-6;
#endif
    return run;
}

bool GmAvailable() {
#if defined(_WIN32)
    return false;
#else
    return std::system("command -v gm >/dev/null 2>&1") == 0;
#endif
}

BatchRun RunGmBatch(const BatchSet& set, const std::string& outFolder) {
    BatchRun run;
#if !defined(_WIN32)
    // The list is written once and reused by later runs; PrepareBatch removes it with the folder,
    // so it matches the current names.
    const std::string list = (fs::path(set.folder) / "gm-names.txt").string();
    if (!fs::exists(list)) {
        std::ofstream names(list);
        for (const std::string& name : set.names) names << name << '\n';
        if (!names) return run;
    }
    std::error_code error;
    fs::create_directories(fs::path(set.folder) / outFolder, error);
    // Rounds up so that xargs starts no more than eight processes: 1001 names give 126 each, where
    // 125 would leave one name for a ninth.
    const size_t perProcess = (set.names.size() + 7) / 8;
    // One thread a gm, as -j 8 has eight workers: its OpenMP would add more.
    const std::string command = "cd '" + set.folder + "' && OMP_NUM_THREADS=1 xargs -P 8 -n " +
                                std::to_string(perProcess) +
                                " gm mogrify -format xpm -output-directory '" + outFolder +
                                "' <gm-names.txt >/dev/null 2>&1";
    // RUSAGE_CHILDREN adds up all children waited for so far, so the batch is the difference of
    // two readings. No other child may be reaped in between.
    struct rusage before = {}, after = {};
    getrusage(RUSAGE_CHILDREN, &before);
    const int status = std::system(command.c_str());
    getrusage(RUSAGE_CHILDREN, &after);
    // xargs says 123 when a gm refused a file, 126 or 127 when none ran.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    run.exitCode = code == 123 ? 0 : code;
    auto seconds = [](const struct rusage& u) {
        return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec +
               u.ru_stime.tv_usec * 1e-6;
    };
    run.cpuSeconds = seconds(after) - seconds(before);
#else
    (void)set;
    (void)outFolder;
#endif
    return run;
}

bool RunCreateRenameFloor(const BatchSet& set, const std::vector<uint64_t>& sizes, int threads,
                          const std::string& outFolder) {
    const std::string folder = set.folder + "/" + outFolder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return false;
    // One buffer of the largest size serves all threads; each file takes its first sizes[i] bytes,
    // so no time goes into making contents.
    const uint64_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    const std::string bytes(static_cast<size_t>(largest), 'x');
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // The atomic counter gives each index to one thread, so no two threads share a target
            // or temporary name. After a failure the others finish their current file and stop.
            for (size_t i = next++; i < set.names.size() && i < sizes.size() && ok; i = next++) {
                const std::string target = folder + "/" + set.names[i];
                const std::string temporary = folder + "/." + set.names[i] + ".part";
                if (!CreateAndRename(temporary, target, bytes.data(),
                                     static_cast<size_t>(sizes[i])))
                    ok = false;
            }
        });
    for (std::thread& w : workers) w.join();
    return ok;
}

// Stops at the first difference. An output missing on either side counts as different; a set
// without names compares equal.
bool SameBatchOutputs(const BatchSet& set, const std::string& a, const std::string& b) {
    std::string x, y;
    for (const std::string& name : set.names) {
        if (!ReadAll(fs::path(set.folder) / a / name, &x) ||
            !ReadAll(fs::path(set.folder) / b / name, &y) || x != y)
            return false;
    }
    return true;
}
