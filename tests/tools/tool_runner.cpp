/*
 * Runs a program as a child process with its output sent to files, waits for it and returns its
 * exit status and text; the rest supplies scratch folders, files and decoded pictures to tests. A
 * test first makes a scratch folder, whose io subfolder is meant for the child's output, and
 * removes the folder at the end. Listing a folder's tree leaves io out, so only files made by the
 * test or the program appear. Counters shared by the whole process keep the names of folders and
 * output files distinct, also between threads.
 */
#include "tests/tools/tool_runner.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "stb/stb_image.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string SlurpRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Slurp(const std::string& path) {
    std::string text = SlurpRaw(path);
    // Text-mode output on Windows ends lines with CR LF.
    std::string plain;
    // Drops a CR only when LF follows, so a lone CR stays. The check on the length keeps a CR at
    // the very end from reading past the text.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    return plain;
}

#if defined(_WIN32)
std::wstring Wide(const std::string& utf8) {
    // The length of -1 makes the count include the terminating zero: two ASCII letters give 3, and
    // the resize below cuts the string back to 2. A failed conversion gives 0, is raised to 1 and
    // ends as an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    w.resize(w.size() - 1);
    return w;
}

// Quoting by the rules the C runtime uses to split a command line.
std::string Quote(const std::string& arg) {
    // An empty argument needs quotes, or it would vanish from the command line. Backslashes alone
    // need none, because they are special only in front of a quote.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            // Held back until the next character shows whether they have to be doubled.
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two stand for the backslash and the third
        // escapes the quote. Before any other character the backslashes stay as they were.
        if (c == '"')
            q.append(backslashes * 2 + 1, '\\');
        else
            q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    // Backslashes at the end come before the closing quote and are doubled, or the last one would
    // escape it.
    q.append(backslashes * 2, '\\');
    return q + "\"";
}
#endif

}  // namespace

// Blocks until the child ends, with no time limit. The scratch folder must exist; an empty
// stdinPath leaves the child the parent's standard input. If no process can be started, the status
// keeps the value ToolRun begins with.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& scratchDir, long fileSizeLimit,
                   const std::string& stdinPath) {
    ToolRun run;
    // Fresh names for every run: under Wine the child's copies of the
    // handles may outlive its exit for a moment.
    static std::atomic<unsigned> serial{0};
    std::string stem = scratchDir + "/child-" + std::to_string(serial++);
    std::string outPath = stem + ".out";
    std::string errPath = stem + ".err";
#if defined(_WIN32)
    (void)fileSizeLimit;
    // TRUE makes the handles inheritable; without it the child could not use them as its output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // Lets the parent read and delete the files while another process still holds them open.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = stdinPath.empty()
                    ? GetStdHandle(STD_INPUT_HANDLE)
                    : CreateFileW(Wide(stdinPath).c_str(), GENERIC_READ, share, &inherit,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string line = Quote(program);
    for (const std::string& a : args) line += " " + Quote(a);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION proc = {};
    std::wstring wide = Wide(line);
    // CreateProcessW may write into its command line, so it gets a writable buffer with its own
    // terminating zero.
    std::vector<wchar_t> buffer(wide.begin(), wide.end());
    buffer.push_back(0);
    if (CreateProcessW(Wide(program).c_str(), buffer.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &start, &proc)) {
        WaitForSingleObject(proc.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(proc.hProcess, &code);
        run.status = static_cast<int>(code);
        CloseHandle(proc.hThread);
        CloseHandle(proc.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    // The parent's own standard input is not ours to close; only a file opened above is.
    if (!stdinPath.empty()) CloseHandle(in);
#else
    // Built before the fork, because allocating memory in the child of a threaded process is not
    // safe. The pointers refer to the caller's strings, which outlive the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 means that the redirection failed and 127, below, that the program could not be
        // started, as a shell reports them.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!stdinPath.empty()) {
            int in = open(stdinPath.c_str(), O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0) _exit(126);
        }
        // A negative limit means none. The limit covers each file the child writes, its redirected
        // output included, and setting the hard limit too keeps it from being raised again by an
        // ordinary user's process.
        if (fileSizeLimit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit),
                                   static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        // Returns only on failure, so the exit after it never follows a successful start.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal gets 128 plus its number, so signal 9 gives 137 and cannot be
        // taken for success.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
#endif
    // Keeps the bytes as written, for programs that print binary data; out and err have their line
    // endings evened out.
    run.rawOut = SlurpRaw(outPath);
    run.out = Slurp(outPath);
    run.err = Slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return run;
}

std::filesystem::path MakeScratchFolder(const std::string& prefix) {
    static std::atomic<int> serial{0};
#if defined(_WIN32)
    unsigned pid = GetCurrentProcessId();
#else
    unsigned pid = static_cast<unsigned>(getpid());
#endif
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        (prefix + "-" + std::to_string(pid) + "-" + std::to_string(serial++));
    // A process number can come round again, so a folder left by an earlier run may have this
    // name.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "io");
    return folder;
}

void RemoveScratchFolder(const std::filesystem::path& folder) {
    // Errors are collected here and ignored, so a failed cleanup does not throw and fail a test
    // that passed.
    std::error_code ec;
#if defined(_WIN32)
    // Under Wine the desktop process that a child's first window class
    // starts inherits the child's output files and holds them while it
    // runs: their deletion stays pending, and the C++ runtime's remove_all
    // tries them again for as long. Each name is removed once, and what
    // stays pending is left for the prefix.
    std::vector<std::filesystem::path> names;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.push_back(it->path());
    // The walk lists a folder before its contents; going backwards empties each folder before it
    // is removed.
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        std::filesystem::remove(*name, ec);
    std::filesystem::remove(folder, ec);
#else
    std::filesystem::remove_all(folder, ec);
#endif
}

// Lists files and folders, relative to root and with forward slashes, so that expected names read
// the same on each platform.
std::set<std::string> ListTree(const std::filesystem::path& root) {
    std::set<std::string> names;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        std::string rel = std::filesystem::relative(it->path(), root).generic_string();
        // Matches only the io directly under root; a folder such as out/io is listed.
        if (rel == "io") {
            it.disable_recursion_pending();  // the child's stdout and stderr
            continue;
        }
        names.insert(rel);
    }
    return names;
}

std::string HostPath(const std::string& unixPath) {
#if defined(_WIN32)
    // Wine maps drive Z: to the root of the Unix file system.
    return "Z:" + unixPath;
#else
    return unixPath;
#endif
}

std::string Sample(const std::string& name) {
    return std::string(XPM_SOURCE_DIR) + "/samples/" + name;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns. Errors are not reported.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Line endings stay as they are, and a missing file reads as empty text.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Pixels Decode(const std::string& path) {
    Pixels p;
    // The 4 asks for RGBA whatever the file holds, while channels receives the file's own count:
    // an RGB picture reports 3 but still fills four bytes per pixel.
    stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &p.channels, 4);
    if (data != nullptr) {
        // The cast makes the whole product a size_t, so large pictures do not overflow int. If
        // decoding fails, rgba gets no data.
        p.rgba.assign(data, data + static_cast<size_t>(p.width) * p.height * 4);
        stbi_image_free(data);
    }
    return p;
}
