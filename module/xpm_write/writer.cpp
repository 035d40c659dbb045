// WriteXpm: one kernel bitmap as XPM text, streamed piece by piece through
// IoWrite while the rows come in through the request's callbacks.
#include "xpm_write/writer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "abi/kernel_api.h"
#include "runtime/io.h"

const char CodeAlphabet[65] = ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

namespace {

#if defined(XPM_TEST_SEAMS)
std::atomic<bool> failCodeTableAllocation{false};
#endif

constexpr uint32_t kIdentifierMax = 40;
constexpr size_t kLineMax = 200;
constexpr uint32_t kPaletteEntries = 256;

const char kSignature[] = "/* XPM */\n";
const char kValuesComment[] = "/* width height num_colors chars_per_pixel */\n";
const char kColorsComment[] = "/* colors */\n";
const char kPixelsComment[] = "/* pixels */\n";
const char kOpenQuote[] = "\"";
const char kRowSeparator[] = "\",\n";
const char kClosing[] = "\"\n};\n";

template <size_t N>
void WriteConst(int32_t handle, const char (&text)[N]) {
    IoWrite(handle, text, N - 1);
}

// A palette row's pixels, each its code in one IoWrite. Out of line and
// small, so that the loop keeps what it needs in registers.
template <uint32_t CodeLength>
__attribute__((noinline)) void WritePalettePixels(int32_t handle, const uint8_t* pixel,
                                                  uint32_t width, const char* codes) {
    for (const uint8_t* const end = pixel + width; pixel != end; ++pixel)
        IoWrite(handle, &codes[CodeLength * *pixel], CodeLength);
}

// snprintf into the line buffer; a piece that would not fit is cut to the
// buffer, which cannot happen with the lines written here.
void WriteLine(int32_t handle, char* line, int length) {
    if (length <= 0) return;
    if (static_cast<size_t>(length) >= kLineMax) length = kLineMax - 1;
    IoWrite(handle, line, static_cast<uint32_t>(length));
}

// At most 40 characters of the file name, cut at the first full stop. A
// double quote would open a string on the declaration line, so it becomes
// an underscore; nothing else is touched.
void MakeIdentifier(const char* fileName, char (&identifier)[kIdentifierMax + 1]) {
    uint32_t length = 0;
    while (length < kIdentifierMax && fileName[length] != '\0' && fileName[length] != '.') {
        char c = fileName[length];
        identifier[length] = c == '"' ? '_' : c;
        ++length;
    }
    identifier[length] = '\0';
}

// The file from a successful IoOpen until the save returns.
struct OpenFile {
    int32_t handle;
    ~OpenFile() {
        if (handle != -1) IoClose(handle);
    }
};

// The row transfer from a successful beginRows until endRows, which runs
// exactly once, when the transfer goes out of scope.
struct RowTransfer {
    SaveRequest* request = nullptr;
    uint32_t rowState = 0;
    uint32_t hostParam1 = 0;
    uint8_t* rowBuffer = nullptr;
    uint32_t rowAux = 0;
    bool open = false;
    ~RowTransfer() {
        if (open) request->endRows(request->bitmap, &rowState, &hostParam1, &rowBuffer, &rowAux);
    }
};

// Two characters per colour, k / 64 then k % 64, from the ordinary heap.
struct CodeTable {
    char* codes = nullptr;
    ~CodeTable() { std::free(codes); }
    bool Build(uint32_t count) {
#if defined(XPM_TEST_SEAMS)
        if (failCodeTableAllocation.load(std::memory_order_relaxed)) return false;
#endif
        codes = static_cast<char*>(std::malloc(2 * count + 1));
        if (codes == nullptr) return false;
        for (uint32_t k = 0; k < count; ++k) {
            codes[2 * k] = CodeAlphabet[k / 64];
            codes[2 * k + 1] = CodeAlphabet[k % 64];
        }
        codes[2 * count] = '\0';
        return true;
    }
};

// What the bitmap's depth makes of the file.
struct Layout {
    bool palette;  // 8 bits: the bitmap's own colours; else the byte-code grey ramp
    uint32_t colorCount;
    uint32_t numColors;
    int32_t charsPerPixel;
    uint32_t bytesPerPixel;
};

Layout ChooseLayout(const BitmapRecord* bitmap) {
    const uint32_t bitsPerPixel = bitmap->bitsPerPixel;
    if (bitsPerPixel == 8)
        return {true, bitmap->colorCount, bitmap->colorCount, bitmap->colorCount <= 64 ? 1 : 2, 1};
    const uint32_t numColors = bitsPerPixel == 16   ? FLT_BYTE_CODE_COLORS_16
                               : bitsPerPixel == 24 ? FLT_BYTE_CODE_COLORS_24
                                                    : FLT_BYTE_CODE_COLORS_32;
    return {false, 256, numColors, 2, bitsPerPixel / 8};
}

void WriteHeader(int32_t handle, const char* identifier, const BitmapRecord* bitmap,
                 const Layout& layout) {
    char line[kLineMax];
    WriteConst(handle, kSignature);
    WriteLine(handle, line, std::snprintf(line, kLineMax, "static char *%s[] = {\n", identifier));
    WriteConst(handle, kValuesComment);
    WriteLine(handle, line,
              std::snprintf(line, kLineMax, "\"   %3d   %3d   %lu            %1d\",\n",
                            static_cast<int>(bitmap->width), static_cast<int>(bitmap->height),
                            static_cast<unsigned long>(layout.numColors),
                            static_cast<int>(layout.charsPerPixel)));
}

// palette: the bitmap's entries (blue, green, red, unused) in the palette
// layout; codes: the code table when there are two characters per pixel.
void WriteColorTable(int32_t handle, const Layout& layout, const uint8_t* palette,
                     const char* codes) {
    char line[kLineMax];
    WriteConst(handle, kColorsComment);
    for (uint32_t i = 0; i < layout.colorCount; ++i) {
        uint32_t red = i, green = i, blue = i;
        if (layout.palette) {
            blue = palette[4 * i];
            green = palette[4 * i + 1];
            red = palette[4 * i + 2];
        }
        int length;
        if (layout.charsPerPixel == 1)
            length = std::snprintf(line, kLineMax, "\"%c c #%02x00%02x00%02x00\",\n",
                                   CodeAlphabet[i], red, green, blue);
        else
            length = std::snprintf(line, kLineMax, "\"%c%c c #%02x00%02x00%02x00\",\n",
                                   codes[2 * i], codes[2 * i + 1], red, green, blue);
        WriteLine(handle, line, length);
    }
    WriteConst(handle, kPixelsComment);
}

// Every row from getRow, each written as its codes; FLT_SUCCESS, or
// FLT_ERR_SAVE_GET_ROW when getRow fails.
int32_t WriteRows(SaveRequest* request, const RowTransfer& rows, int32_t handle,
                  const Layout& layout, const char* codes) {
    // The code of every byte value, worked out once so that the pixel loop
    // does no division: one character per pixel, the code of b mod n; two
    // for an 8-bit bitmap, an index at or above the colour count has no code
    // of its own and wraps around as in the one-character case.
    const uint32_t colorCount = layout.colorCount;
    char oneCharCodes[256];
    char twoCharCodes[512];
    if (layout.charsPerPixel == 1)
        for (uint32_t b = 0; b < 256; ++b) oneCharCodes[b] = CodeAlphabet[b % colorCount];
    if (layout.charsPerPixel == 2 && layout.palette) {
        std::memcpy(twoCharCodes, codes, 2 * colorCount);
        for (uint32_t b = colorCount; b < 256; ++b)
            std::memcpy(twoCharCodes + 2 * b, codes + 2 * (b % colorCount), 2);
    }

    const BitmapRecord* bitmap = request->bitmap;
    const uint32_t width = bitmap->width;
    const int32_t height = bitmap->height;
    const bool topDown = bitmap->rowOrder == 1;
    for (int32_t taken = 0; taken < height; ++taken) {
        const int32_t rowNumber = topDown ? taken : height - 1 - taken;
        WriteConst(handle, kOpenQuote);
        const int32_t got =
            request->getRow(request->bitmap, rows.rowState, rows.rowBuffer, rowNumber, 1,
                            rows.hostParam1, request->hostParam2, request->hostParam3, rows.rowAux);
        if (got != 1) return FLT_ERR_SAVE_GET_ROW;
        const uint8_t* pixel = rows.rowBuffer;
        if (layout.charsPerPixel == 1) {
            WritePalettePixels<1>(handle, pixel, width, oneCharCodes);
        } else if (layout.palette) {
            WritePalettePixels<2>(handle, pixel, width, twoCharCodes);
        } else {
            char piece[8];
            const uint32_t bytesPerPixel = layout.bytesPerPixel;
            const uint32_t pieceLength = 2 * bytesPerPixel;
            for (uint32_t x = 0; x < width; ++x) {
                for (uint32_t k = 0; k < bytesPerPixel; ++k, ++pixel) {
                    piece[2 * k] = codes[2 * *pixel];
                    piece[2 * k + 1] = codes[2 * *pixel + 1];
                }
                IoWrite(handle, piece, pieceLength);
            }
        }
        if (taken != height - 1) WriteConst(handle, kRowSeparator);
    }
    return FLT_SUCCESS;
}

// Everything between the open and the closing text: the row transfer, the
// header, the colour table and the rows. endRows has run when it returns,
// on every way out after a successful beginRows.
int32_t WriteBody(SaveRequest* request, int32_t handle, const char* identifier) {
    BitmapRecord* bitmap = request->bitmap;
    RowTransfer rows;
    rows.request = request;
    rows.hostParam1 = request->hostParam1;
    const int32_t begun = request->beginRows(
        bitmap, &rows.rowState, static_cast<int32_t>(bitmap->bitsPerPixel), &rows.hostParam1,
        &rows.rowBuffer, 1, request->hostParam2, request->hostParam3, &rows.rowAux);
    request->hostParam1 = rows.hostParam1;
    if (begun != 1) return begun;
    rows.open = true;

    const Layout layout = ChooseLayout(bitmap);
    uint8_t palette[kPaletteEntries * 4] = {};
    if (layout.palette) krnGetBitmapPalette(bitmap, 0, kPaletteEntries, palette);
    WriteHeader(handle, identifier, bitmap, layout);

    // Without its code table the save cannot write a single code: it ends
    // here, after the header.
    CodeTable table;
    if (layout.charsPerPixel == 2 && !table.Build(layout.colorCount)) return FLT_ERR_SAVE_NO_MEMORY;
    WriteColorTable(handle, layout, palette, table.codes);
    return WriteRows(request, rows, handle, layout, table.codes);
}

}  // namespace

#if defined(XPM_TEST_SEAMS)
void WriterFailCodeTableAllocation(bool fail) {
    failCodeTableAllocation.store(fail, std::memory_order_relaxed);
}
#endif

int32_t WriteXpm(SaveRequest* request) {
    const BitmapRecord* bitmap = request->bitmap;
    const uint32_t bitsPerPixel = bitmap->bitsPerPixel;
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return FLT_ERR_SAVE_DEPTH;
    // The palette copy and the code table hold 256 entries, and the
    // one-character codes divide by the count.
    if (bitsPerPixel == 8 && (bitmap->colorCount == 0 || bitmap->colorCount > kPaletteEntries))
        return FLT_ERR_SAVE_DEPTH;

    char identifier[kIdentifierMax + 1];
    MakeIdentifier(request->fileName, identifier);

    const OpenFile file{IoOpen(request->fileName, FLT_OPEN_READ_WRITE_CREATE, FLT_OPEN_MODE)};
    if (file.handle == -1) return FLT_ERR_SAVE_CREATE;
    const int32_t written = WriteBody(request, file.handle, identifier);
    // After endRows and before the close.
    if (written == FLT_SUCCESS) WriteConst(file.handle, kClosing);
    return written;
}
