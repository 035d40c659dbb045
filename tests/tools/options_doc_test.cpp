// The option table of docs/xpmtool.md against the help the tool prints:
// every option the help lists has its row, and every row's option is in
// the help, with the same value name ("-j N", "--to FMT").
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/tools/tool_runner.h"

namespace {

// "  -j N, --jobs N    convert on ..." lines after "Options:", up to the
// blank line: each spelling of each option.
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> forms;
    std::istringstream in(help);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        if (line == "Options:") {
            inList = true;
        } else if (inList && line.empty()) {
            break;
        } else if (inList && line.compare(0, 3, "  -") == 0) {
            std::string names = line.substr(2, line.find("  ", 2) - 2);
            for (size_t at = 0; at != std::string::npos;) {
                size_t comma = names.find(", ", at);
                forms.insert(names.substr(at, comma - at));
                at = comma == std::string::npos ? comma : comma + 2;
            }
        }
    }
    return forms;
}

// The `quoted` spellings in the first cell of each row of the table that
// begins "| option | what it does |".
std::set<std::string> DocumentedOptions(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> forms;
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line == "| option | what it does |") {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.empty() || line[0] != '|') break;
        const std::string cell = line.substr(1, line.find('|', 1) - 1);
        for (size_t open = cell.find('`'); open != std::string::npos;) {
            size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) break;
            forms.insert(cell.substr(open + 1, close - open - 1));
            open = cell.find('`', close + 1);
        }
    }
    return forms;
}

TEST(OptionTable, TheManualListsTheOptionsTheHelpLists) {
    const std::filesystem::path dir = MakeScratchFolder("xpmtool-options");
    std::set<std::string> help;
    for (const char* command : {"info", "convert"}) {
        ToolRun run = RunProgram(XPMTOOL_PATH, {command, "--help"}, (dir / "io").string());
        ASSERT_EQ(run.status, 0) << command;
        std::set<std::string> forms = HelpOptions(run.out);
        EXPECT_TRUE(forms.count("--module PATH")) << command << " --help lists no options";
        help.insert(forms.begin(), forms.end());
    }
    RemoveScratchFolder(dir);
    const std::set<std::string> manual =
        DocumentedOptions(std::string(XPM_SOURCE_DIR) + "/docs/xpmtool.md");
    ASSERT_FALSE(manual.empty()) << "no option table in docs/xpmtool.md";
    for (const std::string& form : help)
        EXPECT_TRUE(manual.count(form)) << form << " is in the help, not in docs/xpmtool.md";
    for (const std::string& form : manual)
        EXPECT_TRUE(help.count(form)) << form << " is in docs/xpmtool.md, not in the help";
}

}  // namespace
