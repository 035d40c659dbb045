// What a run takes and where it writes: outputs that would land on inputs
// (refused before anything is written), paths compared as the system
// compares them, every name of a file converted, what -r takes in each
// direction, pipes and FIFOs, files past 2 GiB, .xpm.gz, folders a failed
// run made, and a fully transparent picture through XPM.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stb/stb_image.h"
#include "stb/stb_image_write.h"
#include "tests/tools/tool_runner.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kTool = XPMTOOL_PATH;

std::string FvwmIcon(const std::string& name) {
#if defined(_WIN32)
    return "Z:/usr/share/pixmaps/fvwm/" + name;
#else
    return "/usr/share/pixmaps/fvwm/" + name;
#endif
}

// The bytes of a file as gzip writes them.
std::string Gzip(const std::string& text) {
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

class RunInputsTest : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = MakeScratchFolder("xpmtool-inputs"); }
    void TearDown() override { RemoveScratchFolder(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).generic_string(); }
    ToolRun Run(const std::vector<std::string>& args, long fileSizeLimit = -1) const {
        return RunProgram(kTool, args, (dir_ / "io").string(), fileSizeLimit);
    }
    std::set<std::string> Listing(const std::string& folder = "") const {
        return ListTree(folder.empty() ? dir_ : fs::path(folder));
    }
    // Every file below the scratch folder with its bytes.
    std::map<std::string, std::string> Contents() const {
        std::map<std::string, std::string> files;
        for (const std::string& name : Listing()) {
            if (fs::is_regular_file(dir_ / name)) files[name] = ReadText(Path(name));
        }
        return files;
    }
    void Copy(const std::string& from, const std::string& to) const {
        fs::create_directories((dir_ / to).parent_path());
        fs::copy_file(from, dir_ / to, fs::copy_options::overwrite_existing);
    }

    fs::path dir_;
};

// ---------------------------------------------------------------- inputs

TEST_F(RunInputsTest, OutputsThatWouldReplaceInputsAreRefusedBeforeAnyIsWritten) {
    Copy(FvwmIcon("mini.xterm.xpm"), "icon.xpm");
    ASSERT_EQ(Run({"convert", Path("icon.xpm"), Path("icon.png")}).status, 0);
    Copy(FvwmIcon("mini.term.xpm"), "other.xpm");
    // A tree whose PNG would become the XPM beside it, and one whose XPM
    // would become the PNG beside it.
    Copy(Path("icon.png"), "rt/a.png");
    Copy(FvwmIcon("mini.bball.xpm"), "rt/a.xpm");
    Copy(FvwmIcon("mini.bball.xpm"), "rt/sub/b.xpm");
    Copy(Path("icon.png"), "rt/sub/b.png");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;  // each after "xpmtool: "
    } cases[] = {
        // Into the inputs' own folder: icon.xpm's PNG is icon.png, which is
        // also converted onto itself.
        {{"convert", "--to", "png", "-o", Path(""), Path("icon.xpm"), Path("icon.png"),
          Path("other.xpm")},
         {Path("icon.xpm") + ": its output " + Path("icon.png") + " is the input " +
              Path("icon.png") +
              ", which it would replace; -o DIR with another folder keeps "
              "the inputs",
          Path("icon.png") + ": its output " + Path("icon.png") + " is this input itself",
          "nothing converted: 2 outputs of this run would replace inputs"}},
        // The tree into itself: a.png's XPM is a.xpm, a file of the tree
        // that this way does not take.
        {{"convert", "-r", "--to", "xpm", "-o", Path("rt"), Path("rt")},
         {Path("rt/a.png") + ": its output " + Path("rt/a.xpm") + " is " + Path("rt/a.xpm") +
              ", a file of the tree being converted",
          Path("rt/sub/b.png") + ": its output " + Path("rt/sub/b.xpm") + " is ",
          "nothing converted: 2 outputs"}},
        {{"convert", "-r", "-o", Path("rt"), Path("rt")},
         {Path("rt/a.xpm") + ": its output " + Path("rt/a.png") + " is ",
          Path("rt/sub/b.xpm") + ": its output " + Path("rt/sub/b.png") + " is "}},
        {{"convert", "-r", "--all", "-j", "2", "-o", Path("rt"), Path("rt")},
         {"nothing converted: 4 outputs"}},
        // A file given beside a folder: the folder's tree below DIR.
        {{"convert", "-r", "--to", "xpm", Path("rt/sub"), Path("icon.png"), Path("")},
         {Path("rt/sub/b.png") + ": its output " + Path("rt/sub/b.xpm") + " is "}},
    };
    const auto before = Contents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        for (const std::string& says : c.says) {
            EXPECT_TRUE(Has(run.err, "xpmtool: " + says)) << says << "\n" << run.err;
        }
        EXPECT_TRUE(Contents() == before) << "a file changed";
    }
    // A folder of its own takes them all.
    ToolRun run =
        Run({"convert", "-r", "--all", "--to", "png", "-o", Path("elsewhere"), Path("rt")});
    EXPECT_EQ(run.status, 1) << run.err;  // a.png and a.xpm still claim one output
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere/a.png"));
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere/sub/b.png"));
    // Without --to each goes its own way: a.xpm to a.png, a.png to a.xpm.
    run = Run({"convert", "-r", "--all", "-o", Path("apart"), Path("rt")});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* f : {"a.png", "a.xpm", "sub/b.png", "sub/b.xpm"})
        EXPECT_TRUE(fs::exists(dir_ / "apart" / f)) << f;
#if !defined(_WIN32)
    // An existing output that is a link to an input is that input.
    fs::create_directories(dir_ / "linked");
    fs::create_symlink("../icon.png", dir_ / "linked/icon.png");
    run = Run({"convert", "-o", Path("linked"), Path("icon.xpm"), Path("icon.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, Path("icon.xpm") + ": its output " + Path("linked/icon.png") +
                                 " is the input " + Path("icon.png")))
        << run.err;
    EXPECT_EQ(ReadText(Path("icon.png")), before.at("icon.png"));
#endif
}

TEST_F(RunInputsTest, PathsAreComparedAsTheSystemComparesThem) {
    const std::string icon = FvwmIcon("mini.xterm.xpm");
#if defined(_WIN32)
    // One folder, one file, whatever the case of the names given; and two
    // outputs that differ only in case are one.
    Copy(icon, "Foo/a.xpm");
    ToolRun run = Run(
        {"convert", "-o", Path("out"), Path("Foo/a.xpm"), Path("FOO/A.XPM"), Path("foo/a.xpm")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "1 file: 1 converted, 0 failed")) << run.out;
    Copy(icon, "in/x.xpm");
    ASSERT_EQ(Run({"convert", icon, Path("in/X.png")}).status, 0);
    run = Run({"convert", "--to", "xpm", "-o", Path("out2"), Path("in/x.xpm"), Path("in/X.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "would also come from")) << run.err;
#else
    // Two folders and two names that differ in case alone are apart.
    Copy(icon, "Foo/a.xpm");
    Copy(icon, "foo/a.xpm");
    Copy(icon, "foo/b.xpm");
    Copy(icon, "Icons/real.xpm");
    Copy(icon, "Icons/Real.xpm");
    ToolRun run = Run(
        {"convert", "-o", Path("out"), Path("Foo/a.xpm"), Path("foo/a.xpm"), Path("foo/b.xpm")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(Path("out")),
              (std::set<std::string>{"Foo", "Foo/a.png", "foo", "foo/a.png", "foo/b.png"}));
    run = Run({"convert", "-r", "-o", Path("out2"), Path("Icons")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(Path("out2")), (std::set<std::string>{"real.png", "Real.png"}));
#endif
}

TEST_F(RunInputsTest, EachNameOfAFileGetsItsOutput) {
    const std::string icon = FvwmIcon("mini.bball.xpm");
    Copy(icon, "theme/b1.xpm");
    bool linked = true;
    std::error_code ec;
    for (const char* name : {"theme/b2.xpm", "theme/b3.xpm", "theme/b4.xpm"}) {
        fs::create_hard_link(dir_ / "theme/b1.xpm", dir_ / name, ec);
        linked &= !ec;
    }
    if (!linked) GTEST_SKIP() << "no hard links here: " << ec.message();
    std::vector<std::string> names = {"b1", "b2", "b3", "b4"};
#if !defined(_WIN32)
    // An icon theme's alias: a symbolic link to the real icon.
    fs::create_symlink("b1.xpm", dir_ / "theme/alias.xpm");
    names.push_back("alias");
#endif
    std::vector<std::string> args = {"convert", "-j", "3", "-o", Path("out")};
    for (const std::string& n : names) args.push_back(Path("theme/" + n + ".xpm"));
    args.push_back(Path("theme/b1.xpm"));  // the same path twice: once
    ToolRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string count = std::to_string(names.size());
    EXPECT_TRUE(Has(run.out, count + " files: " + count + " converted, 0 failed; " + count +
                                 " names of one file (each file read once); "))
        << run.out;
    ASSERT_EQ(Run({"convert", icon, Path("ref.png")}).status, 0);
    const Pixels ref = Decode(Path("ref.png"));
    for (const std::string& n : names) {
        EXPECT_TRUE(Decode(Path("out/" + n + ".png")).rgba == ref.rgba) << n;
    }
    // -r: every name in the tree, the same way.
    run = Run({"convert", "-r", "-o", Path("tree"), Path("theme")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(Path("tree")).size(), names.size()) << run.out;
    // The guard still refuses a name onto itself.
    run = Run({"convert", Path("theme/b1.xpm"), Path("theme/b2.xpm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "is this file itself; --force converts a file onto itself"))
        << run.err;
}

TEST_F(RunInputsTest, ClashesSayWhatPartsThem) {
    const std::string icon = FvwmIcon("mini.xterm.xpm");
    Copy(icon, "in/x.xpm");
    ASSERT_EQ(Run({"convert", icon, Path("in/x.png")}).status, 0);
    ASSERT_EQ(Run({"convert", icon, Path("in/y.png")}).status, 0);
    ASSERT_EQ(Run({"convert", icon, Path("in/y.bmp")}).status, 0);
    Copy(FvwmIcon("mini.term.xpm"), "in/z.xpm");
    struct Case {
        std::vector<std::string> args;
        std::string says;
        std::set<std::string> outputs;  // written all the same
    } cases[] = {
        // --all: the XPM's PNG goes first, the PNG's copy is what clashes.
        {{"convert", "-r", "--all", "--to", "png", "-o", Path("a"), Path("in")},
         Path("in/x.png") + ": its output " + Path("a/x.png") + " would also come from " +
             Path("in/x.xpm") + "; without --all, -r takes only the XPM files",
         {"x.png", "y.png", "z.png"}},
        // --all without --to: each image its own way, XPM to PNG and the
        // others to XPM; only two pictures of one name still clash.
        {{"convert", "-r", "--all", "-o", Path("d"), Path("in")},
         Path("in/y.png") + ": its output " + Path("d/y.xpm") + " would also come from " +
             Path("in/y.bmp") + "; convert one of them in a run of its own, with another -o DIR",
         {"x.png", "x.xpm", "y.xpm", "z.png"}},
        {{"convert", "-r", "--to", "xpm", "-o", Path("b"), Path("in")},
         Path("in/y.png") + ": its output " + Path("b/y.xpm") + " would also come from " +
             Path("in/y.bmp") + "; convert one of them in a run of its own, with another -o DIR",
         {"x.xpm"}},
    };
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_TRUE(Has(run.err, "xpmtool: " + c.says)) << run.err;
        std::set<std::string> outputs = Listing(c.args[c.args.size() - 2]);
        for (const std::string& o : c.outputs) EXPECT_TRUE(outputs.count(o)) << o;
    }
    // Without --all the same tree converts, to PNG, clean.
    ToolRun run = Run({"convert", "-r", "-o", Path("c"), Path("in")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(Path("c")), (std::set<std::string>{"x.png", "z.png"}));
}

// ---------------------------------------------------------------- streams

// /dev/stdout as OUT is standard output, as "-" is, on both targets.
TEST_F(RunInputsTest, DevStdoutIsStandardOutput) {
    const std::string icon = FvwmIcon("mini.xterm.xpm");
    for (const char* to : {"xpm", "png"}) {
        SCOPED_TRACE(to);
        ToolRun dash = Run({"convert", icon, "-", "--to", to});
        ToolRun dev = Run({"convert", icon, "/dev/stdout", "--to", to});
        EXPECT_EQ(dash.status, 0) << dash.err;
        EXPECT_EQ(dev.status, 0) << dev.err;
        EXPECT_FALSE(dash.rawOut.empty());
        EXPECT_EQ(dev.rawOut, dash.rawOut);
    }
}

#if !defined(_WIN32)
TEST_F(RunInputsTest, PipesAndFifosAreReadOnceFromTheirStart) {
    const std::string icon = FvwmIcon("mini.xterm.xpm");
    ASSERT_EQ(Run({"convert", icon, Path("ref.png")}).status, 0);
    // Through bash: process substitution, and a FIFO with a writer.
    const std::string tool = "'" + kTool + "'";
    struct Case {
        std::string script;
        std::string output;  // a PNG of icon's pixels
    } cases[] = {
        {tool + " convert <(cat '" + Path("ref.png") + "') " + Path("a.xpm") + " && " + tool +
             " convert " + Path("a.xpm") + " " + Path("a.png"),
         Path("a.png")},
        {tool + " convert <(cat '" + icon + "') " + Path("b.png"), Path("b.png")},
        {"mkfifo " + Path("fifo") + " && { cat '" + icon + "' > " + Path("fifo") + " & } && " +
             tool + " convert " + Path("fifo") + " " + Path("c.png"),
         Path("c.png")},
    };
    for (const Case& c : cases) {
        fs::remove(dir_ / "fifo");
        ToolRun run = RunProgram("/usr/bin/timeout", {"30", "/bin/bash", "-c", c.script},
                                 (dir_ / "io").string());
        EXPECT_EQ(run.status, 0) << c.script << "\n" << run.err;
        EXPECT_TRUE(Decode(c.output).rgba == Decode(Path("ref.png")).rgba) << c.output;
    }
    ToolRun run = RunProgram("/bin/bash", {"-c", tool + " info <(cat '" + icon + "')"},
                             (dir_ / "io").string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, ": 14 x 14, 8 bits per pixel")) << run.out;
}

// Outputs that are no regular file: a FIFO and a character device are
// written into, never replaced by a file; a socket is refused.
TEST_F(RunInputsTest, OutputsThatAreNoRegularFileAreWrittenIntoOrRefused) {
    const std::string icon = FvwmIcon("mini.xterm.xpm");
    ASSERT_EQ(Run({"convert", icon, Path("ref.png")}).status, 0);
    const std::string tool = "'" + kTool + "'";
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ToolRun run =
        RunProgram("/usr/bin/timeout",
                   {"30", "/bin/bash", "-c",
                    "{ cat " + Path("fifo") + " > " + Path("read.png") + " & } && " + tool +
                        " convert " + Path("ref.png") + " " + Path("fifo") + " --to png && wait"},
                   (dir_ / "io").string());
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(Decode(Path("read.png")).rgba == Decode(Path("ref.png")).rgba);

    // A private null device, where the tests may make one (root).
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        run = Run({"convert", Path("ref.png"), Path("null"), "--to", "xpm"});
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        // Through a link too: the device is what gets the bytes.
        fs::create_symlink(Path("null"), dir_ / "to-null.xpm");
        run = Run({"convert", Path("ref.png"), Path("to-null.xpm")});
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    } else {
        std::printf("[  SKIPPED ] a null device: mknod needs root here\n");
    }

    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = Path("sock");
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // -v: the message with the module's code.
    run = Run({"convert", "-v", Path("ref.png"), socketPath, "--to", "xpm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "sock: cannot create the output file (code -14): it is a socket"))
        << run.err;
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    close(sock);
    for (const std::string& left : Listing()) EXPECT_EQ(left.find(".part"), std::string::npos);
}

TEST_F(RunInputsTest, FilesPastTwoGibAreSeen) {
    ASSERT_EQ(Run({"convert", FvwmIcon("mini.xterm.xpm"), Path("small.png")}).status, 0);
    const std::string small = ReadText(Path("small.png"));
    // Sparse: 3 GiB that take no room, beginning as the PNG does.
    WriteText(Path("huge.png"), small);
    fs::resize_file(dir_ / "huge.png", 3ull << 30);
    // An XPM that loads whole before its 3 GiB of zeros.
    WriteText(Path("huge.xpm"), ReadText(FvwmIcon("mini.xterm.xpm")));
    fs::resize_file(dir_ / "huge.xpm", 3ull << 30);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        // Seen to exist, and to be a PNG: the overwrite guard.
        {{"convert", Path("small.png"), Path("huge.png")},
         Path("huge.png") + ": exists and is a PNG"},
        // Seen to be the input: its own output.
        {{"convert", "--to", "png", "-o", Path(""), Path("huge.png")},
         Path("huge.png") + ": its output " + Path("huge.png") + " is this input itself"},
        // Opened, and refused by its size, not read.
        {{"convert", Path("huge.png"), Path("o.xpm")},
         Path("huge.png") + ": the file is larger than 256 MB"},
    };
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_TRUE(Has(run.err, "xpmtool: " + c.says)) << run.err;
    }
    // Opened, and read by the module through the tool's hooks.
    ToolRun run = Run({"info", Path("huge.xpm")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, Path("huge.xpm") + ": 14 x 14")) << run.out;
    EXPECT_EQ(fs::file_size(dir_ / "huge.png"), 3ull << 30);
    EXPECT_FALSE(fs::exists(dir_ / "o.xpm"));
}

TEST_F(RunInputsTest, AFolderTheRunMadeGoesAgainWhenNothingWentIn) {
    // A save that fails for lack of room (a file size limit here).
    fs::create_directories(dir_ / "kept");
    for (const std::string& out : {Path("new/deeper/still"), Path("kept/sub")}) {
        // 48 x 48: a BMP of 6966 bytes.
        ToolRun run = Run({"convert", "--to", "bmp", "-o", out, FvwmIcon("Jrecycle.xpm")}, 2048);
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_TRUE(Has(run.err, "cannot write the output file")) << run.err;
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{"kept"}));
}
#endif

// ---------------------------------------------------------------- formats

TEST_F(RunInputsTest, GzipCompressedXpmReadsAsItsText) {
    const std::string icon = FvwmIcon("mini.bball.xpm");
    fs::create_directories(dir_ / "in");
    WriteText(Path("in/b.xpm.gz"), Gzip(ReadText(icon)));
    ASSERT_EQ(Run({"convert", icon, Path("ref.png")}).status, 0);
    ToolRun plain = Run({"info", icon});
    ToolRun packed = Run({"info", Path("in/b.xpm.gz")});
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out.substr(packed.out.find(": ")), plain.out.substr(plain.out.find(": ")));
    ToolRun run = Run({"convert", Path("in/b.xpm.gz"), Path("b.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Decode(Path("b.png")).rgba == Decode(Path("ref.png")).rgba);
    // Zeros after the member, which gzip ignores; other bytes there are
    // still damage.
    WriteText(Path("padded.xpm.gz"), Gzip(ReadText(icon)) + std::string(1000, '\0'));
    run = Run({"convert", Path("padded.xpm.gz"), Path("padded.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Decode(Path("padded.png")).rgba == Decode(Path("ref.png")).rgba);
    WriteText(Path("junk.xpm.gz"), Gzip(ReadText(icon)) + std::string(8, '\0') + "junk");
    run = Run({"convert", Path("junk.xpm.gz"), Path("junk.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "the gzip data is damaged")) << run.err;
    // -r takes it as the XPM it is, named without both extensions.
    run = Run({"convert", "-r", "-o", Path("out"), Path("in")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(Path("out")), (std::set<std::string>{"b.png"}));
    EXPECT_TRUE(Has(run.out, "1 file: 1 converted, 0 failed; " +
                                 std::to_string(fs::file_size(dir_ / "in/b.xpm.gz")) +
                                 " bytes read"))
        << run.out;
}

TEST_F(RunInputsTest, AFullyTransparentPictureSurvivesXpm) {
    // 6 x 4 pixels of colours that no one sees.
    std::vector<uint8_t> rgba(6 * 4 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<uint8_t>(i * 7);
        rgba[i + 1] = 90;
        rgba[i + 2] = static_cast<uint8_t>(255 - i);
        rgba[i + 3] = 0;
    }
    ASSERT_NE(stbi_write_png(Path("clear.png").c_str(), 6, 4, 4, rgba.data(), 6 * 4), 0);
    ASSERT_EQ(Run({"convert", Path("clear.png"), Path("clear.xpm")}).status, 0);
    ToolRun run = Run({"convert", Path("clear.xpm"), Path("back.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Pixels back = Decode(Path("back.png"));
    EXPECT_EQ(back.channels, 4);
    // Every pixel None, and so transparent again; a colour nobody sees is
    // not kept.
    ASSERT_EQ(back.rgba.size(), rgba.size());
    for (size_t i = 0; i < back.rgba.size(); i += 4) EXPECT_EQ(back.rgba[i + 3], 0) << i / 4;
    EXPECT_NE(ReadText(Path("clear.xpm")).find("\"6 4 1 1\",\n\". c None\",\n"), std::string::npos);
}

}  // namespace
