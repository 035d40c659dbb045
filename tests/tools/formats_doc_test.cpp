// The format table of docs/xpmtool.md against the tool's own
// (tools/codecs/formats.h): the same rows in the same order, each with the
// same extensions and the same reads, writes and alpha columns.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/codecs/formats.h"

namespace {

// Cells come back trimmed, in file order. A manual that cannot be opened or has no such table
// gives an empty list, which the caller must check for.
std::vector<std::vector<std::string>> ManualRows() {
    std::ifstream in(std::string(XPM_SOURCE_DIR) + "/docs/xpmtool.md");
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        // The header must match to the character: a reworded or realigned column title means the
        // table is not found.
        if (line == "| format | extensions | reads | writes | keeps alpha |") {
            inTable = true;
            continue;
        }
        if (!inTable || line.compare(0, 4, "|---") == 0) continue;
        // The first line that is not a row ends the table, so later tables in the manual are not
        // read.
        if (line.empty() || line[0] != '|') break;
        std::vector<std::string> cells;
        // Dropping the leading bar avoids an empty first cell, and the closing bar adds none: "| a
        // | b |" gives "a" and "b".
        std::istringstream cellsIn(line.substr(1));
        std::string cell;
        while (std::getline(cellsIn, cell, '|')) {
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

// Builds the manual's spelling, as in "`.x` `.y`", stopping at the first null slot.
std::string Extensions(const FormatRow& row) {
    std::string list;
    for (const char* ext : row.extensions) {
        if (!ext) break;
        list += (list.empty() ? "`." : " `.") + std::string(ext) + "`";
    }
    return list;
}

const char* YesNo(bool yes) { return yes ? "yes" : "no"; }

TEST(FormatsDoc, ManualTableIsTheToolsTable) {
    const auto manual = ManualRows();
    ASSERT_FALSE(manual.empty()) << "no format table in docs/xpmtool.md";
    const auto& rows = Formats();
    // Must stop the test on a mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(manual.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const FormatRow& row = rows[i];
        // A format that is not written must show a dash for alpha, whatever its keepsAlpha says.
        const std::vector<std::string> expected = {row.title, Extensions(row), YesNo(row.reads),
                                                   YesNo(row.writes),
                                                   row.writes ? YesNo(row.keepsAlpha) : "—"};
        EXPECT_EQ(manual[i], expected) << "docs/xpmtool.md format row " << i + 1;
    }
}

// Each output's codec is in its row, and the lookups go by the row: every
// output extension finds its format and the batch extension is the first.
TEST(FormatsDoc, EveryOutputRowHasItsCodecAndLookups) {
    for (const FormatRow& row : Formats()) {
        if (!row.writes) {
            EXPECT_EQ(FormatFromName(std::string("x.") + row.extensions[0]), ImageFormat::Unknown)
                << row.name;
            continue;
        }
        // Checked both ways: among written rows, XPM alone has no encode function.
        EXPECT_EQ(row.encode == nullptr, row.format == ImageFormat::Xpm) << row.name;
        EXPECT_STREQ(FormatExtension(row.format), row.extensions[0]);
        // Only the first outputExtensions entries name an output; later ones may be for reading
        // only, as .jpe below.
        for (int i = 0; i < row.outputExtensions; ++i) {
            std::string upper = std::string("A.") + row.extensions[i];
            // The cast to unsigned char matters because toupper is undefined for negative values.
            for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(FormatFromName(upper), row.format) << upper;
        }
    }
    EXPECT_EQ(InputFormatOfName("icon.xpm.gz"), "xpm");
    EXPECT_EQ(InputFormatOfName("photo.JPE"), "jpeg");
    EXPECT_EQ(FormatFromName("photo.jpe"), ImageFormat::Unknown);
}

}  // namespace
