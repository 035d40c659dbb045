// What the tool says, by option: -q keeps to what was asked for and the
// errors, -v adds each file, the module's codes and every file's hints.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = XPMTOOL_PATH;

// Two pixels, one of them None: converting it to JPEG, which has no
// transparency, gives a hint.
const char kNoneIcon[] =
    "/* XPM */\nstatic char *x[] = {\n\"2 1 2 1\",\n\"a c None\",\n\"b c #ff0000\",\n\"ab\"};\n";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class VerbosityTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = MakeScratchFolder("xpmtool-verbosity");
        WriteText(Path("n1.xpm"), kNoneIcon);
        WriteText(Path("n2.xpm"), kNoneIcon);
    }
    void TearDown() override { RemoveScratchFolder(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    ToolRun Run(const std::vector<std::string>& args) const {
        return RunProgram(kTool, args, (dir_ / "io").string());
    }
    fs::path dir_;
};

// Each row: the options before the inputs, and what stdout and stderr
// must and must not hold.
struct Row {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> outHas, outLacks, errHas, errLacks;
};

TEST_F(VerbosityTest, BatchOptionsAgainstWhatIsSaid) {
    const std::string summary = "2 files: 2 converted, 0 failed";
    const std::string firstOnly = "(2 files of this run have None pixels; this is the first)";
    const std::string hint1 = "n1.xpm: its None pixels come out as the opaque colour #b2c0dc";
    const std::string hint2 = "n2.xpm: its None pixels come out as the opaque colour #b2c0dc";
    const std::vector<Row> rows = {
        {"plain", {}, {summary}, {" -> "}, {hint1, firstOnly}, {hint2}},
        {"quiet", {"-q"}, {}, {summary, " -> "}, {}, {hint1, hint2}},
        {"quiet long", {"--quiet"}, {}, {summary}, {}, {hint1}},
        {"verbose",
         {"-v"},
         {summary, "n1.xpm -> ", "n2.xpm -> ", "n1.jpg (76 bytes read, "},
         {},
         {hint1, hint2},
         {firstOnly}},
        {"verbose long, 2 threads",
         {"--verbose", "-j", "2"},
         {"n1.xpm -> ", "n2.xpm -> "},
         {},
         {hint1, hint2},
         {firstOnly}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"convert", "--to", "jpg", "-o",
                                         Path(std::string("out-") + row.name)};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(Path("n1.xpm"));
        args.push_back(Path("n2.xpm"));
        ToolRun run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        if (row.outHas.empty()) {
            EXPECT_EQ(run.out, "");
        }
        if (row.errHas.empty()) {
            EXPECT_EQ(run.err, "");
        }
        for (const std::string& s : row.outHas)
            EXPECT_TRUE(Has(run.out, s)) << s << "\n" << run.out;
        for (const std::string& s : row.outLacks) EXPECT_FALSE(Has(run.out, s)) << s;
        for (const std::string& s : row.errHas)
            EXPECT_TRUE(Has(run.err, s)) << s << "\n" << run.err;
        for (const std::string& s : row.errLacks) EXPECT_FALSE(Has(run.err, s)) << s;
        // Every hint once: the verbose list is not the run's note again.
        EXPECT_LE(CountOf(run.err, hint1), 1u);
    }
}

TEST_F(VerbosityTest, QuietKeepsWhatWasAskedForAndTheErrors) {
    // One file to one file: no hint.
    ToolRun one = Run({"convert", "-q", Path("n1.xpm"), Path("n1.jpg")});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out + one.err, "");
    EXPECT_TRUE(fs::exists(Path("n1.jpg")));
    // The image on standard output is what was asked for.
    ToolRun piped = Run({"convert", "-q", "--to", "png", Path("n1.xpm"), "-"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.rawOut.compare(0, 4, "\x89PNG"), 0);
    EXPECT_EQ(piped.err, "");
    // info's lines are what was asked for.
    ToolRun info = Run({"info", "-q", Path("n1.xpm")});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(Has(info.out, "n1.xpm: 2 x 1, 8 bits per pixel")) << info.out;
    // A failure is still said, in a batch too, and the status says it.
    WriteText(Path("cut.xpm"), "/* XPM */\nstatic char *x[] = {\n\"2 2 1 1\",\n\"a c red\",\n");
    ToolRun failed =
        Run({"convert", "-q", "--to", "jpg", "-o", Path("out"), Path("n1.xpm"), Path("cut.xpm")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(Has(failed.err, "cut.xpm: the file ends inside")) << failed.err;
    EXPECT_FALSE(Has(failed.err, "None pixels"));
}

TEST_F(VerbosityTest, VerboseOnStandardOutputKeepsTheImageClean) {
    ToolRun run = Run({"convert", "-v", "--to", "png", Path("n1.xpm"), "-"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.rawOut.compare(0, 4, "\x89PNG"), 0);
    EXPECT_TRUE(Has(run.err, "n1.xpm -> standard output (76 bytes read, ")) << run.err;
}

TEST_F(VerbosityTest, QuietAndVerboseTogetherIsAUsageError) {
    for (const char* command : {"info", "convert"}) {
        ToolRun run = Run({command, "-q", "-v", Path("n1.xpm"), Path("x.png")});
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_TRUE(Has(run.err, "-q and -v go against each other")) << run.err;
    }
}

// Paths in one style: a message's path does not mix "\\" and "/".
bool OneSeparatorStyle(const std::string& path) {
    return path.find('/') == std::string::npos || path.find('\\') == std::string::npos;
}

TEST_F(VerbosityTest, MessagesForPeople) {
    WriteText(Path("cut.xpm"), "/* XPM */\nstatic char *x[] = {\n\"2 2 1 1\",\n\"a c red\",\n");
    WriteText(Path("tiff.xpm"), std::string("II*\0\x08\0\0\0", 8));
    struct Case {
        std::vector<std::string> args;
        std::string says;  // after "xpmtool: "
        std::string lacks;
    } cases[] = {
        // The module's codes only with -v.
        {{"convert", Path("cut.xpm"), Path("o.png")},
         Path("cut.xpm") + ": the file ends inside row 1 of 2, at line 4\n",
         "(code"},
        {{"convert", "-v", Path("cut.xpm"), Path("o.png")},
         Path("cut.xpm") + ": the file ends inside row 1 of 2, at line 4 (code -7)\n",
         ""},
        {{"info", Path("cut.xpm")},
         Path("cut.xpm") + ": the file ends inside row 1 of 2, at line 4\n",
         "(code"},
        {{"convert", "-o", Path("out"), Path("cut.xpm")},
         Path("cut.xpm") + ": the file ends inside row 1 of 2, at line 4\n",
         "(code"},
        // info names a format it does not read.
        {{"info", Path("tiff.xpm")},
         Path("tiff.xpm") +
             ": it is a TIFF image, not an XPM file, and not a format this tool reads",
         "code"},
    };
    for (const Case& c : cases) {
        ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_TRUE(Has(run.err, "xpmtool: " + c.says)) << run.err;
        if (!c.lacks.empty()) {
            EXPECT_FALSE(Has(run.err, c.lacks)) << run.err;
        }
    }
}

TEST_F(VerbosityTest, RecursiveNamesFilesThatAreNotWhatTheirNameSays) {
    // As a real package ships it, beside a file that claims nothing.
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "sub");
    WriteText((tree / "dummy.xpm").string(), "/* empty XPM */\n");
    WriteText((tree / "sub" / "fake.png").string(), "not a PNG at all\n");
    WriteText((tree / "notes.txt").string(), "hello\n");
    WriteText((tree / "sub" / "ok.xpm").string(), kNoneIcon);
    // The folder in the system's own style (on Windows with "\\").
    ToolRun run =
        Run({"convert", "-v", "-r", "--all", "-o", (dir_ / "out").string(), tree.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string dummy = (tree / "dummy.xpm").string();
    const std::string fake = (tree / "sub" / "fake.png").string();
    EXPECT_TRUE(Has(run.err, "xpmtool: " + dummy +
                                 ": skipped: its name says XPM, but it is not an XPM file (it "
                                 "begins with \"/* empty XPM */\")\n"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "xpmtool: " + fake +
                                 ": skipped: its name says PNG, but it is not a PNG image (it "
                                 "begins with \"not a PNG at all\")\n"))
        << run.err;
    EXPECT_FALSE(Has(run.err, "notes.txt")) << run.err;
    EXPECT_TRUE(Has(run.out, "3 skipped (3 not images this tool reads)")) << run.out;
    // Every path said is in one separator style: the walked files, the
    // output, the file line of -v.
    const std::string ok = (tree / "sub" / "ok.xpm").string();
    const std::string okOut = (dir_ / "out" / "sub" / "ok.png").string();
    EXPECT_TRUE(Has(run.out, ok + " -> " + okOut + " (")) << run.out;
    std::istringstream lines(run.out + run.err);
    for (std::string line; std::getline(lines, line);) {
        std::string paths = line.substr(0, line.find(": "));
        if (paths.compare(0, 9, "xpmtool: ") == 0) {
            paths = line.substr(9);
            paths = paths.substr(0, paths.find(": "));
        }
        const size_t arrow = paths.find(" -> ");
        if (arrow != std::string::npos) {
            EXPECT_TRUE(OneSeparatorStyle(paths.substr(arrow + 4, paths.find(" (") - arrow - 4)))
                << line;
            paths.resize(arrow);
        }
        EXPECT_TRUE(OneSeparatorStyle(paths)) << line;
    }
}

}  // namespace
