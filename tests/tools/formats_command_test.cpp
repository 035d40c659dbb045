// xpmtool formats against the table of formats (tools/codecs/formats.h):
// one line a row, in its order, with its extensions and what the tool
// does with it; nothing else.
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
        want.push_back(row.reads ? "yes" : "no");
        want.push_back(row.writes ? "yes" : "no");
        want.push_back(!row.writes ? "-" : row.keepsAlpha ? "yes" : "no");
        EXPECT_EQ(Words(line), want) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << "a line the table has not: " << line;
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.err.find("formats takes nothing"), std::string::npos) << extra.err;
}

}  // namespace
