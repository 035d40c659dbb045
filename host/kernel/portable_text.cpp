#include "kernel/portable_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// One save's state, made afresh for each save.
struct PassState {
    PortableForm form;
    bool active = false;

    // The hooks the text goes on to.
    WriteHookFn nextWrite = krnDefaultWrite;
    uint32_t nextWriteData = 0;
    CloseHookFn nextClose = krnDefaultClose;
    uint32_t nextCloseData = 0;

    // Head: lines gathered one at a time up to the pixels; Rows: on as
    // they come, gathered into large pieces; Keys: each key looked up;
    // Through: straight on to the next hook, after the closing brace of
    // re-keyed rows, for text the pass does not know and once it is over.
    enum class Stage { Head, AfterTable, Rows, Keys, Through };
    Stage stage = Stage::Through;
    // Rows: the bytes the buffer may hold before a pixel takes the slow
    // way; 0 in every other stage.
    uint32_t fastEnd = 0;
    std::string line;
    uint32_t linesSeen = 0;
    bool valuesSeen = false;
    uint32_t colours = 0;  // the module's colour lines
    uint32_t coloursSeen = 0;
    uint32_t chars = 0;  // the module's characters per pixel
    uint32_t newChars = 0;
    bool newKeys = false;  // one character from kKeyAlphabet for the module's two
    uint32_t linesWritten = 0;
    bool noneWritten = false;
    uint16_t noneKey = 0;

    // The module's key (its one or two bytes) to the key written (one or
    // two bytes, the first in the low byte).
    std::vector<uint16_t> keyMap;
    bool inString = false;
    uint32_t keyLength = 0;
    char key[2] = {0, 0};
    std::string pending;  // what follows a row, until a ',' or the '}'
    int32_t handle = -1;
};

// The state and the text on its way, whose 32 KiB are kept from save to
// save.
struct PortableText : PassState {
    HookSink out;
};

namespace {

bool IsNone(const PortableText* pass, uint32_t index) {
    return pass->form.none != nullptr && pass->form.none[index] != 0;
}

void Emit(PortableText* pass, int32_t handle, const std::string& text) {
    if (!text.empty())
        pass->nextWrite(handle, text.data(), static_cast<uint32_t>(text.size()),
                        pass->nextWriteData);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Up to four plain numbers of the module's values line, which pads them
// with blanks; false when it does not read so.
bool ReadValues(const std::string& line, uint32_t values[4]) {
    size_t at = 1;
    for (int k = 0; k < 4; ++k) {
        while (at < line.size() && line[at] == ' ') ++at;
        uint64_t value = 0;
        const size_t start = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && value < (1u << 31))
            value = value * 10 + static_cast<uint32_t>(line[at++] - '0');
        if (at == start || value >= (1u << 31)) return false;
        values[k] = static_cast<uint32_t>(value);
    }
    while (at < line.size() && line[at] == ' ') ++at;
    return line.compare(at, std::string::npos, "\",\n") == 0;
}

uint32_t KeyCode(const char* key, uint32_t length) {
    const uint32_t first = static_cast<unsigned char>(key[0]);
    return length == 1 ? first : first << 8 | static_cast<unsigned char>(key[1]);
}

void PutKey(std::string* text, uint16_t key, uint32_t length) {
    *text += static_cast<char>(key & 0xFF);
    if (length == 2) *text += static_cast<char>(key >> 8);
}

// The values line: the count of lines written, and how the keys change.
std::string ValuesLine(PortableText* pass, const std::string& line) {
    uint32_t values[4];
    if (!ReadValues(line, values) || values[2] == 0 || values[2] > 256 || values[3] < 1 ||
        values[3] > 2) {
        // A table this pass does not know (the byte-code layout) stays.
        pass->stage = PassState::Stage::Through;
        return line;
    }
    pass->colours = values[2];
    pass->chars = values[3];
    uint32_t noneCount = 0;
    for (uint32_t i = 0; i < pass->colours; ++i) noneCount += IsNone(pass, i) ? 1 : 0;
    const uint32_t written = pass->colours - noneCount + (noneCount > 0 ? 1 : 0);
    pass->newChars = std::max<uint32_t>(KeyLength(written), 1);
    if (pass->newChars > pass->chars) pass->newChars = pass->chars;
    pass->newKeys = pass->newChars != pass->chars;
    if (pass->newKeys || noneCount > 1 || pass->form.extensionCount > 0)
        pass->keyMap.assign(pass->chars == 1 ? 256 : 65536, 0);
    return PortableValuesLine(pass->form, values[0], values[1], written, pass->newChars);
}

// `"K c #rrrrggggbbbb",` as `"K c #rrggbb",` under the key written; the
// first None index as `"K c None",`, the others as nothing.
std::string ColourLine(PortableText* pass, const std::string& line, uint32_t index) {
    const size_t key = 1 + pass->chars;
    const char form[] = " c #";
    const size_t formLength = sizeof form - 1;
    if (line.size() != key + formLength + 12 + 3 || line[0] != '"' ||
        line.compare(key, formLength, form) != 0 || line.compare(line.size() - 3, 3, "\",\n") != 0)
        return line;
    for (size_t k = 0; k < 12; ++k)
        if (HexDigit(line[key + formLength + k]) < 0) return line;
    const uint32_t code = KeyCode(&line[1], pass->chars);
    uint16_t written =
        static_cast<uint16_t>(pass->chars == 1 ? code : (code >> 8) | (code & 0xFF) << 8);
    const bool none = IsNone(pass, index);
    if (none && pass->noneWritten) {
        if (!pass->keyMap.empty()) pass->keyMap[code] = pass->noneKey;
        return std::string();
    }
    if (pass->newKeys) written = static_cast<uint8_t>(kKeyAlphabet[pass->linesWritten]);
    ++pass->linesWritten;
    if (!pass->keyMap.empty()) pass->keyMap[code] = written;
    std::string out = "\"";
    PutKey(&out, written, pass->newChars);
    if (none) {
        pass->noneWritten = true;
        pass->noneKey = written;
        return out + " c None\",\n";
    }
    out += form;
    for (size_t channel = 0; channel < 3; ++channel)
        out.append(line, key + formLength + channel * 4, 2);
    return out + "\",\n";
}

bool IsCommentLine(const std::string& line) {
    return line.compare(0, 2, "/*") == 0 && line.size() >= 5 &&
           line.compare(line.size() - 3, 3, "*/\n") == 0;
}

void StartRows(PortableText* pass, int32_t handle) {
    pass->stage = pass->keyMap.empty() ? PassState::Stage::Rows : PassState::Stage::Keys;
    if (pass->stage == PassState::Stage::Rows) pass->fastEnd = HookSink::kSize - 2;
    pass->handle = handle;
    pass->out.Reset(pass->nextWrite, pass->nextWriteData, handle);
}

// One complete header line.
void HeadLine(PortableText* pass, int32_t handle, const std::string& line) {
    const uint32_t number = pass->linesSeen++;
    if (number == 0) return Emit(pass, handle, line);  // the signature
    if (IsCommentLine(line)) return;
    if (line[0] != '"') {
        // The declaration, under the portable name.
        if (!pass->valuesSeen && line.size() >= 6 &&
            line.compare(line.size() - 6, 6, "] = {\n") == 0)
            return Emit(pass, handle, PortableHead(pass->form).substr(sizeof "/* XPM */\n" - 1));
        return Emit(pass, handle, line);
    }
    if (!pass->valuesSeen) {
        pass->valuesSeen = true;
        return Emit(pass, handle, ValuesLine(pass, line));
    }
    Emit(pass, handle, ColourLine(pass, line, pass->coloursSeen));
    if (++pass->coloursSeen == pass->colours) pass->stage = PassState::Stage::AfterTable;
}

// The rows with their keys looked up, and the extensions before the '}'.
void TakeKeys(PortableText* pass, const char* data, size_t size) {
    HookSink& out = pass->out;
    const uint32_t chars = pass->chars, newChars = pass->newChars;
    const uint16_t* map = pass->keyMap.data();
    for (size_t at = 0; at < size; ++at) {
        const char c = data[at];
        if (pass->inString) {
            if (c == '"') {
                out.Put(pass->key, pass->keyLength);  // a cut-off key as it was
                pass->keyLength = 0;
                out.Put('"');
                pass->inString = false;
                continue;
            }
            pass->key[pass->keyLength++] = c;
            if (pass->keyLength < chars) continue;
            pass->keyLength = 0;
            const uint16_t written = map[KeyCode(pass->key, chars)];
            if (written == 0) {
                out.Put(pass->key, chars);  // no key of the table: as it was
                continue;
            }
            out.Put(static_cast<char>(written & 0xFF));
            if (newChars == 2) out.Put(static_cast<char>(written >> 8));
            continue;
        }
        if (c == '"') {
            out.Put(pass->pending);
            pass->pending.clear();
            out.Put('"');
            pass->inString = true;
        } else if (c == '}') {
            pass->pending.clear();
            const std::string ending = PortableEnding(pass->form);
            out.Put(ending.data(), ending.size() - 2);  // up to the '}'
            out.Flush();
            pass->stage = PassState::Stage::Through;
            if (at + 1 < size)
                pass->nextWrite(pass->handle, data + at + 1, static_cast<uint32_t>(size - at - 1),
                                pass->nextWriteData);
            return;
        } else {
            pass->pending += c;
        }
    }
}

void Take(PortableText* pass, int32_t handle, const char* data, size_t size) {
    size_t at = 0;
    while (at < size &&
           (pass->stage == PassState::Stage::Head || pass->stage == PassState::Stage::AfterTable)) {
        // After the table, a piece that begins other than a comment is rows.
        if (pass->stage == PassState::Stage::AfterTable && pass->line.empty() && data[at] != '/') {
            StartRows(pass, handle);
            break;
        }
        const char* end = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const size_t stop = end == nullptr ? size : static_cast<size_t>(end - data) + 1;
        pass->line.append(data + at, stop - at);
        at = stop;
        if (end != nullptr) {
            std::string line;
            line.swap(pass->line);
            if (pass->stage == PassState::Stage::AfterTable && !IsCommentLine(line)) {
                StartRows(pass, handle);
                Take(pass, handle, line.data(), line.size());
                continue;
            }
            if (pass->stage == PassState::Stage::Head) HeadLine(pass, handle, line);
        }
    }
    if (at >= size) return;
    if (pass->stage == PassState::Stage::Keys) return TakeKeys(pass, data + at, size - at);
    if (pass->stage == PassState::Stage::Rows) return pass->out.Put(data + at, size - at);
    pass->nextWrite(handle, data + at, static_cast<uint32_t>(size - at), pass->nextWriteData);
}

// Everything but the rows that pass straight on. Called from inside the
// module: nothing may throw through it.
__attribute__((noinline)) int32_t SlowWrite(PortableText* pass, int32_t handle, const void* data,
                                            uint32_t size) {
    try {
        Take(pass, handle, static_cast<const char*>(data), static_cast<size_t>(size));
    } catch (...) {
        // No memory for a header line: the text goes on unchanged.
        pass->fastEnd = 0;
        pass->out.Flush();
        Emit(pass, handle, pass->line);
        pass->line.clear();
        pass->stage = PassState::Stage::Through;
        return -1;
    }
    return static_cast<int32_t>(size);
}

PortableText* PassOf(uint32_t userData) {
    return reinterpret_cast<PortableText*>(static_cast<uintptr_t>(userData));
}

__attribute__((noinline)) int32_t FLT_STDCALL OtherWrite(int32_t handle, const void* data,
                                                         uint32_t size, uint32_t userData) {
    PortableText* pass = PassOf(userData);
    if (pass->stage == PassState::Stage::Rows) {
        pass->out.Put(static_cast<const char*>(data), size);
        return static_cast<int32_t>(size);
    }
    // A re-keyed pixel as the module writes it: one whole key in a row.
    if (pass->stage == PassState::Stage::Keys && pass->inString && pass->keyLength == 0 &&
        size == pass->chars) {
        const uint16_t written = pass->keyMap[KeyCode(static_cast<const char*>(data), size)];
        if (written != 0) {
            pass->out.Put(static_cast<char>(written & 0xFF));
            if (pass->newChars == 2) pass->out.Put(static_cast<char>(written >> 8));
            return static_cast<int32_t>(size);
        }
    }
    if (pass->stage == PassState::Stage::Through || size == 0)
        return pass->nextWrite(handle, data, size, pass->nextWriteData);
    return SlowWrite(pass, handle, data, size);
}

// One call per pixel: rows whose keys stay go on as they are, in pieces
// of 32 KiB, which costs less than a call of the next hook per pixel. The
// pixel of one or two bytes is stored without a frame (the arguments are
// read where the caller put them), as the default write hook does.
int32_t FLT_STDCALL PassWrite(volatile int32_t handle, const void* volatile data,
                              volatile uint32_t size, volatile uint32_t userData) {
    PortableText* pass = PassOf(userData);
    const size_t used = pass->out.Used();
    if (__builtin_expect(used < pass->fastEnd, 1)) {
        const char* in = static_cast<const char*>(data);
        char* to = pass->out.End();
        const uint32_t n = size;  // one read of the volatile
        if (n == 1) {
            to[0] = in[0];
            pass->out.Commit(1);
            return 1;
        }
        if (n == 2) {
            to[0] = in[0];
            to[1] = in[1];
            pass->out.Commit(2);
            return 2;
        }
    }
    return OtherWrite(handle, data, size, userData);
}

// What the pass holds goes out before the close; a save cut short leaves
// its last piece as written.
void Drain(PortableText* pass, int32_t handle) {
    pass->fastEnd = 0;
    if (pass->stage == PassState::Stage::Keys) {
        pass->out.Put(pass->key, pass->keyLength);
        pass->out.Put(pass->pending);
    }
    pass->out.Flush();
    Emit(pass, handle, pass->line);
    pass->line.clear();
    pass->pending.clear();
    pass->keyLength = 0;
    pass->stage = PassState::Stage::Through;
}

int32_t FLT_STDCALL PassClose(int32_t handle, uint32_t userData) {
    PortableText* pass = PassOf(userData);
    if (pass->active) {
        try {
            Drain(pass, handle);
        } catch (...) {
        }
    }
    return pass->nextClose(handle, pass->nextCloseData);
}

}  // namespace

void PortableTextDeleter::operator()(PortableText* pass) const { delete pass; }

PortableTextPtr BeginPortableText(const PortableForm& form, ThreadSettings* settings) {
    PortableTextPtr owned(new PortableText());
    PortableText* pass = owned.get();
    pass->form = form;
    pass->active = true;
    pass->stage = PassState::Stage::Head;
    pass->nextWrite = settings->writeHook;
    pass->nextWriteData = settings->writeUserData;
    pass->nextClose = settings->closeHook;
    pass->nextCloseData = settings->closeUserData;
    const uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pass));
    settings->writeHook = PassWrite;
    settings->writeUserData = self;
    settings->closeHook = PassClose;
    settings->closeUserData = self;
    return owned;
}

void EndPortableText(PortableText* pass) {
    // The module closes what it opened; what a save cut short before it
    // left is dropped with the pass.
    pass->line.clear();
    pass->pending.clear();
    pass->keyMap.clear();
    pass->keyMap.shrink_to_fit();
    pass->stage = PassState::Stage::Through;
    pass->fastEnd = 0;
    pass->form = PortableForm();
    pass->active = false;
}

namespace {

int32_t FLT_STDCALL CollectWrite(int32_t, const void* data, uint32_t size, uint32_t userData) {
    reinterpret_cast<std::string*>(static_cast<uintptr_t>(userData))
        ->append(static_cast<const char*>(data), static_cast<size_t>(size));
    return static_cast<int32_t>(size);
}

int32_t FLT_STDCALL CollectClose(int32_t, uint32_t) { return 0; }

}  // namespace

std::string PortableTextOf(const std::string& moduleText, const PortableForm& form, size_t piece) {
    std::string out;
    ThreadSettings settings = {};
    settings.writeHook = CollectWrite;
    settings.writeUserData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&out));
    settings.closeHook = CollectClose;
    PortableTextPtr owned = BeginPortableText(form, &settings);
    PortableText* pass = owned.get();
    for (size_t at = 0; at < moduleText.size(); at += piece) {
        const size_t size = std::min(piece, moduleText.size() - at);
        settings.writeHook(3, moduleText.data() + at, static_cast<uint32_t>(size),
                           settings.writeUserData);
    }
    settings.closeHook(3, settings.closeUserData);
    EndPortableText(pass);
    return out;
}
