#include "tools/cli/formats.h"

#include <algorithm>
#include <vector>

#include "tools/io/host_os.h"

namespace {

struct FormatRow {
    const char* name;
    const char* read;   // "yes", "no", or what of it
    const char* write;
    const char* alpha;
    const char* extensions;
};

const FormatRow kRows[] = {
    {"XPM", "yes (version 3; .xpm.gz too)", "yes", "32-bit byte-code layout", ".xpm .xpm.gz"},
    {"PNG", "yes", "yes", "yes", ".png"},
    {"JPEG", "yes", "yes", "no", ".jpg .jpeg .jpe"},
    {"GIF", "first frame", "no", "transparent index", ".gif"},
    {"BMP", "yes", "yes", "yes", ".bmp"},
    {"TGA", "yes", "yes", "yes", ".tga"},
    {"PGM/PPM", "binary", "no", "no", ".pgm .ppm .pnm"},
};

}  // namespace

std::string FormatsText() {
    const char* heads[] = {"format", "read", "write", "alpha", "extensions"};
    std::vector<std::vector<std::string>> table = {{heads, heads + 5}};
    for (const FormatRow& r : kRows) table.push_back({r.name, r.read, r.write, r.alpha, r.extensions});
    size_t width[5] = {};
    for (const auto& row : table) {
        for (size_t c = 0; c < 5; ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::string text;
    for (const auto& row : table) {
        std::string line;
        for (size_t c = 0; c < 5; ++c) {
            line += row[c];
            if (c + 1 < 5) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}
