// The tool's newer paths as an attacker meets them with the ordinary
// options: strips whose resized side has no bound of its own, sizes past
// the limit and past what a format holds, a batch with a failing file in
// its middle, FIFOs as outputs, names of 255 bytes, names with control
// characters or a backslash, and options that do nothing where they stand.
// Each case gives a clear message or a bounded output, and no file goes
// missing from a batch's count. The same cases run in process through the
// conversion fuzz target's seeds (convert_replay_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_runner.h"

#if defined(_WIN32)
#include <windows.h>  // SetEnvironmentVariableA
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kTool = XPMTOOL_PATH;

std::string Fixture(const std::string& name) {
    return std::string(XPM_FIXTURES_DIR) + "/tools/" + name;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sets an environment variable for the children started while it lives.
class ScopedEnv {
   public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
#if defined(_WIN32)
        SetEnvironmentVariableA(name, value);
#else
        setenv(name, value, 1);
#endif
    }
    ~ScopedEnv() {
#if defined(_WIN32)
        SetEnvironmentVariableA(name_, nullptr);
#else
        unsetenv(name_);
#endif
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

   private:
    const char* name_;
};

class CraftedCases : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeScratchFolder("xpmtool-crafted"); }
    void TearDown() override { RemoveScratchFolder(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).generic_string(); }
    ToolRun Run(const std::vector<std::string>& args) const {
        return RunProgram(kTool, args, (dir_ / "io").string());
    }
    void Copy(const std::string& from, const std::string& to) const {
        fs::create_directories((dir_ / to).parent_path());
        fs::copy_file(from, dir_ / to, fs::copy_options::overwrite_existing);
    }
    fs::path dir_;
};

// The strips of a few bytes that asked for gigabytes: each output is held
// to the output format's side, --max-pixels, memory, and what the tool
// reads back of an XPM, before anything is allocated; what fits is made
// at the size asked.
TEST_F(CraftedCases, ResizedOutputsAreBoundedBeforeTheyAreMade) {
    struct Case {
        std::vector<std::string> options;
        const char* input;
        const char* output;
        const char* says;  // "" for an output made
        int width, height;
    } cases[] = {
        {{"--resize", "256x"},
         "strip-1x16385.png",
         "o.png",
         "the output would be 256 x 4194560 pixels, more than the limit of 100000000 pixels",
         0,
         0},
        {{"--resize", "x16384"},
         "strip-4x1.png",
         "o.png",
         "the output would be 65536 x 16384 pixels, more than the limit",
         0,
         0},
        {{"--size", "32767"},
         "dot-1x1.png",
         "o.png",
         "the output would be 32767 x 32767 pixels, more than the limit",
         0,
         0},
        {{"--resize", "x128"},
         "strip-32767x1.png",
         "o.png",
         "the output would be 4194176 x 128 pixels, more than the limit",
         0,
         0},
        {{"--size", "23000"},
         "dot-1x1.png",
         "o.xpm",
         "the output would be 23000 x 23000 pixels, more than the limit",
         0,
         0},
        // Without a pixel limit: memory, a format's sides, the read-back.
        {{"--size", "23000", "--max-pixels", "0"},
         "dot-1x1.png",
         "o.xpm",
         "the output would be 23000 x 23000 pixels, more than the tool holds in memory",
         0,
         0},
        {{"--resize", "x128", "--max-pixels", "0"},
         "strip-32767x1.png",
         "o.tga",
         "4194176 x 128 pixels, wider or taller than the 65535 pixels a TGA file holds",
         0,
         0},
        {{"--resize", "x2", "--max-pixels", "0"},
         "strip-32767x1.png",
         "o.jpg",
         "65534 x 2 pixels, wider or taller than the 65500 pixels a JPEG file holds",
         0,
         0},
        {{"--resize", "x2", "--max-pixels", "0"},
         "strip-32767x1.png",
         "o.xpm",
         "65534 x 2 pixels, wider or taller than the 32767 pixels of an XPM that the loader reads "
         "back",
         0,
         0},
        {{"--size", "9000", "--max-pixels", "0", "--byte-code"},
         "dot-1x1.png",
         "o.xpm",
         "9000 x 9000 pixels, a bitmap of more than 256 MB, which the tool does not read back",
         0,
         0},
        // Within the bounds, and in time: a reduction of a million to one
        // (stb's cost per pixel grows with the ratio), a strip widened
        // and shortened at once.
        {{"--size", "1"}, "strip-1x1000000.png", "o.png", "", 1, 1},
        {{"--resize", "256x1"}, "strip-1x1000000.png", "o.png", "", 256, 1},
        {{"--resize", "200x"}, "strip-4x1.png", "o.png", "", 200, 50},
        {{"--size", "300"}, "strip-1x16385.png", "o.png", "", 1, 300},
        {{"--resize", "x3"}, "strip-32767x1.png", "o.png", "", 98301, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(Fixture(c.input));
        args.push_back(Path(c.output));
        SCOPED_TRACE(c.input + std::string(" ") + c.options[0] + " " + c.options[1]);
        std::error_code ec;
        fs::remove(Path(c.output), ec);
        const ToolRun run = Run(args);
        if (c.says[0] != '\0') {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(Has(run.err, std::string(c.input) + ": the output would be ")) << run.err;
            EXPECT_TRUE(Has(run.err, c.says)) << run.err;
            EXPECT_FALSE(fs::exists(Path(c.output)));
        } else {
            ASSERT_EQ(run.status, 0) << run.err;
            const Pixels out = Decode(Path(c.output));
            EXPECT_EQ(out.width, c.width);
            EXPECT_EQ(out.height, c.height);
        }
        // Nothing else is left: no temporary.
        EXPECT_EQ(ListTree(dir_).size(), c.says[0] != '\0' ? 0u : 1u);
    }
}

// A batch with a file that fails in its middle, for its size or for an
// exception that is not std::bad_alloc: that file fails alone, with its
// name, on one thread or two, and the summary counts every input.
TEST_F(CraftedCases, ABatchCountsEveryFileWhateverFailsInIt) {
    Copy(Fixture("dot-1x1.png"), "in/a.png");
    Copy(Fixture("strip-1x16385.png"), "in/b.png");
    Copy(Fixture("dot-1x1.png"), "in/c.png");
    const std::vector<std::string> inputs = {Path("in/a.png"), Path("in/b.png"), Path("in/c.png")};
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fs::remove_all(dir_ / "out");
        std::vector<std::string> args = {"convert", "-j", jobs,       "--resize",
                                         "1000x",   "-o", Path("out")};
        args.insert(args.end(), inputs.begin(), inputs.end());
        ToolRun run = Run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err,
                        "b.png: the output would be 1000 x 16385000 pixels, wider or "
                        "taller than the 32767 pixels of an XPM"))
            << run.err;
        EXPECT_TRUE(Has(run.out, "3 files: 2 converted, 1 failed")) << run.out;
        EXPECT_TRUE(fs::is_regular_file(Path("out/a.xpm")) &&
                    fs::is_regular_file(Path("out/c.xpm")));

        // The first file's pixels throw std::length_error, as a vector
        // asked for more than it holds does.
        fs::remove_all(dir_ / "out");
        ScopedEnv knob("XPMTOOL_FAIL_ALLOC", "length");
        args = {"convert", "-j", jobs, "-o", Path("out")};
        args.insert(args.end(), inputs.begin(), inputs.end());
        run = Run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err,
                        ": the conversion stopped: cannot create std::vector larger than "
                        "max_size()"))
            << run.err;
        EXPECT_TRUE(Has(run.out, "3 files: 2 converted, 1 failed")) << run.out;
    }
}

// An output name that the file system takes gets its temporary, however
// long: the temporary's name is cut where ".NAME.PID-N.part" would pass
// 255 bytes.
TEST_F(CraftedCases, NamesOfUpTo255BytesAreWritten) {
    for (size_t length : {240u, 251u}) {
        const std::string name = std::string(length - 4, 'n') + ".xpm";
        SCOPED_TRACE(length);
        ToolRun run = Run({"convert", Fixture("dot-1x1.png"), Path(name)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::exists(Path(name)));
        fs::remove_all(dir_ / "out");
        Copy(Fixture("dot-1x1.png"), "in/" + std::string(length - 4, 'm') + ".png");
        run = Run(
            {"convert", "-o", Path("out"), Path("in/" + std::string(length - 4, 'm') + ".png")});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::exists(Path("out/" + std::string(length - 4, 'm') + ".xpm")));
        EXPECT_EQ(ListTree(dir_ / "out").size(), 1u) << "a temporary is left";
        fs::remove(Path(name));
        fs::remove_all(dir_ / "in");
    }
}

// Options that the output or another option makes meaningless are usage
// errors that say why; a value comes from its own argument.
TEST_F(CraftedCases, MeaninglessOptionsAreUsageErrors) {
    const std::string in = Fixture("dot-1x1.png");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--colors", "16", in, Path("o.png")},
         "--colors goes with XPM output (--to xpm): PNG output keeps every colour"},
        {{"--colors", "16", in, Path("o.jpg")}, "--colors goes with XPM output"},
        {{"--alpha-threshold", "9", in, Path("o.bmp")},
         "--alpha-threshold goes with XPM output (--to xpm): BMP output keeps every alpha level"},
        {{"--alpha-threshold", "9", in, Path("o.jpg")},
         "--alpha-threshold goes with XPM output (--to xpm): JPEG output has no transparency"},
        {{"--byte-code", in, Path("o.tga")}, "--byte-code goes with XPM output"},
        {{"--byte-code", "--colors", "4", in, Path("o.xpm")},
         "--colors and --byte-code go against each other"},
        {{"--byte-code", "--alpha-threshold", "4", in, Path("o.xpm")},
         "--alpha-threshold and --byte-code go against each other"},
        {{"--opaque-none", in, Path("o.xpm")},
         "--opaque-none goes with PNG, BMP or TGA output: XPM output keeps None pixels as None"},
        {{"--opaque-none", in, Path("o.jpg")}, "--opaque-none goes with PNG, BMP or TGA output"},
        {{"--opaque-none", "--transparent", "none", in, Path("o.png")},
         "--opaque-none and --transparent go against each other"},
        {{"--quality", "50", in, Path("o.png")}, "--quality goes with JPEG output"},
        {{"--byte-code", "--colors", "4", "-o", Path("out"), in},
         "--colors and --byte-code go against each other"},
        {{"--size=", "-f", in, Path("o.png")},
         "--size= has no value after the =: give --size=VALUE or --size VALUE"},
        {{"--to=", "png", in, Path("o.png")}, "--to= has no value after the ="},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 2) << c.says << "\n" << run.err;
        EXPECT_TRUE(Has(run.err, std::string("xpmtool: ") + c.says)) << run.err;
    }
    EXPECT_EQ(ListTree(dir_).size(), 0u);
    // Where the options mean something, they pass.
    EXPECT_EQ(
        Run({"convert", "--colors", "16", "--alpha-threshold", "9", in, Path("o.xpm")}).status, 0);
    EXPECT_EQ(Run({"convert", "--opaque-none", Fixture("none-colour.xpm"), Path("o.png")}).status,
              0);
}

// The surface: global options before the command, info of every image,
// and -r that took nothing says how it would.
TEST_F(CraftedCases, TheSurfaceSaysWhatItDoes) {
    const std::string in = Fixture("dot-1x1.png");
    ToolRun run = Run({"-v", "convert", in, Path("o.xpm")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "dot-1x1.png -> ")) << run.out;
    run = Run({"-q", "info", Path("o.xpm"), in, Fixture("strip-4x1.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "o.xpm: 1 x 1, 8 bits per pixel, image size 4 bytes")) << run.out;
    EXPECT_TRUE(Has(run.out, "dot-1x1.png: PNG image, 1 x 1, 8-bit grey, 1 colour, no alpha"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "strip-4x1.png: PNG image, 4 x 1, 8-bit grey")) << run.out;
    run = Run({"--module", Path("nothing-here.dll"), "info", Path("o.xpm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "nothing-here.dll")) << run.err;

    Copy(in, "tree/a.png");
    Copy(in, "tree/sub/b.png");
    run = Run({"convert", "-r", "-o", Path("out"), Path("tree")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err,
                    "nothing converted: -r found 2 images that are not XPM, and took "
                    "none; --to xpm converts them to XPM, --all every image"))
        << run.err;
    run = Run({"convert", "-r", "--to", "xpm", "-o", Path("out"), Path("tree")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(Path("out/sub/b.xpm")));
}

#if !defined(_WIN32)
// Control characters of a name (a tree from anywhere) are shown escaped in
// every message, never sent to the terminal; a backslash is a character
// of a Linux name, not a folder.
TEST_F(CraftedCases, NamesAreShownAndTakenAsTheyAre) {
    const std::string evil = "evil\x1b[31m\a\n.png";
    WriteText(Path(evil), "not an image at all");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", Path(evil), Path("o.xpm")},
          {"info", Path(evil)},
          {"convert", "-v", "-o", Path("out"), Path(evil)}}) {
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err, "evil\\x1b[31m\\x07\\n.png: ")) << run.err;
        EXPECT_FALSE(Has(run.err, "\x1b") || Has(run.err, "\a")) << run.err;
        EXPECT_FALSE(Has(run.out, "\x1b") || Has(run.out, "\a")) << run.out;
    }

    Copy(Fixture("dot-1x1.png"), "in/back\\slash.png");
    const ToolRun run = Run({"convert", "-o", Path("out2"), Path("in/back\\slash.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(Path("out2/back\\slash.xpm")));
    EXPECT_FALSE(fs::exists(Path("out2/back")));
}

// A batch's output that is an existing FIFO with no reader fails at once,
// with its name, and the batch goes on; with a reader, it is written.
TEST_F(CraftedCases, ABatchDoesNotWaitOnAFifoNobodyReads) {
    Copy(Fixture("dot-1x1.png"), "in/a.png");
    Copy(Fixture("dot-1x1.png"), "in/b.png");
    fs::create_directories(dir_ / "out");
    ASSERT_EQ(mkfifo(Path("out/a.xpm").c_str(), 0600), 0);
    ToolRun run =
        RunProgram("/usr/bin/timeout",
                   {"30", kTool, "convert", "-o", Path("out"), Path("in/a.png"), Path("in/b.png")},
                   (dir_ / "io").string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Has(run.err,
                    "out/a.xpm: cannot create the output file: it is a FIFO that no "
                    "program reads, and a batch does not wait for one"))
        << run.err;
    EXPECT_TRUE(Has(run.out, "2 files: 1 converted, 1 failed")) << run.out;
    EXPECT_TRUE(fs::is_regular_file(Path("out/b.xpm")));

    // With a reader there first, the FIFO takes the file.
    std::string got;
    std::thread reader([&] { got = ReadText(Path("out/a.xpm")); });
    // The reader's open waits for a writer; the batch is made again until
    // the reader is there (nothing else would make it wait).
    for (int tries = 0; tries < 100; ++tries) {
        run = RunProgram("/usr/bin/timeout",
                         {"30", kTool, "convert", "-q", "-o", Path("out"), Path("in/a.png")},
                         (dir_ / "io").string());
        if (run.status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(got, "/* XPM */")) << got;
    struct stat st;
    ASSERT_EQ(lstat(Path("out/a.xpm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
#endif

}  // namespace
