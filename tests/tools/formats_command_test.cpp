// xpmtool formats against the table of formats (tools/codecs/formats.h):
// one line a row, in its order, with its extensions and what the tool
// does with it; then, for a format drawn by a renderer (SVG), whether it
// is read here, in words; nothing else.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/codecs/formats.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(FormatsCommand, ListsTheTableOfFormats) {
    const auto dir = MakeScratchFolder("xpmtool-formats");
    ToolRun run = RunProgram(XPMTOOL_PATH, {"formats"}, (dir / "io").string());
    ToolRun extra = RunProgram(XPMTOOL_PATH, {"formats", "png"}, (dir / "io").string());
    RemoveScratchFolder(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const bool drawable = run.out.find("\nSVG: read here") != std::string::npos;
    std::istringstream lines(run.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(Words(line),
              (std::vector<std::string>{"format", "extensions", "read", "write", "alpha"}));
    for (const FormatRow& row : Formats()) {
        ASSERT_TRUE(std::getline(lines, line)) << "no line for " << row.title;
        std::vector<std::string> want = {row.title};
        for (const char* ext : row.extensions) {
            if (ext != nullptr) want.push_back(std::string(".") + ext);
        }
        // Drawn: read only where librsvg is.
        const bool reads = row.reads && (!row.drawn || drawable);
        want.push_back(reads ? "yes" : "no");
        want.push_back(row.writes ? "yes" : "no");
        want.push_back(!row.writes ? "-" : row.keepsAlpha ? "yes" : "no");
        EXPECT_EQ(Words(line), want) << line;
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "");
    for (const FormatRow& row : Formats()) {
        if (!row.drawn) continue;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(
            line.rfind(std::string(row.title) + (drawable ? ": read here" : ": not read here"), 0),
            0u)
            << line;
        if (!drawable) {
            ASSERT_TRUE(std::getline(lines, line));
            EXPECT_NE(line.find("SVG needs"), std::string::npos) << line;
        }
    }
    EXPECT_FALSE(std::getline(lines, line)) << "a line the table has not: " << line;
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.err.find("formats takes nothing"), std::string::npos) << extra.err;
}

}  // namespace
