#include "xpm_read/loader.h"

#include <cstring>

#include "color/color_spec.h"
#include "color/key_index.h"
#include "color/palette.h"
#include "color/pixel_key_table.h"
#include "filter/io.h"
#include "filter/kernel_api.h"
#include "xpm_read/char_reader.h"
#include "xpm_read/probe.h"

static_assert(sizeof(PixelKeyRecord) == 16, "colour records are 16 bytes each");

namespace {

// A key must fit the record's key field with its NUL.
constexpr int32_t kMaxKeyLength = static_cast<int32_t>(sizeof(PixelKeyRecord::key)) - 1;
// The row and pixel counters of the format are 16-bit signed.
constexpr int32_t kMaxDimension = 32767;
constexpr int32_t kContextKeyMax = 2;
constexpr int32_t kColorSpecMax = 39;
constexpr int32_t kByteCodeColorLines = 256;
constexpr int32_t kByteCodeKeyLength = 2;
constexpr int32_t kMaxBytesPerPixel = 4;

inline bool IsBlank(int32_t c) { return c == ' ' || c == '\t'; }

// Guards for what a load obtains; each gives it back on every way out.
// Declared in the order obtained, so they are released palette first and
// the file last.
struct FileGuard {
    int32_t handle;
    ~FileGuard() { IoClose(handle); }
};

struct TableGuard {
    PixelKeyTable table;
    bool live = false;
    ~TableGuard() {
        if (live) PixelKeyTableDestroy(&table);
    }
};

struct KeyIndexGuard {
    PixelKeyIndex index;
    bool live = false;
    ~KeyIndexGuard() {
        if (live) PixelKeyIndexDestroy(&index);
    }
};

template <typename T>
struct KernelBlock {
    T* block = nullptr;
    ~KernelBlock() {
        if (block) krnFree(block);
    }
};

struct LoadState {
    XpmCharReader reader;
    int32_t handle;
    int32_t Read() { return ReadXpmChar(&reader, handle); }
    // Reads on until a double quote; false when the input ends first.
    bool SkipToQuote() {
        int32_t c;
        do {
            c = Read();
            if (c == -1) return false;
        } while (c != '"');
        return true;
    }
    // On to the row's closing quote, so a row without its comma does not
    // swallow the next one; the end of the input is no failure here.
    void SkipRowRest() {
        int32_t c;
        do {
            c = Read();
        } while (c != '"' && c != -1);
    }
};

struct Layout {
    int32_t colorLines;
    int32_t keyLength;
    int32_t bytesPerPixel;
    bool byteCode;
};

Layout ChooseLayout(uint32_t numColors, int32_t charsPerPixel) {
    if (numColors <= 256) return {static_cast<int32_t>(numColors), charsPerPixel, 1, false};
    // Deeper images: each pixel byte is a 2-character key of a 256-line
    // table, whatever chars_per_pixel says.
    return {kByteCodeColorLines, kByteCodeKeyLength, BitsPerPixelForColors(numColors) / 8, true};
}

void ColorOfSpec(const char* spec, uint8_t* red, uint8_t* green, uint8_t* blue) {
    if (std::strcmp(spec, "None") == 0) {
        *red = 178;
        *green = 192;
        *blue = 220;
        return;
    }
    ColorEntry entry;
    if (ParseColorSpec(spec, &entry)) {
        *red = entry.red;
        *green = entry.green;
        *blue = entry.blue;
    } else {
        *red = *green = *blue = 128;
    }
}

// One colour line into record `line`; false when the input ends inside it.
bool ReadColorLine(LoadState* s, const Layout& layout, int32_t line, PixelKeyRecord* record,
                   PixelKeyTable* table, LoadColorState* colors) {
    if (!s->SkipToQuote()) return false;

    std::memset(record, 0, sizeof *record);
    for (int32_t k = 0; k < layout.keyLength; ++k) {
        // Blanks, quotes and commas are key characters here.
        const int32_t c = s->Read();
        if (c == -1) return false;
        record->key[k] = static_cast<char>(c);
    }
    record->index = static_cast<uint8_t>(line);

    int32_t c = s->Read();
    if (c == -1) return false;
    while (IsBlank(c)) {
        c = s->Read();
        if (c == -1) return false;
    }

    for (;;) {
        char context[kContextKeyMax + 1] = {};
        for (int32_t n = 0; n < kContextKeyMax && c != -1 && !IsBlank(c); ++n) {
            context[n] = static_cast<char>(c);
            c = s->Read();
        }
        // Drops the blank after the context key, or a longer key's third
        // character.
        c = s->Read();
        if (c == -1) return false;
        while (IsBlank(c)) {
            c = s->Read();
            if (c == -1) return false;
        }

        // A name with a blank in it is cut there; the rest reads as the
        // next pair.
        char spec[kColorSpecMax + 1];
        int32_t length = 0;
        while (length < kColorSpecMax && c != -1 && c != '"' && !IsBlank(c)) {
            spec[length++] = static_cast<char>(c);
            c = s->Read();
        }
        spec[length] = '\0';
        while (IsBlank(c)) c = s->Read();

        if (context[0] != 's') {
            uint8_t red, green, blue;
            ColorOfSpec(spec, &red, &green, &blue);
            if (!layout.byteCode) {
                colors->red[line] = red;
                colors->green[line] = green;
                colors->blue[line] = blue;
            }
            // Without memory for the copy the key stays missing, and its
            // first pixel ends the load.
            PixelKeyTableInsert(table, record);
        }

        if (context[0] == 'c') {
            // The first "c" pair is the line's colour; the rest is dropped,
            // starting with the current character.
            while (c != '"' && c != -1) c = s->Read();
            return true;
        }
        if (c == '"') return true;
    }
}

// Decodes one pixel row into row; false when the input ends or a key is
// not in the table.
bool ReadPixelRow(LoadState* s, const Layout& layout, int32_t width, const PixelKeyTable* table,
                  uint8_t* row) {
    if (!s->SkipToQuote()) return false;

    // Palette files with one or two characters per pixel, the usual ones:
    // the same reads and lookups without the general loops.
    if (!layout.byteCode && layout.keyLength <= 2) {
        char key[3] = {0, 0, 0};
        const bool two = layout.keyLength == 2;
        for (int32_t x = 0; x < width; ++x) {
            int32_t c = s->Read();
            if (c == -1) return false;
            key[0] = static_cast<char>(c);
            if (two) {
                c = s->Read();
                if (c == -1) return false;
                key[1] = static_cast<char>(c);
            }
            const PixelKeyRecord* found = PixelKeyTableFind(table, key);
            if (!found) return false;
            row[x] = found->index;
        }
        s->SkipRowRest();
        return true;
    }

    char keys[kMaxBytesPerPixel][sizeof(PixelKeyRecord::key)];
    const int32_t keysPerPixel = layout.byteCode ? layout.bytesPerPixel : 1;
    for (int32_t x = 0; x < width; ++x) {
        for (int32_t b = 0; b < keysPerPixel; ++b) {
            for (int32_t k = 0; k < layout.keyLength; ++k) {
                const int32_t c = s->Read();
                if (c == -1) return false;
                keys[b][k] = static_cast<char>(c);
            }
            keys[b][layout.keyLength] = '\0';
        }
        for (int32_t b = 0; b < keysPerPixel; ++b) {
            const PixelKeyRecord* found = PixelKeyTableFind(table, keys[b]);
            if (!found) return false;
            *row++ = found->index;
        }
    }

    s->SkipRowRest();
    return true;
}

// ---- Rows through the direct key index (keys of one or two characters)

// The row's characters exactly as ReadXpmChar hands them out. While the
// reader stands inside the quotes with nothing pushed back, where every pixel
// of a well-formed row stands, ReadXpmChar returns each byte as read and
// only a double quote changes its state; that case skips its other tests.
struct RowChars {
    LoadState* s;
    bool plain;
    explicit RowChars(LoadState* state)
        : s(state), plain(state->reader.pushedBack == -2 && state->reader.inQuote == 1) {}
    // Inlined into the pixel loops, which run it for every byte.
    __attribute__((always_inline)) int32_t Next() {
        if (__builtin_expect(plain, 1)) {
            uint8_t byte;
            if (IoRead(s->handle, &byte, 1) != 1) return -1;
            if (__builtin_expect(byte != '"', 1)) return byte;
            // Outside the quotes from here on: comments count again.
            s->reader.inQuote = 0;
            plain = false;
            return '"';
        }
        return ReadOutside();
    }
    __attribute__((noinline)) int32_t ReadOutside() { return s->Read(); }
};

// A palette row; -1 finds nothing in the index, so the end of the input and
// a missing key are one test.
template <int32_t KeyLength>
bool ReadIndexedPaletteRow(LoadState* s, int32_t width, const PixelKeyIndex* index,
                           uint8_t* row) {
    if (!s->SkipToQuote()) return false;
    RowChars chars(s);
    for (int32_t x = 0; x < width; ++x) {
        PixelKeyEntry entry;
        const int32_t c0 = chars.Next();
        if (KeyLength == 1) {
            entry = PixelKeyIndexFind1(index, c0);
        } else {
            if (c0 == -1) return false;
            entry = PixelKeyIndexFind2(index, c0, chars.Next());
        }
        if (entry == 0) return false;
        row[x] = static_cast<uint8_t>(entry);
    }
    s->SkipRowRest();
    return true;
}

// A byte-code row: all keys of a pixel are read before any is found missing.
template <int32_t BytesPerPixel>
bool ReadIndexedByteCodeRow(LoadState* s, int32_t width, const PixelKeyIndex* index,
                            uint8_t* row) {
    if (!s->SkipToQuote()) return false;
    RowChars chars(s);
    for (int32_t x = 0; x < width; ++x, row += BytesPerPixel) {
        PixelKeyEntry all = kKeyEntryFound;
        for (int32_t b = 0; b < BytesPerPixel; ++b) {
            const int32_t c0 = chars.Next();
            if (c0 == -1) return false;
            const int32_t c1 = chars.Next();
            if (c1 == -1) return false;
            const PixelKeyEntry entry = PixelKeyIndexFind2(index, c0, c1);
            all &= entry;
            row[b] = static_cast<uint8_t>(entry);
        }
        if ((all & kKeyEntryFound) == 0) return false;
    }
    s->SkipRowRest();
    return true;
}

// One pixel row into row, through the index when there is one, else the
// table; false when the input ends or a key is missing.
bool ReadRow(LoadState* s, const Layout& layout, int32_t width, const PixelKeyTable* table,
             const KeyIndexGuard& index, uint8_t* row) {
    if (!index.live) return ReadPixelRow(s, layout, width, table, row);
    const PixelKeyIndex* keys = &index.index;
    if (!layout.byteCode)
        return layout.keyLength == 1 ? ReadIndexedPaletteRow<1>(s, width, keys, row)
                                      : ReadIndexedPaletteRow<2>(s, width, keys, row);
    switch (layout.bytesPerPixel) {
        case 2: return ReadIndexedByteCodeRow<2>(s, width, keys, row);
        case 3: return ReadIndexedByteCodeRow<3>(s, width, keys, row);
        default: return ReadIndexedByteCodeRow<4>(s, width, keys, row);
    }
}

}  // namespace

int32_t ReadXpm(LoadRequest* request) {
    const int32_t handle = IoOpen(request->fileName, FLT_OPEN_READ, FLT_OPEN_MODE);
    if (handle == -1) return FLT_ERR_FILE_OPEN;
    FileGuard file{handle};

    IoSeek(handle, 0, FLT_SEEK_END);
    IoSeek(handle, 0, FLT_SEEK_SET);
    LoadState s;
    XpmCharReaderStart(&s.reader);
    s.handle = handle;

    char text[kValuesLineMax + 1];
    if (!ReadValuesLine(&s.reader, handle, text)) return FLT_ERR_INVALID_PARAMETER;
    int32_t width = 0, height = 0, charsPerPixel = 0;
    uint32_t numColors = 0;
    ScanValuesLine(text, &width, &height, &numColors, &charsPerPixel);
    if (numColors == 0 || charsPerPixel < 1) return FLT_ERR_BITS_PER_PIXEL;
    // Beyond the 16-bit counters, or nothing to deliver.
    if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension)
        return FLT_ERR_INVALID_PARAMETER;

    const Layout layout = ChooseLayout(numColors, charsPerPixel);
    if (layout.keyLength > kMaxKeyLength) return FLT_ERR_BITS_PER_PIXEL;

    TableGuard table;
    if (!PixelKeyTableInit(&table.table)) return FLT_ERR_NO_MEMORY;
    table.live = true;
    KernelBlock<uint8_t> row;
    row.block =
        static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(width * layout.bytesPerPixel)));
    if (!row.block) return FLT_ERR_NO_MEMORY;
    KernelBlock<PixelKeyRecord> records;
    records.block = static_cast<PixelKeyRecord*>(
        krnAlloc(static_cast<uint32_t>(layout.colorLines) * sizeof(PixelKeyRecord)));
    if (!records.block) return FLT_ERR_NO_MEMORY;

    // Zeroed, so a line that sets no colour gives black.
    LoadColorState colors = {};
    for (int32_t line = 0; line < layout.colorLines; ++line) {
        if (!ReadColorLine(&s, layout, line, &records.block[line], &table.table, &colors))
            return FLT_ERR_FILE_READ;
    }

    KernelBlock<uint8_t> palette;
    if (layout.byteCode) {
        request->bitmap->palette = 0;
    } else {
        palette.block = BuildPalette(static_cast<uint32_t>(layout.colorLines), &colors);
        if (!palette.block) return FLT_ERR_NO_MEMORY;
        krnSetBitmapPalette(request->bitmap, palette.block,
                            static_cast<uint32_t>(layout.colorLines));
    }

    // Keys of one or two characters are found through a direct index made
    // from the table; without memory for it the table serves, with the same
    // results.
    KeyIndexGuard index;
    if (layout.keyLength <= 2)
        index.live = PixelKeyIndexBuild(&index.index, &table.table, layout.keyLength) == 1;

    for (int32_t r = 0; r < height; ++r) {
        if (!ReadRow(&s, layout, width, &table.table, index, row.block)) return FLT_ERR_FILE_READ;
        int32_t flags = FLT_ROW_FLAGS;
        if (r == 0) flags += FLT_ROW_FIRST;
        if (r == height - 1) flags += FLT_ROW_LAST;
        const int32_t result = request->putRow(request->putRowContext, request->bitmap, row.block,
                                               flags, r, 1, request->hostParam1);
        if (result != 1) return result;
    }
    return FLT_SUCCESS;
}
