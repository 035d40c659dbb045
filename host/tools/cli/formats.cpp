/*
 * Builds the format table in two passes: the rows from Formats() are first collected as strings,
 * then every column is padded to its widest cell. A format that needs the renderer also leaves a
 * note, and the notes follow the table after a blank line.
 */
#include "tools/cli/formats.h"

#include <algorithm>
#include <vector>

#include "tools/codecs/formats.h"
#include "tools/codecs/svg_file.h"

namespace {

const char* YesNo(bool yes) { return yes ? "yes" : "no"; }

}  // namespace

std::string FormatsText() {
    // The manual's columns; alpha only for a format the tool writes.
    std::vector<std::vector<std::string>> table = {
        {"format", "extensions", "read", "write", "alpha"}};
    // A format drawn by a renderer is read where the renderer is.
    std::string why;
    // Asked once for the whole table; `why` is used only in the notes, when the answer is no.
    const bool drawable = SvgReadable(&why);
    std::string notes;
    for (const FormatRow& row : Formats()) {
        std::string extensions;
        for (const char* ext : row.extensions) {
            // A null entry ends a row's list early; a row without one ends with the array.
            if (ext == nullptr) break;
            extensions += (extensions.empty() ? "." : " .") + std::string(ext);
        }
        if (row.drawn) {
            notes += std::string(row.title) +
                     (drawable ? ": read here, drawn by librsvg\n"
                               : ": not read here: " + why + "\n  " + SvgNeeds() + "\n");
        }
        table.push_back({row.title, extensions, YesNo(row.reads && (!row.drawn || drawable)),
                         YesNo(row.writes), row.writes ? YesNo(row.keepsAlpha) : "-"});
    }
    std::vector<size_t> width(table[0].size(), 0);
    for (const auto& line : table) {
        for (size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
    }
    std::string text;
    for (const auto& line : table) {
        std::string out;
        for (size_t c = 0; c < line.size(); ++c) {
            out += line[c];
            // In a column 6 wide, a 3-byte cell is followed by 3 + 2 blanks. The last column gets
            // none, so no line ends in padding.
            if (c + 1 < line.size()) out += std::string(width[c] - line[c].size() + 2, ' ');
        }
        text += out + "\n";
    }
    return notes.empty() ? text : text + "\n" + notes;
}
