/*
 * Holds the format table and answers questions about it by walking its rows in order, the first
 * match winning. Names and extensions lead to a row or a format, a format leads back to its row,
 * and the list builder filters rows through a predicate. The table is built on first use and not
 * changed afterwards, so pointers and references to its rows stay valid.
 */
#include "tools/codecs/formats.h"

#include "tools/codecs/image_file.h"
#include "tools/io/host_os.h"

const std::vector<FormatRow>& Formats() {
    // PNG, BMP, TGA, JPEG, then XPM: the order of --to's list.
    static const std::vector<FormatRow> kRows = {
        {ImageFormat::Png, "png", "PNG", {"png"}, 1, true, true, true, EncodePngImage, false},
        {ImageFormat::Bmp, "bmp", "BMP", {"bmp"}, 1, true, true, true, EncodeBmp, false},
        {ImageFormat::Tga, "tga", "TGA", {"tga"}, 1, true, true, true, EncodeTga, false},
        {ImageFormat::Jpeg,
         "jpeg",
         "JPEG",
         {"jpg", "jpeg", "jpe"},
         2,
         true,
         true,
         false,
         EncodeJpegImage,
         false},
        {ImageFormat::Xpm, "xpm", "XPM", {"xpm"}, 1, true, true, true, nullptr, false},
        {ImageFormat::Unknown, "gif", "GIF", {"gif"}, 0, true, false, false, nullptr, false},
        {ImageFormat::Unknown,
         "pnm",
         "PGM/PPM",
         {"pgm", "ppm", "pnm"},
         0,
         true,
         false,
         false,
         nullptr,
         false},
        // Drawn by librsvg at the size asked for (tools/codecs/svg_file.h).
        {ImageFormat::Unknown, "svg", "SVG", {"svg", "svgz"}, 0, true, false, false, nullptr, true},
    };
    return kRows;
}

const FormatRow* FindFormat(const std::string& name) {
    for (const FormatRow& row : Formats()) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

const FormatRow& RowOf(ImageFormat format) {
    // Returned for a format that no row writes. Its first extension is an empty string, not null,
    // so FormatExtension can pass it on as it is.
    static const FormatRow kNone = {
        ImageFormat::Unknown, "", "", {""}, 0, false, false, false, nullptr, false};
    for (const FormatRow& row : Formats()) {
        // The read-only rows all carry Unknown; without the writes test, RowOf(Unknown) would
        // return the gif row.
        if (row.writes && row.format == format) return row;
    }
    return kNone;
}

ImageFormat FormatFromName(const std::string& path) {
    const std::string ext = LowerExtension(path);
    for (const FormatRow& row : Formats()) {
        // Read-only rows have a count of 0 and are passed over, so "gif" gives Unknown.
        for (int i = 0; i < row.outputExtensions; ++i) {
            if (ext == row.extensions[i]) return row.format;
        }
    }
    return ImageFormat::Unknown;
}

std::string InputFormatOfName(const std::string& path) {
    std::string ext = LowerExtension(path);
    // Drops the three characters of ".gz" and looks again: "a.xpm.gz" becomes "a.xpm", which gives
    // "xpm".
    if (ext == "gz") ext = LowerExtension(path.substr(0, path.size() - 3));
    for (const FormatRow& row : Formats()) {
        for (const char* e : row.extensions) {
            // Rows with fewer than three extensions end in null slots, which must not reach the
            // string comparison.
            if (row.reads && e && ext == e) return row.name;
        }
    }
    return "";
}

const char* FormatExtension(ImageFormat format) { return RowOf(format).extensions[0]; }

bool KeepsAlpha(ImageFormat format) { return RowOf(format).keepsAlpha; }

bool IsOutput(const FormatRow& row) { return row.writes; }
bool IsInput(const FormatRow& row) { return row.reads; }
bool IsAlphaOutput(const FormatRow& row) { return row.writes && row.keepsAlpha; }
bool IsAlphaImageOutput(const FormatRow& row) {
    return IsAlphaOutput(row) && row.format != ImageFormat::Xpm;
}

std::string FormatList(bool (*pass)(const FormatRow&), ListOf what, const char* last,
                       const char* prefix) {
    std::vector<std::string> names;
    for (const FormatRow& row : Formats()) {
        if (!pass(row)) continue;
        names.push_back(what == ListOf::Titles ? std::string(row.title)
                                               : std::string(prefix) + row.extensions[0]);
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last separator replaces the comma before the final name: three titles give "PNG, BMP
        // or TGA", a single one has no separator, and none gives an empty string.
        if (i > 0) list += i + 1 == names.size() ? last : ", ";
        list += names[i];
    }
    return list;
}
