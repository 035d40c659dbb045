#include "xpm_read/loader.h"

#include <cstring>

#include "abi/kernel_api.h"
#include "color/color_spec.h"
#include "color/key_index.h"
#include "color/palette.h"
#include "color/pixel_key_table.h"
#include "color/wide_key_index.h"
#include "platform/platform.h"
#include "runtime/io.h"
#include "xpm_read/char_reader.h"
#include "xpm_read/probe.h"
#include "xpm_text/color_line.h"
#include "xpm_text/values_line.h"

static_assert(sizeof(PixelKeyRecord) == 16, "colour records are 16 bytes each");

namespace {

// A key must fit the record's key field with its NUL.
constexpr int32_t kMaxKeyLength = static_cast<int32_t>(sizeof(PixelKeyRecord::key)) - 1;
static_assert(kMaxKeyLength == FLT_MAX_CHARS_PER_PIXEL, "the limit hosts see is the key field's");
constexpr int32_t kMaxBytesPerPixel = 4;

// Gives back what the load holds on every way out that its frames see; a
// fault leaves it to the caller of ReadXpm.
struct HoldingsGuard {
    LoadHoldings* h;
    ~HoldingsGuard() { LoadHoldingsRelease(h); }
};

struct LoadState {
    XpmCharReader reader;
    int32_t handle;
    int32_t Read() { return ReadXpmChar(&reader, handle); }
    // Reads on until a double quote; false when the input ends first.
    bool SkipToQuote() { return XpmSkipToQuote(this); }
    // On to the row's closing quote, so a row without its comma does not
    // swallow the next one; the end of the input is no failure here.
    void SkipRowRest() {
        int32_t c;
        do {
            c = Read();
        } while (c != '"' && c != -1);
    }
};

using Layout = XpmLayout;

// One colour line of a palette or byte-code file into record `line`; false
// when the input ends inside it.
bool ReadColorLine(LoadState* s, const Layout& layout, int32_t line, PixelKeyRecord* record,
                   PixelKeyTable* table, PaletteColor* colors) {
    ColorLine parsed;
    if (!ParseColorLine(s, layout.keyLength, &parsed)) return false;
    std::memset(record, 0, sizeof *record);
    std::memcpy(record->key, parsed.key, sizeof record->key);
    record->index = static_cast<uint8_t>(line);
    // A line that gave no colour puts no key in the table.
    if (parsed.colorPairs == 0) return true;
    if (!layout.byteCode) colors[line] = parsed.color;
    // One record per line however many pairs it repeats, so the table and
    // its chains follow the lines, not the text. A key is missing only when
    // its copy could not be stored, and then its first pixel ends the load.
    PixelKeyTableInsert(table, record);
    return true;
}

// Reads each row with readRow (false: the input ended or a key is missing)
// and hands it to putRow; the first result of putRow other than 1 ends the
// load with that value.
template <typename ReadRowFn>
int32_t DeliverRows(LoadRequest* request, int32_t height, const uint8_t* row, ReadRowFn readRow) {
    for (int32_t r = 0; r < height; ++r) {
        if (!readRow()) return FLT_ERR_LOAD_TRUNCATED;
        int32_t flags = FLT_ROW_FLAGS;
        if (r == 0) flags += FLT_ROW_FIRST;
        if (r == height - 1) flags += FLT_ROW_LAST;
        const int32_t result = request->putRow(request->putRowContext, request->bitmap, row, flags,
                                               r, 1, request->hostParam1);
        if (result != 1) return result;
    }
    return FLT_SUCCESS;
}

WideKey WideKeyOf(const char* text, int32_t keyLength) {
    WideKey key{0, 0};
    for (int32_t k = 0; k < keyLength; ++k) {
        const uint32_t byte = static_cast<unsigned char>(text[k]);
        if (k < 4)
            key.low |= byte << (8 * k);
        else
            key.high |= byte << (8 * (k - 4));
    }
    return key;
}

// ---------------------------------------------------------------- rows
// Two row loops: the plain run of a palette row through the direct index,
// which most files spend their time in, and one loop for everything else,
// whose pixels differ only in how their keys are found.

// The row's characters exactly as ReadXpmChar hands them out. While the
// reader stands inside the quotes with nothing pushed back, where every pixel
// of a well-formed row stands, ReadXpmChar returns each byte as read and
// only a double quote changes its state; that case skips its other tests.
struct RowChars {
    LoadState* s;
    bool plain;
    explicit RowChars(LoadState* state)
        : s(state), plain(state->reader.pushedBack == -2 && state->reader.inQuote == 1) {}
    // Inlined into the pixel loop, which runs it for every byte.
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

// Pixels from->width-1 of a row whose opening quote has been read, each of
// pixelChars characters, all read before its keys are looked up;
// find(text, out) stores the pixel's bytesPerPixel bytes and is false when
// a key is missing. Then on to the row's closing quote.
template <typename FindPixel>
bool ReadKeyedPixels(LoadState* s, int32_t from, int32_t width, int32_t pixelChars,
                     int32_t bytesPerPixel, const FindPixel& find, uint8_t* row) {
    RowChars chars(s);
    char text[kMaxBytesPerPixel * kByteCodeKeyLength];
    static_assert(sizeof text >= kMaxKeyLength, "a palette or wide key fits");
    uint8_t* out = row + from * bytesPerPixel;
    for (int32_t x = from; x < width; ++x, out += bytesPerPixel) {
        for (int32_t k = 0; k < pixelChars; ++k) {
            const int32_t c = chars.Next();
            if (c == -1) return false;
            text[k] = static_cast<char>(c);
        }
        if (!find(text, out)) return false;
    }
    s->SkipRowRest();
    return true;
}

inline int32_t Byte(char c) { return static_cast<unsigned char>(c); }

// Keys of one or two characters, `keys` of them a pixel (one in a palette
// file), through the direct index.
struct IndexPixel {
    const PixelKeyIndex* index;
    int32_t keys;
    int32_t keyLength;
    bool operator()(const char* text, uint8_t* out) const {
        PixelKeyEntry all = kKeyEntryFound;
        for (int32_t b = 0; b < keys; ++b, text += keyLength) {
            const PixelKeyEntry entry =
                keyLength == 1 ? PixelKeyIndexFind1(index, Byte(text[0]))
                               : PixelKeyIndexFind2(index, Byte(text[0]), Byte(text[1]));
            all &= entry;
            out[b] = static_cast<uint8_t>(entry);
        }
        return (all & kKeyEntryFound) != 0;
    }
};

// Any key length, through the table: keys of three or more characters, or
// when no memory could be had for the index.
struct TablePixel {
    const PixelKeyTable* table;
    int32_t keys;
    int32_t keyLength;
    bool operator()(const char* text, uint8_t* out) const {
        for (int32_t b = 0; b < keys; ++b, text += keyLength) {
            char key[sizeof(PixelKeyRecord::key)] = {};
            std::memcpy(key, text, static_cast<size_t>(keyLength));
            const PixelKeyRecord* found = PixelKeyTableFind(table, key);
            if (!found) return false;
            out[b] = found->index;
        }
        return true;
    }
};

// A wide palette file's key, its colour stored as the first three bytes of
// its palette entry: blue, green, red.
struct WidePixel {
    const WideKeyIndex* index;
    int32_t keyLength;
    bool operator()(const char* text, uint8_t* out) const {
        const WideKeySlot* found = WideKeyIndexFind(index, WideKeyOf(text, keyLength));
        if (!found) return false;
        std::memcpy(out, &found->color, kWideBytesPerPixel);
        return true;
    }
};

// How the plain run of a palette row ended.
enum PlainRunEnd : int32_t {
    kPlainRowDone,     // every pixel stored
    kPlainFailed,      // the input ended or a key was missing: the row fails
    kPlainQuoteFirst,  // a pixel's first character was a double quote
    kPlainQuoteSecond  // its second one was (the first is in *firstChar)
};

// The pixels of a palette row while the reader stands plainly inside the
// quotes: every byte straight from IoRead, the index's entry stored. The
// loop the usual files spend their time in: kept out of line and small, so
// that everything it needs stays in registers. Stops at a double quote,
// before resolving that pixel; *done is the pixels stored. Where the double
// quote is no key of one character, its test waits for the lookup that
// finds nothing.
template <int32_t KeyLength, bool QuoteMayBeKey>
__attribute__((noinline)) PlainRunEnd ReadPlainPalettePixels(int32_t handle,
                                                             const PixelKeyIndex* index,
                                                             uint8_t* row, int32_t width,
                                                             int32_t* done, int32_t* firstChar) {
    const PixelKeyEntry* single = index->single;
    const PixelKeyEntry* const* byFirst = index->byFirst;
    uint8_t* const end = row + width;
    uint8_t* at = row;
    for (; at != end; ++at) {
        uint8_t c0;
        if (IoRead(handle, &c0, 1) != 1) break;
        if (__builtin_expect((KeyLength == 2 || QuoteMayBeKey) && c0 == '"', 0)) {
            *done = static_cast<int32_t>(at - row);
            return kPlainQuoteFirst;
        }
        PixelKeyEntry entry;
        if (KeyLength == 1) {
            entry = single[c0];
            if (!QuoteMayBeKey && __builtin_expect(entry == 0, 0)) {
                if (c0 == '"') {
                    *done = static_cast<int32_t>(at - row);
                    return kPlainQuoteFirst;
                }
                break;
            }
        } else {
            uint8_t c1;
            if (IoRead(handle, &c1, 1) != 1) break;
            if (__builtin_expect(c1 == '"', 0)) {
                *done = static_cast<int32_t>(at - row);
                *firstChar = c0;
                return kPlainQuoteSecond;
            }
            entry = byFirst[c0][c1];
        }
        if (entry == 0) break;
        *at = static_cast<uint8_t>(entry);
    }
    *done = static_cast<int32_t>(at - row);
    return at == end ? kPlainRowDone : kPlainFailed;
}

// The plain run of a palette row of one- or two-character keys, and the
// pixel that met a double quote; the pixels stored, or -1 when the row
// fails.
template <int32_t KeyLength>
int32_t ReadPlainRun(LoadState* s, int32_t width, const PixelKeyIndex* index, uint8_t* row) {
    int32_t x = 0;
    int32_t firstChar = 0;
    const PlainRunEnd end =
        KeyLength == 1 && PixelKeyIndexFind1(index, '"') == 0
            ? ReadPlainPalettePixels<KeyLength, false>(s->handle, index, row, width, &x, &firstChar)
            : ReadPlainPalettePixels<KeyLength, true>(s->handle, index, row, width, &x, &firstChar);
    if (end == kPlainFailed) return -1;
    if (end == kPlainRowDone) return x;
    // Outside the quotes from here on: comments count again. The pixel that
    // met the quote is resolved as the reader gives it.
    s->reader.inQuote = 0;
    PixelKeyEntry entry;
    if (KeyLength == 1)
        entry = PixelKeyIndexFind1(index, '"');
    else if (end == kPlainQuoteFirst)
        entry = PixelKeyIndexFind2(index, '"', s->Read());
    else
        entry = PixelKeyIndexFind2(index, firstChar, '"');
    if (entry == 0) return -1;
    row[x] = static_cast<uint8_t>(entry);
    return x + 1;
}

// One pixel row into row; false when the input ends or a key is missing.
bool ReadRow(LoadState* s, const Layout& layout, int32_t width, const LoadHoldings& held,
             uint8_t* row) {
    if (!s->SkipToQuote()) return false;
    const int32_t keys = layout.byteCode ? layout.bytesPerPixel : 1;
    const int32_t pixelChars = keys * layout.keyLength;
    if (layout.wide)
        return ReadKeyedPixels(s, 0, width, pixelChars, kWideBytesPerPixel,
                               WidePixel{&held.wide, layout.keyLength}, row);
    if (!held.indexLive)
        return ReadKeyedPixels(s, 0, width, pixelChars, keys,
                               TablePixel{&held.table, keys, layout.keyLength}, row);
    const IndexPixel index{&held.index, keys, layout.keyLength};
    int32_t x = 0;
    if (!layout.byteCode &&
        __builtin_expect(s->reader.pushedBack == -2 && s->reader.inQuote == 1, 1)) {
        x = layout.keyLength == 1 ? ReadPlainRun<1>(s, width, index.index, row)
                                  : ReadPlainRun<2>(s, width, index.index, row);
        if (x < 0) return false;
    }
    return ReadKeyedPixels(s, x, width, pixelChars, keys, index, row);
}

// The load from the colour table on, once the values line has been read.
int32_t ReadWideXpm(LoadRequest* request, LoadState* s, const Layout& layout, int32_t width,
                    int32_t height, LoadHoldings* held) {
    const uint64_t seed = PlatformRandom64();
    WideKeyIndex* index = &held->wide;
    if (!WideKeyIndexInit(index, {static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32)}))
        return FLT_ERR_LOAD_NO_MEMORY;
    held->wideLive = true;
    held->row = static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(width * kWideBytesPerPixel)));
    if (!held->row) return FLT_ERR_LOAD_NO_MEMORY;

    for (int32_t line = 0; line < layout.colorLines; ++line) {
        ColorLine parsed;
        if (!ParseColorLine(s, layout.keyLength, &parsed)) return FLT_ERR_LOAD_TRUNCATED;
        // A line that gave no colour puts no key in, as in palette files.
        if (parsed.colorPairs == 0) continue;
        uint32_t color;
        std::memcpy(&color, &parsed.color, sizeof color);
        if (!WideKeyIndexPut(index, WideKeyOf(parsed.key, layout.keyLength), color))
            return FLT_ERR_LOAD_NO_MEMORY;
    }
    WideKeyIndexSeal(index);

    // No palette: the rows carry their colours.
    request->bitmap->palette = 0;
    uint8_t* row = held->row;
    return DeliverRows(request, height, row, [&] { return ReadRow(s, layout, width, *held, row); });
}

}  // namespace

void LoadHoldingsStart(LoadHoldings* holdings) {
    std::memset(holdings, 0, sizeof *holdings);
    holdings->handle = -1;
}

void LoadHoldingsRelease(LoadHoldings* h) {
    // The reverse of the order obtained: index, palette, records, row,
    // table, file.
    if (h->indexLive) {
        h->indexLive = false;
        PixelKeyIndexDestroy(&h->index);
    }
    if (uint8_t* palette = h->palette) {
        h->palette = nullptr;
        krnFree(palette);
    }
    if (PixelKeyRecord* records = h->records) {
        h->records = nullptr;
        krnFree(records);
    }
    if (uint8_t* row = h->row) {
        h->row = nullptr;
        krnFree(row);
    }
    if (h->wideLive) {
        h->wideLive = false;
        WideKeyIndexDestroy(&h->wide);
    }
    if (h->tableLive) {
        h->tableLive = false;
        PixelKeyTableDestroy(&h->table);
    }
    if (h->handle != -1) {
        const int32_t handle = h->handle;
        h->handle = -1;
        IoClose(handle);
    }
}

int32_t ReadXpm(LoadRequest* request) {
    LoadHoldings holdings;
    LoadHoldingsStart(&holdings);
    return ReadXpm(request, &holdings);
}

int32_t ReadXpm(LoadRequest* request, LoadHoldings* held) {
    HoldingsGuard guard{held};
    const int32_t handle = IoOpen(request->fileName, FLT_OPEN_READ, FLT_OPEN_MODE);
    if (handle == -1) return FLT_ERR_LOAD_OPEN;
    held->handle = handle;

    IoSeek(handle, 0, FLT_SEEK_END);
    IoSeek(handle, 0, FLT_SEEK_SET);
    LoadState s;
    XpmCharReaderStart(&s.reader);
    s.handle = handle;

    char text[kValuesLineMax + 1];
    if (!ReadValuesLine(&s.reader, handle, text)) return FLT_ERR_LOAD_VALUES_LINE;
    int32_t width = 0, height = 0, charsPerPixel = 0;
    uint32_t numColors = 0;
    if (!ScanValuesLine(text, &width, &height, &numColors, &charsPerPixel))
        return FLT_ERR_LOAD_COLORS;
    const int32_t checked = CheckValuesLine(width, height, numColors, charsPerPixel);
    if (checked != FLT_SUCCESS) return checked;
    const Layout layout = ChooseLayout(numColors, charsPerPixel);
    if (layout.wide) return ReadWideXpm(request, &s, layout, width, height, held);

    if (!PixelKeyTableInit(&held->table)) return FLT_ERR_LOAD_NO_MEMORY;
    held->tableLive = true;
    held->row =
        static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(width * layout.bytesPerPixel)));
    if (!held->row) return FLT_ERR_LOAD_NO_MEMORY;
    held->records = static_cast<PixelKeyRecord*>(
        krnAlloc(static_cast<uint32_t>(layout.colorLines) * sizeof(PixelKeyRecord)));
    if (!held->records) return FLT_ERR_LOAD_NO_MEMORY;

    // Zeroed, so a line that sets no colour gives black.
    PaletteColor colors[256] = {};
    for (int32_t line = 0; line < layout.colorLines; ++line) {
        if (!ReadColorLine(&s, layout, line, &held->records[line], &held->table, colors))
            return FLT_ERR_LOAD_TRUNCATED;
    }

    if (layout.byteCode) {
        request->bitmap->palette = 0;
    } else {
        held->palette = BuildPalette(static_cast<uint32_t>(layout.colorLines), colors);
        if (!held->palette) return FLT_ERR_LOAD_NO_MEMORY;
        krnSetBitmapPalette(request->bitmap, held->palette,
                            static_cast<uint32_t>(layout.colorLines));
    }

    // Keys of one or two characters are found through a direct index made
    // from the table; without memory for it the table serves, with the same
    // results.
    if (layout.keyLength <= 2)
        held->indexLive = PixelKeyIndexBuild(&held->index, &held->table, layout.keyLength) == 1;

    uint8_t* row = held->row;
    return DeliverRows(request, height, row,
                       [&] { return ReadRow(&s, layout, width, *held, row); });
}
