// The text beside the pixels, read over the bytes in memory with the
// module's own rules: the comment rule, the values line and the colour-line
// parse are module/xpm_text's templates, instantiated here over a cursor
// instead of the module's IoRead.
#include "kernel/xpm_meta.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "color/named_colors.h"
#include "xpm_text/color_line.h"
#include "xpm_text/text_chars.h"
#include "xpm_text/values_line.h"

namespace {

struct TextCursor {
    const uint8_t* at;
    const uint8_t* end;
};

// The byte source of the comment rule: the cursor's next byte.
struct CursorBytes {
    using Handle = TextCursor*;
    static bool Next(TextCursor* cursor, uint8_t* byte) {
        if (cursor->at == cursor->end) return false;
        *byte = *cursor->at++;
        return true;
    }
};

// The text through the module's comment rule. A copy is a place to read on
// from again.
struct MemoryChars {
    XpmCharReader reader;
    TextCursor cursor;
    int32_t Read() { return XpmChar<CursorBytes>(&reader, &cursor); }
};

MemoryChars CharsFrom(const uint8_t* data, uint32_t size) {
    MemoryChars chars;
    XpmCharReaderStart(&chars.reader);
    chars.cursor = {data, data + size};
    return chars;
}

bool IsNameChar(int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsSpace(int32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The array's name: the last identifier before the first "[" ahead of the
// values line ("static char *NAME[] = {"), blanks allowed before the "[";
// "" when the declaration has none.
std::string ArrayName(const uint8_t* data, uint32_t size) {
    MemoryChars chars = CharsFrom(data, size);
    std::string word;
    bool inWord = false;
    for (;;) {
        const int32_t c = chars.Read();
        if (c == -1 || c == '"') return std::string();
        if (c == '[') return word;
        if (IsNameChar(c)) {
            if (!inWord) word.clear();
            word += static_cast<char>(c);
            inWord = true;
        } else {
            inWord = false;
            // Only blanks may stand between the name and its "[".
            if (!IsSpace(c)) word.clear();
        }
    }
}

// A hotspot coordinate: decimal digits only, at most INT32_MAX.
bool HotspotNumber(const char* word, size_t length, int32_t* value) {
    if (length == 0 || length > 10) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(word[i] - '0');
    }
    if (v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// The words of the values line after its four numbers, as libXpm reads
// them: "X Y" is the hotspot and a following "XPMEXT" says extensions
// follow the rows; an "XPMEXT" right after the numbers says so too, and a
// hotspot may then follow it. Anything else is ignored.
void ReadValuesTail(const char* text, KrnXpmImage* image, bool* extensions) {
    struct Word {
        const char* at;
        size_t length;
    } words[7] = {};
    int count = 0;
    for (const char* c = text; *c != 0 && count < 7;) {
        while (IsSpace(static_cast<unsigned char>(*c))) ++c;
        if (*c == 0) break;
        const char* start = c;
        while (*c != 0 && !IsSpace(static_cast<unsigned char>(*c))) ++c;
        words[count++] = {start, static_cast<size_t>(c - start)};
    }
    const auto isExt = [&](int i) {
        return i < count && words[i].length == 6 && std::memcmp(words[i].at, "XPMEXT", 6) == 0;
    };
    const auto hotspotAt = [&](int i) {
        int32_t x, y;
        if (i + 1 >= count || !HotspotNumber(words[i].at, words[i].length, &x) ||
            !HotspotNumber(words[i + 1].at, words[i + 1].length, &y))
            return false;
        image->hasHotspot = 1;
        image->hotspotX = x;
        image->hotspotY = y;
        return true;
    };
    *extensions = false;
    if (isExt(4)) {
        *extensions = true;
        hotspotAt(5);
    } else if (hotspotAt(4)) {
        *extensions = isExt(6);
    }
}

// Tells ParseColorLine's caller whether the line's colour is None.
struct NoneOfLine {
    bool* none;
    void operator()(const char* spec) const { *none = ColorSpecIsNone(spec); }
};

// Reads on over the pixel rows as the loader does: each row's opening
// quote, its pixels' characters, then on to its closing quote. False when
// the input ends first.
bool SkipRows(MemoryChars* chars, const XpmLayout& layout, int32_t width, int32_t height) {
    const int32_t keys = layout.byteCode ? layout.bytesPerPixel : 1;
    const int64_t pixelChars = static_cast<int64_t>(keys) * layout.keyLength * width;
    for (int32_t r = 0; r < height; ++r) {
        if (!XpmSkipToQuote(chars)) return false;
        for (int64_t k = 0; k < pixelChars; ++k)
            if (chars->Read() == -1) return false;
        int32_t c;
        do {
            c = chars->Read();
        } while (c != '"' && c != -1);
    }
    return true;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The strings after the rows: "XPMEXT name" opens an extension, the strings
// after it are its lines, "XPMENDEXT" or the end of the input ends them. A
// first string that opens none, or a string the input cuts off, ends them
// too. The sink is told Extension(name, length) and Line(text, length).
template <typename Sink>
void WalkExtensions(MemoryChars chars, Sink* sink) {
    std::string text;
    bool opened = false;
    for (;;) {
        if (!XpmSkipToQuote(&chars)) return;
        text.clear();
        int32_t c;
        while ((c = chars.Read()) != '"' && c != -1) text += static_cast<char>(c);
        if (c == -1 || StartsWith(text, "XPMENDEXT")) return;
        if (StartsWith(text, "XPMEXT")) {
            size_t at = 6;
            while (at < text.size() && IsBlank(static_cast<unsigned char>(text[at]))) ++at;
            sink->Extension(text.data() + at, text.size() - at);
            opened = true;
        } else if (opened) {
            sink->Line(text.data(), text.size());
        } else {
            return;
        }
    }
}

struct ExtensionCount {
    uint64_t extensions = 0, lines = 0, text = 0;
    void Extension(const char*, size_t length) {
        ++extensions;
        text += length + 1;
    }
    void Line(const char*, size_t length) {
        ++lines;
        text += length + 1;
    }
};

struct ExtensionFill {
    KrnXpmExtension* extensions;
    const char** lines;
    char* text;
    uint32_t extensionCount = 0;
    uint32_t lineCount = 0;
    char* Copy(const char* from, size_t length) {
        char* at = text;
        std::memcpy(at, from, length);
        at[length] = 0;
        text += length + 1;
        return at;
    }
    void Extension(const char* name, size_t length) {
        KrnXpmExtension& e = extensions[extensionCount++];
        e.name = Copy(name, length);
        e.lines = lines + lineCount;
        e.lineCount = 0;
    }
    void Line(const char* from, size_t length) {
        lines[lineCount++] = Copy(from, length);
        ++extensions[extensionCount - 1].lineCount;
    }
};

// The name and the extensions in one block: the name first, so that the
// name is the block, then the extension records, the line pointers and
// the texts.
int32_t PlaceNameAndExtensions(const std::string& name, const MemoryChars* extensionsAt,
                               KrnXpmImage* image) {
    ExtensionCount count;
    if (extensionsAt != nullptr) WalkExtensions(*extensionsAt, &count);
    const uint64_t nameBytes = (name.size() + 1 + 3) & ~static_cast<uint64_t>(3);
    const uint64_t bytes = nameBytes + count.extensions * sizeof(KrnXpmExtension) +
                           count.lines * sizeof(const char*) + count.text;
    if (bytes > SIZE_MAX) return FLT_ERR_NO_MEMORY;
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(bytes)));
    if (block == nullptr) return FLT_ERR_NO_MEMORY;
    std::memcpy(block, name.c_str(), name.size() + 1);
    image->name = block;
    if (count.extensions == 0) return FLT_SUCCESS;
    ExtensionFill fill;
    fill.extensions = reinterpret_cast<KrnXpmExtension*>(block + nameBytes);
    fill.lines = reinterpret_cast<const char**>(fill.extensions + count.extensions);
    fill.text = reinterpret_cast<char*>(fill.lines + count.lines);
    WalkExtensions(*extensionsAt, &fill);
    image->extensions = fill.extensions;
    image->extensionCount = fill.extensionCount;
    return FLT_SUCCESS;
}

int32_t ReadMeta(const uint8_t* data, uint32_t size, KrnXpmImage* image) {
    const std::string name = ArrayName(data, size);

    // The values line as the loader finds it, from the start.
    MemoryChars chars = CharsFrom(data, size);
    char text[kValuesLineMax + 1];
    int32_t width = 0, height = 0, charsPerPixel = 0;
    uint32_t numColors = 0;
    if (!ReadValuesText(&chars, text) ||
        !ScanValuesLine(text, &width, &height, &numColors, &charsPerPixel) ||
        CheckValuesLine(width, height, numColors, charsPerPixel) != FLT_SUCCESS)
        return PlaceNameAndExtensions(name, nullptr, image);
    const XpmLayout layout = ChooseLayout(numColors, charsPerPixel);
    image->layout = layout.byteCode ? KRN_XPM_BYTE_CODE
                    : layout.wide   ? KRN_XPM_WIDE
                                    : KRN_XPM_PALETTE;
    image->colorLines = numColors;
    image->charsPerPixel = charsPerPixel;
    bool extensions = false;
    ReadValuesTail(text, image, &extensions);

    // The colour table, line by line as the loader reads it. The byte-code
    // layout's grey table has no None.
    bool tableRead = true;
    for (int32_t line = 0; line < layout.colorLines; ++line) {
        bool none = false;
        ColorLine parsed;
        if (!ParseColorLine(&chars, layout.keyLength, &parsed, NoneOfLine{&none})) {
            tableRead = false;
            break;
        }
        if (!none || layout.byteCode) continue;
        if (!layout.wide) image->none[line] = 1;
        ++image->noneCount;
    }
    if (!tableRead) return PlaceNameAndExtensions(name, nullptr, image);
    image->colorTableEnd = static_cast<uint32_t>(chars.cursor.at - data);

    const bool rowsRead = extensions && SkipRows(&chars, layout, width, height);
    return PlaceNameAndExtensions(name, rowsRead ? &chars : nullptr, image);
}

}  // namespace

int32_t KrnReadXpmMeta(const uint8_t* data, uint32_t size, KrnXpmImage* image) {
    // The name and the scratch text are strings: a failed allocation is a
    // result here, never an exception across the host API.
    try {
        return ReadMeta(data, size, image);
    } catch (const std::bad_alloc&) {
        KrnXpmMetaFree(image);
        return FLT_ERR_NO_MEMORY;
    }
}

void KrnXpmMetaFree(KrnXpmImage* image) {
    std::free(const_cast<char*>(image->name));
    image->name = nullptr;
    image->extensions = nullptr;
    image->extensionCount = 0;
}
