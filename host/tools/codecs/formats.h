// The formats the tool knows, one row each: what names it, what the tool
// does with it and which codec writes it. Lookups, help texts, batch names
// and the alpha rules all read this table; a new format is a row here and
// its codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbImage;

// Output formats (Unknown: none, or one the tool only reads).
enum class ImageFormat { Unknown, Xpm, Png, Bmp, Tga, Jpeg };

// RGB or RGBA in, file bytes out; quality is JPEG's, 1 to 100.
using EncodeFn = bool (*)(const RgbImage& image, int quality, std::vector<uint8_t>* bytes,
                          std::string* error);

struct FormatRow {
    ImageFormat format;
    const char* name;   // the input guess's and the batch's name: "jpeg"
    const char* title;  // for messages and help: "JPEG"
    // Lower case, the written one first; only the first `outputExtensions`
    // name an output ("jpe" is read as JPEG, never written).
    const char* extensions[3];
    int outputExtensions;
    bool reads;
    bool writes;
    bool keepsAlpha;  // an output that keeps transparency
    EncodeFn encode;  // null for XPM, which the module writes
    bool drawn;       // read through a renderer that a machine may lack (SVG)
};

// In the order the help and the messages list them.
const std::vector<FormatRow>& Formats();

// By name ("jpeg"), by output format, or null.
const FormatRow* FindFormat(const std::string& name);
const FormatRow& RowOf(ImageFormat format);

// An output format by a path's extension (any case), or Unknown.
ImageFormat FormatFromName(const std::string& path);
// An input format's name by a path's extension (.xpm.gz is "xpm"), or "".
std::string InputFormatOfName(const std::string& path);
const char* FormatExtension(ImageFormat format);
bool KeepsAlpha(ImageFormat format);

// "PNG, BMP or XPM": the titles (or first extensions, after `prefix`) of
// the rows that pass, in the table's order.
enum class ListOf { Titles, Extensions };
std::string FormatList(bool (*pass)(const FormatRow&), ListOf what, const char* last = " or ",
                       const char* prefix = "");
bool IsOutput(const FormatRow& row);
bool IsInput(const FormatRow& row);
// An output that keeps transparency, and one of those other than XPM.
bool IsAlphaOutput(const FormatRow& row);
bool IsAlphaImageOutput(const FormatRow& row);
