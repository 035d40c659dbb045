// Bitmaps with their own pixel rows and palette, the palette operations and
// the row callbacks that the request builders put into requests.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/block_sizes.h"
#include "kernel/kernel_internal.h"

namespace {

constexpr uint32_t kBitmapMagic = 0x504D424Bu;  // "KBMP" in kernel0

// The record comes first, so a BitmapRecord* of ours is a KrnBitmap*.
struct KrnBitmap {
    BitmapRecord record;
    uint8_t* pixels;
    uint32_t rowBytes;
    uint32_t rows;
    std::atomic<int32_t> rowsStored;
    // The last row buffer putRow measured and its length: the loader hands
    // every row in one buffer, so a load looks its length up once.
    std::atomic<const uint8_t*> measuredRow;
    std::atomic<uint32_t> measuredBytes;
    uint8_t palette[256 * 4];
};

// The length of the row buffer `row` (0: not a kernel block).
uint32_t RowBufferBytes(KrnBitmap* own, const uint8_t* row, int32_t flags) {
    if ((flags & FLT_ROW_FIRST) == 0 && own->measuredRow.load(std::memory_order_relaxed) == row)
        return own->measuredBytes.load(std::memory_order_relaxed);
    const uint32_t bytes = KrnBlockSize(row);
    own->measuredBytes.store(bytes, std::memory_order_relaxed);
    own->measuredRow.store(row, std::memory_order_relaxed);
    return bytes;
}

// Null for a record the kernel did not create (hosts may hand in their own).
KrnBitmap* Own(const BitmapRecord* bitmap) {
    if (bitmap == nullptr) return nullptr;
    uint32_t magic;
    std::memcpy(&magic, bitmap->kernel0, sizeof magic);
    if (magic != kBitmapMagic) return nullptr;
    return reinterpret_cast<KrnBitmap*>(const_cast<BitmapRecord*>(bitmap));
}

uint8_t* HostPalette(const BitmapRecord* bitmap) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(bitmap->palette));
}

// A record of the kernel's keeps its palette in the kernel's copy. A
// host's record keeps it where its `palette` points, an area of 256
// entries the host provides; without one, only the count is stored, so the
// host sees a count with no palette rather than a palette of black.
void StorePalette(BitmapRecord* bitmap, const uint8_t* bgr0, uint32_t count) {
    if (bitmap == nullptr) return;
    if (count > 256) count = 256;
    KrnBitmap* own = Own(bitmap);
    uint8_t* area = own != nullptr ? own->palette : HostPalette(bitmap);
    if (area != nullptr) {
        std::memset(area, 0, 256 * 4);
        if (bgr0 != nullptr) std::memcpy(area, bgr0, count * 4);
    }
    bitmap->colorCount = count;
    if (own != nullptr)
        bitmap->palette = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(own->palette));
}

// Read on every row and written only by tests: the fault injection of the
// row callbacks and the switch of the call log, on a line of their own.
struct alignas(64) RowSwitches {
    std::atomic<int32_t> failPutRowRow{-1}, failPutRowValue{0};
    std::atomic<int32_t> failGetRowRow{-1};
    std::atomic<int32_t> failBeginRowsValue{1};
    std::atomic<bool> callLogOn{false};
};
RowSwitches switches;

// The call log: the first kCallLogLimit callback calls since the last reset,
// kept only while a test has switched it on, so that other hosts take no
// process-wide lock per row.
constexpr size_t kCallLogLimit = 1 << 16;
std::mutex callLogLock;
std::vector<KrnCallRecord>& CallLog() {
    static std::vector<KrnCallRecord>* log = new std::vector<KrnCallRecord>;
    return *log;
}
void Log(int32_t kind, BitmapRecord* bitmap, std::initializer_list<uint32_t> args) {
    if (!switches.callLogOn.load(std::memory_order_relaxed)) return;
    KrnCallRecord record = {};
    record.kind = kind;
    record.bitmap = bitmap;
    size_t i = 0;
    for (uint32_t arg : args) record.args[i++] = arg;
    std::lock_guard<std::mutex> guard(callLogLock);
    if (CallLog().size() < kCallLogLimit) CallLog().push_back(record);
}
uint32_t Word(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

void KrnCallLogReset() {
    std::lock_guard<std::mutex> guard(callLogLock);
    CallLog().clear();
}

KRN_API uint32_t KrnCallLogSize() {
    std::lock_guard<std::mutex> guard(callLogLock);
    return static_cast<uint32_t>(CallLog().size());
}

KRN_API bool KrnCallLogGet(uint32_t index, KrnCallRecord* record) {
    std::lock_guard<std::mutex> guard(callLogLock);
    if (index >= CallLog().size()) return false;
    *record = CallLog()[index];
    return true;
}

KRN_API void KrnCallLogClear() { KrnCallLogReset(); }

KRN_API void KrnCallLogEnable(bool on) { switches.callLogOn.store(on, std::memory_order_relaxed); }

KRN_API BitmapRecord* KrnBitmapCreate(uint32_t width, int32_t height, uint32_t bitsPerPixel,
                                      int32_t rowOrder) {
    uint64_t rowBytes = (static_cast<uint64_t>(width) * bitsPerPixel + 7) / 8;
    uint64_t rows = height > 0 ? static_cast<uint64_t>(height) : 0;
    uint64_t total = rowBytes * rows;
    if (total > 0x7FFFFFFFu) return nullptr;
    KrnBitmap* bitmap = new (std::nothrow) KrnBitmap;
    if (bitmap == nullptr) return nullptr;
    std::memset(&bitmap->record, 0, sizeof bitmap->record);
    std::memcpy(bitmap->record.kernel0, &kBitmapMagic, sizeof kBitmapMagic);
    bitmap->record.width = width;
    bitmap->record.height = height;
    bitmap->record.bitsPerPixel = bitsPerPixel;
    bitmap->record.rowOrder = rowOrder;
    bitmap->rowBytes = static_cast<uint32_t>(rowBytes);
    bitmap->rows = static_cast<uint32_t>(rows);
    bitmap->rowsStored.store(0);
    bitmap->measuredRow.store(nullptr);
    bitmap->measuredBytes.store(0);
    std::memset(bitmap->palette, 0, sizeof bitmap->palette);
    bitmap->pixels = static_cast<uint8_t*>(std::calloc(total != 0 ? total : 1, 1));
    if (bitmap->pixels == nullptr) {
        delete bitmap;
        return nullptr;
    }
    return &bitmap->record;
}

KRN_API void KrnBitmapDestroy(BitmapRecord* bitmap) {
    KrnBitmap* own = Own(bitmap);
    if (own == nullptr) return;
    std::memset(own->record.kernel0, 0, sizeof own->record.kernel0);
    std::free(own->pixels);
    delete own;
}

KRN_API uint32_t KrnBitmapRowBytes(const BitmapRecord* bitmap) {
    KrnBitmap* own = Own(bitmap);
    return own != nullptr ? own->rowBytes : 0;
}

KRN_API uint8_t* KrnBitmapRow(BitmapRecord* bitmap, int32_t y) {
    KrnBitmap* own = Own(bitmap);
    if (own == nullptr || y < 0 || static_cast<uint32_t>(y) >= own->rows) return nullptr;
    return own->pixels + static_cast<size_t>(y) * own->rowBytes;
}

KRN_API void KrnBitmapSetPalette(BitmapRecord* bitmap, const uint8_t* bgr0, uint32_t count) {
    StorePalette(bitmap, bgr0, count);
}

KRN_API const uint8_t* KrnBitmapPalette(const BitmapRecord* bitmap, uint32_t* count) {
    if (count != nullptr) *count = bitmap != nullptr ? bitmap->colorCount : 0;
    if (bitmap == nullptr) return nullptr;
    KrnBitmap* own = Own(bitmap);
    return own != nullptr ? own->palette : HostPalette(bitmap);
}

KRN_API int32_t KrnBitmapRowsStored(const BitmapRecord* bitmap) {
    KrnBitmap* own = Own(bitmap);
    return own != nullptr ? own->rowsStored.load() : 0;
}

KRN_API void KrnFailPutRowAt(int32_t row, int32_t value) {
    switches.failPutRowValue.store(value);
    switches.failPutRowRow.store(row);
}
KRN_API void KrnFailGetRowAt(int32_t row) { switches.failGetRowRow.store(row); }
KRN_API void KrnFailBeginRows(int32_t value) { switches.failBeginRowsValue.store(value); }

extern "C" {

int32_t FLT_STDCALL krnSetBitmapPalette(BitmapRecord* bitmap, const uint8_t* palette,
                                        uint32_t count) {
    KrnCount(&KrnCounterStripe::setPalette);
    Log(KRN_CALL_SET_PALETTE, bitmap, {Word(palette), count});
    StorePalette(bitmap, palette, count);
    return 1;
}

int32_t FLT_STDCALL krnGetBitmapPalette(BitmapRecord* bitmap, uint32_t first, uint32_t count,
                                        uint8_t* area) {
    KrnCount(&KrnCounterStripe::getPalette);
    Log(KRN_CALL_GET_PALETTE, bitmap, {first, count, Word(area)});
    if (bitmap == nullptr || area == nullptr || first >= 256) return 0;
    if (count > 256 - first) count = 256 - first;
    KrnBitmap* own = Own(bitmap);
    if (own != nullptr) {
        std::memcpy(area, own->palette + first * 4, count * 4);
        return static_cast<int32_t>(count);
    }
    // A host's record: its colorCount entries, where its palette points;
    // the entries beyond them read as 0, as in a palette of the kernel's.
    const uint8_t* entries = HostPalette(bitmap);
    const uint32_t held = bitmap->colorCount < 256 ? bitmap->colorCount : 256;
    std::memset(area, 0, count * 4);
    if (entries == nullptr || first >= held) return 0;
    const uint32_t copied = count < held - first ? count : held - first;
    std::memcpy(area, entries + first * 4, copied * 4);
    return static_cast<int32_t>(copied);
}

KRN_API int32_t FLT_STDCALL KrnPutRow(uint32_t putRowContext, BitmapRecord* bitmap,
                                      const uint8_t* row, int32_t flags, int32_t rowNumber,
                                      int32_t rowCount, uint32_t hostParam1) {
    KrnCount(&KrnCounterStripe::putRow);
    Log(KRN_CALL_PUT_ROW, bitmap,
        {putRowContext, Word(row), static_cast<uint32_t>(flags), static_cast<uint32_t>(rowNumber),
         static_cast<uint32_t>(rowCount), hostParam1});
    if (rowNumber == switches.failPutRowRow.load(std::memory_order_relaxed))
        return switches.failPutRowValue.load();
    // Refused (0, which fltLoad returns) rather than stored in part: a
    // record without pixel storage of the kernel's, a row beyond the
    // bitmap's height, or rows of another length than the bitmap's (a file
    // wider than the bitmap, or of another depth). The length is known when
    // the row is the loader's row buffer, a kernel block of one row.
    KrnBitmap* own = Own(bitmap);
    if (own == nullptr || row == nullptr || rowCount < 0) return 0;
    if (rowNumber < 0 || static_cast<uint32_t>(rowNumber) > own->rows ||
        static_cast<uint32_t>(rowCount) > own->rows - static_cast<uint32_t>(rowNumber))
        return 0;
    const uint32_t rowBytes = RowBufferBytes(own, row, flags);
    if (rowBytes != 0 && rowCount > 0 &&
        rowBytes != static_cast<uint64_t>(own->rowBytes) * static_cast<uint32_t>(rowCount))
        return 0;
    for (int32_t i = 0; i < rowCount; ++i) {
        int32_t top = rowNumber + i;  // counted from the top of the image
        uint32_t y = own->record.rowOrder == 1 ? static_cast<uint32_t>(top)
                                               : own->rows - 1 - static_cast<uint32_t>(top);
        std::memcpy(own->pixels + static_cast<size_t>(y) * own->rowBytes,
                    row + static_cast<size_t>(i) * own->rowBytes, own->rowBytes);
        own->rowsStored.fetch_add(1);
    }
    return 1;
}

KRN_API int32_t FLT_STDCALL KrnBeginRows(BitmapRecord* bitmap, uint32_t* rowState,
                                         int32_t bitsPerPixel, uint32_t* hostParam1,
                                         uint8_t** rowBuffer, int32_t one, uint32_t hostParam2,
                                         uint32_t hostParam3, uint32_t* rowAux) {
    KrnCount(&KrnCounterStripe::beginRows);
    Log(KRN_CALL_BEGIN_ROWS, bitmap,
        {Word(rowState), static_cast<uint32_t>(bitsPerPixel), Word(hostParam1), Word(rowBuffer),
         static_cast<uint32_t>(one), hostParam2, hostParam3});
    int32_t fail = switches.failBeginRowsValue.load();
    if (fail != 1) return fail;
    if (bitmap == nullptr || rowBuffer == nullptr || bitsPerPixel <= 0) return 0;
    uint64_t bytes = (static_cast<uint64_t>(bitmap->width) * bitsPerPixel + 7) / 8;
    if (bytes > 0x7FFFFFFFu) return 0;
    uint8_t* buffer = static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(bytes)));
    if (buffer == nullptr) return 0;
    *rowBuffer = buffer;
    if (rowState != nullptr) *rowState = Word(bitmap);
    if (rowAux != nullptr) *rowAux = static_cast<uint32_t>(bytes);
    return 1;
}

KRN_API int32_t FLT_STDCALL KrnGetRow(BitmapRecord* bitmap, uint32_t rowState, uint8_t* rowBuffer,
                                      int32_t row, int32_t one, uint32_t hostParam1,
                                      uint32_t hostParam2, uint32_t hostParam3, uint32_t rowAux) {
    KrnCount(&KrnCounterStripe::getRow);
    Log(KRN_CALL_GET_ROW, bitmap,
        {rowState, Word(rowBuffer), static_cast<uint32_t>(row), static_cast<uint32_t>(one),
         hostParam1, hostParam2, hostParam3});
    if (row == switches.failGetRowRow.load(std::memory_order_relaxed)) return 0;
    if (bitmap == nullptr || rowBuffer == nullptr || row < 0 || row >= bitmap->height) return 0;
    // A host's record has no pixels the kernel could hand out: refused,
    // so the save fails rather than writing a blank image.
    KrnBitmap* own = Own(bitmap);
    if (own == nullptr) return 0;
    uint32_t bytes = rowAux < own->rowBytes ? rowAux : own->rowBytes;
    std::memcpy(rowBuffer, own->pixels + static_cast<size_t>(row) * own->rowBytes, bytes);
    return 1;
}

KRN_API int32_t FLT_STDCALL KrnEndRows(BitmapRecord* bitmap, uint32_t* rowState,
                                       uint32_t* hostParam1, uint8_t** rowBuffer,
                                       uint32_t* rowAux) {
    KrnCount(&KrnCounterStripe::endRows);
    Log(KRN_CALL_END_ROWS, bitmap,
        {Word(rowState), Word(hostParam1), Word(rowBuffer), Word(rowAux)});
    if (rowBuffer != nullptr) {
        krnFree(*rowBuffer);
        *rowBuffer = nullptr;
    }
    return 1;
}

}  // extern "C"
