// The message table of docs/xpmtool.md against the kernel's: every row says
// what the kernel says, and every code the kernel has words for has its row.
#include "kernel/messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Row {
    KrnExport which;
    std::string code;  // a number, or "other"
};

// Only spaces are cut. For " -7 " a is 1 and b is 2, giving "-7". A blank cell has no first
// non-space, so it must return before substr, which throws on npos.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// "| load | -7 | text |" rows of docs/xpmtool.md, by export and code.
std::map<std::pair<int, std::string>, std::string> ManualRows() {
    // A file that does not open leaves the map empty, which the tests report as missing rows.
    std::ifstream in(std::string(XPM_SOURCE_DIR) + "/docs/xpmtool.md");
    std::map<std::pair<int, std::string>, std::string> rows;
    std::string line;
    // This map is also the filter: header, separator and other tables' rows are dropped because
    // their first cell is not one of these names.
    const std::map<std::string, KrnExport> names = {
        {"info", kKrnInfo}, {"load", kKrnLoad}, {"save", kKrnSave}};
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != '|') continue;
        std::vector<std::string> cells;
        // Dropping the leading bar makes cells[0] the first column; "| load | -7 | text |" splits
        // into exactly three cells, since nothing follows the last bar.
        std::stringstream s(line.substr(1));
        std::string cell;
        while (std::getline(s, cell, '|')) cells.push_back(Trim(cell));
        if (cells.size() < 3) continue;
        auto name = names.find(cells[0]);
        if (name == names.end()) continue;
        // A repeated export and code overwrites the earlier row, so only the last one is compared.
        rows[{name->second, cells[1]}] = cells[2];
    }
    return rows;
}

TEST(MessageTable, ManualRowsAreTheKernelsTexts) {
    auto rows = ManualRows();
    ASSERT_FALSE(rows.empty()) << "no message table in docs/xpmtool.md";
    for (const auto& row : rows) {
        KrnExport which = static_cast<KrnExport>(row.first.first);
        const std::string& code = row.first.second;
        // -1000 stands in for "other", a code expected to get the export's general text. A cell
        // that is no number makes std::stoi throw, which fails the test.
        int32_t value = code == "other" ? -1000 : std::stoi(code);
        const char* text = KrnResultMessage(which, value);
        // Must stop here on null, since the comparison below builds on a C string.
        ASSERT_NE(text, nullptr) << code;
        EXPECT_EQ(row.second, text) << "docs/xpmtool.md row " << which << " " << code;
    }
}

TEST(MessageTable, EveryKernelTextHasItsManualRow) {
    auto rows = ManualRows();
    for (KrnExport which : {kKrnInfo, kKrnLoad, kKrnSave}) {
        const char* general = KrnResultMessage(which, -1000);
        ASSERT_NE(general, nullptr);
        EXPECT_EQ(rows.count({which, "other"}), 1u) << which;
        // Covers -128 to -1; zero is left out because success has no text.
        for (int32_t code = -128; code < 0; ++code) {
            // Null here means the code has no words of its own, and KrnResultMessage must then
            // fall back to the general text.
            const char* text = KrnKnownResultMessage(which, code);
            if (text == nullptr) {
                EXPECT_STREQ(KrnResultMessage(which, code), general) << which << " " << code;
                continue;
            }
            EXPECT_STREQ(KrnResultMessage(which, code), text);
            // The key is matched as text, so the manual has to spell the code as std::to_string
            // does: "-7", not "-07".
            EXPECT_EQ(rows.count({which, std::to_string(code)}), 1u)
                << "no docs/xpmtool.md row for " << which << " " << code << ": " << text;
        }
    }
}

TEST(MessageTable, SuccessHasNoMessageAndCodesKeepTheirMeaning) {
    EXPECT_EQ(KrnResultMessage(kKrnLoad, FLT_SUCCESS), nullptr);
    // The same code means different things to different exports.
    EXPECT_STRNE(KrnResultMessage(kKrnLoad, FLT_ERR_FILE_FORMAT),
                 KrnResultMessage(kKrnSave, FLT_ERR_FILE_FORMAT));
    // A literal, so changing the kernel and the manual together still fails here.
    EXPECT_STREQ(KrnResultMessage(kKrnLoad, FLT_ERR_FILE_OPEN), "cannot open the file");
    EXPECT_EQ(KrnKnownResultMessage(kKrnLoad, FLT_SUCCESS), nullptr);
    EXPECT_EQ(KrnKnownResultMessage(kKrnInfo, -1000), nullptr);
}

}  // namespace
