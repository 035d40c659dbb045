/*
 * Rewrites the header of an XPM as it passes through a pair of write and close hooks.
 * InstallPortableXpm keeps the hooks it finds and puts PassWrite and PassClose in front of them.
 * Take gathers a line from however many pieces it comes in, and HeadLine drops, rewrites or
 * forwards it. The stage only moves forward, from Head to Rows directly or by way of AfterTable,
 * and at Rows writes go straight on. All state sits in the PortableXpm, so one pass serves one
 * text, and an unfinished line comes out only at the close.
 */
#include "tools/filter/portable_xpm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void Emit(PortableXpm* pass, int32_t handle, const std::string& text) {
    if (!text.empty())
        pass->nextWrite(handle, text.data(), static_cast<uint32_t>(text.size()), pass->nextWriteData);
}

// -1 for anything but a hex digit; ColourLine looks only at the sign and copies the character
// itself, so its case is kept.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "W H N C", from the module's padded line; the line itself when it does
// not read as one.
std::string ValuesLine(PortableXpm* pass, const std::string& line) {
    unsigned long width = 0, height = 0, colours = 0, chars = 0;
    char tail[4] = {};
    // The blanks in the format match any run of padding, and %3s skips those before the closing
    // quote: `"  16  8  3 1 ",` gives 16, 8, 3, 1 and a tail of `",`. The count must be 5, so a
    // line with a field missing is left alone and pass->colours stays 0.
    if (std::sscanf(line.c_str(), "\" %lu %lu %lu %lu%3s", &width, &height, &colours, &chars,
                    tail) != 5 ||
        std::strcmp(tail, "\",") != 0)
        return line;
    pass->colours = static_cast<uint32_t>(colours);
    pass->charsPerPixel = static_cast<uint32_t>(chars);
    char out[96];
    std::snprintf(out, sizeof out, "\"%lu %lu %lu %lu\",\n", width, height, colours, chars);
    return out;
}

// `"K c #rrrrggggbbbb",` as `"K c #rrggbb",`, or `"K c None",` for the
// transparent index.
std::string ColourLine(const PortableXpm* pass, const std::string& line, uint32_t index) {
    // Where the text after the key starts: the opening quote plus the key's characters. With one
    // character a key, a line must be 2 + 4 + 12 + 3 = 21 bytes long, newline included, to be
    // rewritten.
    const size_t key = 1 + pass->charsPerPixel;
    const std::string form = " c #";
    if (line.size() != key + form.size() + 12 + 3 || line[0] != '"' ||
        line.compare(key, form.size(), form) != 0 || line.compare(line.size() - 3, 3, "\",\n") != 0)
        return line;
    std::string out = line.substr(0, key);
    if (index < pass->none.size() && pass->none[index]) return out + " c None\",\n";
    out += form;
    for (size_t channel = 0; channel < 3; ++channel) {
        // Each channel has four digits, of which the first two are kept: #12345678ABCD becomes
        // #1256ABs first, third and fifth pairs, that is #1256AB.
        const size_t at = key + form.size() + channel * 4;
        for (size_t k = 0; k < 2; ++k) {
            if (HexDigit(line[at + k]) < 0) return line;
            out += line[at + k];
        }
    }
    return out + "\",\n";
}

bool IsCommentLine(const std::string& line) {
    return line.compare(0, 2, "/*") == 0 && line.size() >= 5 &&
           line.compare(line.size() - 3, 3, "*/\n") == 0;
}

// One complete header line.
void HeadLine(PortableXpm* pass, int32_t handle, const std::string& line) {
    const uint32_t number = pass->linesSeen++;
    if (pass->stage == PortableXpm::Stage::AfterTable) {
        if (!IsCommentLine(line)) {
            pass->stage = PortableXpm::Stage::Rows;
            Emit(pass, handle, line);
        }
        return;
    }
    // The signature stays; the other comments go.
    if (number > 0 && IsCommentLine(line)) return;
    if (line[0] != '"') return Emit(pass, handle, line);
    if (!pass->valuesSeen) {
        pass->valuesSeen = true;
        // ValuesLine also sets the colour count and key width, so it has to run before the test
        // below. A line it could not read leaves the count at 0, and the rest of the text then
        // goes on as it is.
        Emit(pass, handle, ValuesLine(pass, line));
        // A table this pass does not know (the byte-code layout) stays.
        if (pass->colours == 0 || pass->colours > 256 || pass->charsPerPixel < 1 ||
            pass->charsPerPixel > 2)
            pass->stage = PortableXpm::Stage::Rows;
        return;
    }
    // The count before the increment is the palette index: the first quoted line after the values
    // is index 0, matching pass->none. Lines without a leading quote are not counted.
    Emit(pass, handle, ColourLine(pass, line, pass->coloursSeen));
    if (++pass->coloursSeen == pass->colours) pass->stage = PortableXpm::Stage::AfterTable;
}

void Take(PortableXpm* pass, int32_t handle, const char* data, size_t size) {
    size_t at = 0;
    while (at < size && pass->stage != PortableXpm::Stage::Rows) {
        // After the table, a piece that begins other than a comment is rows.
        if (pass->stage == PortableXpm::Stage::AfterTable && pass->line.empty() &&
            data[at] != '/') {
            pass->stage = PortableXpm::Stage::Rows;
            break;
        }
        const char* end = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const size_t stop = end == nullptr ? size : static_cast<size_t>(end - data) + 1;
        pass->line.append(data + at, stop - at);
        at = stop;
        if (end != nullptr) {
            std::string line;
            // Empties pass->line before the line is handled, so the next bytes start a new one and
            // the AfterTable test above sees a line's start.
            line.swap(pass->line);
            HeadLine(pass, handle, line);
        }
    }
    if (at < size) pass->nextWrite(handle, data + at, static_cast<uint32_t>(size - at),
                                   pass->nextWriteData);
}

// The header's pieces. Called from inside the module: nothing may throw
// through it.
__attribute__((noinline)) int32_t HeadWrite(PortableXpm* pass, int32_t handle, const void* data,
                                            uint32_t size) {
    try {
        Take(pass, handle, static_cast<const char*>(data), static_cast<size_t>(size));
    } catch (...) {
        // No memory for a header line: the text goes on unchanged.
        pass->stage = PortableXpm::Stage::Rows;
        Emit(pass, handle, pass->line);
        return -1;
    }
    // The caller's own count, not that of the bytes sent on: those may be fewer, or none yet while
    // a line is still being gathered.
    return static_cast<int32_t>(size);
}

// One call per pixel: the rows go straight on.
int32_t FLT_STDCALL PassWrite(int32_t handle, const void* data, uint32_t size,
                              uint32_t userData) {
    auto* pass = reinterpret_cast<PortableXpm*>(static_cast<uintptr_t>(userData));
    if (pass->stage == PortableXpm::Stage::Rows || size == 0)
        return pass->nextWrite(handle, data, size, pass->nextWriteData);
    return HeadWrite(pass, handle, data, size);
}

int32_t FLT_STDCALL PassClose(int32_t handle, uint32_t userData) {
    auto* pass = reinterpret_cast<PortableXpm*>(static_cast<uintptr_t>(userData));
    // A save cut short leaves its last piece as written.
    Emit(pass, handle, pass->line);
    // The leftover goes out before the next close hook runs, and is cleared so that it is not
    // written again.
    pass->line.clear();
    return pass->nextClose(handle, pass->nextCloseData);
}

}  // namespace

void InstallPortableXpm(PortableXpm* pass, ThreadSettings* settings) {
    // The old hooks are saved before they are replaced. Installing the same pass twice on the same
    // settings would save PassWrite as its own next hook, and it would call itself without end.
    pass->nextWrite = settings->writeHook;
    pass->nextWriteData = settings->writeUserData;
    pass->nextClose = settings->closeHook;
    pass->nextCloseData = settings->closeUserData;
    // The hooks carry 32 bits of user data, so the address of the pass must fit in them, and the
    // pass must stay in place until the close.
    const uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pass));
    settings->writeHook = PassWrite;
    settings->writeUserData = self;
    settings->closeHook = PassClose;
    settings->closeUserData = self;
}

namespace {

int32_t FLT_STDCALL CollectWrite(int32_t, const void* data, uint32_t size, uint32_t userData) {
    reinterpret_cast<std::string*>(static_cast<uintptr_t>(userData))
        ->append(static_cast<const char*>(data), static_cast<size_t>(size));
    return static_cast<int32_t>(size);
}

int32_t FLT_STDCALL CollectClose(int32_t, uint32_t) { return 0; }

}  // namespace

std::string PortableXpmText(const std::string& moduleText, const std::vector<bool>& none,
                            size_t piece) {
    std::string out;
    ThreadSettings settings = {};
    settings.writeHook = CollectWrite;
    settings.writeUserData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&out));
    settings.closeHook = CollectClose;
    PortableXpm pass;
    pass.none = none;
    InstallPortableXpm(&pass, &settings);
    // `piece` must be above 0, or the loop never advances. A piece of 1 splits every line at every
    // byte.
    for (size_t at = 0; at < moduleText.size(); at += piece) {
        const size_t size = std::min(piece, moduleText.size() - at);
        settings.writeHook(0, moduleText.data() + at, static_cast<uint32_t>(size),
                           settings.writeUserData);
    }
    settings.closeHook(0, settings.closeUserData);
    return out;
}
