// Records, callback types and result codes shared between the filter module
// and the imaging kernel. Layouts are byte-exact 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixes the binary contract between the module and its host: result codes, callback signatures and
// the records that cross the boundary by pointer. ThreadSettings carries the I/O hooks, and the
// info, load and save requests each end in a pointer to one. A load request supplies a callback
// that accepts decoded rows, a save request three that start, feed and end a row transfer. The
// assertions after each record turn a shifted field into a build error, and since the records hold
// pointers, a build with 8-byte pointers is refused here.
static_assert(sizeof(void*) == 4, "the kernel ABI is 32-bit only");

// Windows standard calling convention (callee pops), on both targets.
#define FLT_STDCALL __attribute__((stdcall))

// ---------------------------------------------------------------- results
constexpr int32_t FLT_SUCCESS = 1;
// Failures are negative and success is 1, so compare a result with FLT_SUCCESS: a plain truth test
// would take -1 for success as well.
constexpr int32_t FLT_ERR_NO_MEMORY = -1;
constexpr int32_t FLT_ERR_FILE_READ = -7;
// Three aliases below share -9, one for each export. The number alone does not identify the cause;
// the export that returned it has to be known too.
constexpr int32_t FLT_ERR_FILE_FORMAT = -9;
constexpr int32_t FLT_ERR_INVALID_PARAMETER = -13;
constexpr int32_t FLT_ERR_FILE_OPEN = -14;
constexpr int32_t FLT_ERR_BITS_PER_PIXEL = -27;

// The same codes as each export uses them: what a host may see from which
// call, and what it means there.
// fltInfo
constexpr int32_t FLT_ERR_NOT_XPM = FLT_ERR_FILE_FORMAT;  // no signature or values line
// fltLoad
constexpr int32_t FLT_ERR_LOAD_NO_MEMORY = FLT_ERR_NO_MEMORY;
constexpr int32_t FLT_ERR_LOAD_TRUNCATED = FLT_ERR_FILE_READ;  // or a key not in the table
constexpr int32_t FLT_ERR_LOAD_FAULT = FLT_ERR_FILE_FORMAT;    // a fault or exception inside
constexpr int32_t FLT_ERR_LOAD_VALUES_LINE = FLT_ERR_INVALID_PARAMETER;  // missing or unclosed
constexpr int32_t FLT_ERR_LOAD_OPEN = FLT_ERR_FILE_OPEN;
constexpr int32_t FLT_ERR_LOAD_COLORS = FLT_ERR_BITS_PER_PIXEL;  // colour count or key length
// fltSave
constexpr int32_t FLT_ERR_SAVE_NO_MEMORY = FLT_ERR_NO_MEMORY;
constexpr int32_t FLT_ERR_SAVE_GET_ROW = FLT_ERR_FILE_FORMAT;
constexpr int32_t FLT_ERR_SAVE_CREATE = FLT_ERR_FILE_OPEN;
constexpr int32_t FLT_ERR_SAVE_DEPTH = FLT_ERR_BITS_PER_PIXEL;

constexpr int32_t FILE_FORMAT_XPM = 109;

// Open flags and mode, Windows C runtime low-level open numbering.
constexpr int32_t FLT_OPEN_READ = 0x0000;
// In that numbering this is create (0x0100) plus read-write (0x0002), without the truncate bit
// 0x0200. Linux numbers create differently (0x40), so a hook there has to translate the flags
// rather than hand them to open as they are.
constexpr int32_t FLT_OPEN_READ_WRITE_CREATE = 0x0102;
constexpr int32_t FLT_OPEN_MODE = 0x0100;
constexpr int32_t FLT_SEEK_SET = 0;
constexpr int32_t FLT_SEEK_END = 2;

// ---------------------------------------------------------------- I/O hooks
extern "C" {
// With stdcall the callee removes the arguments, so a hook with another argument count or
// convention would leave the stack pointer wrong on return. The last argument is an opaque word,
// and ThreadSettings keeps a separate one for each of the five operations.
typedef int32_t(FLT_STDCALL* OpenHookFn)(const char* fileName, int32_t flags,
                                         int32_t mode, uint32_t userData);
typedef int32_t(FLT_STDCALL* ReadHookFn)(int32_t handle, void* buffer,
                                         uint32_t count, uint32_t userData);
typedef int32_t(FLT_STDCALL* WriteHookFn)(int32_t handle, const void* data,
                                          uint32_t count, uint32_t userData);
typedef int32_t(FLT_STDCALL* SeekHookFn)(int32_t handle, int32_t offset,
                                         int32_t origin, uint32_t userData);
typedef int32_t(FLT_STDCALL* CloseHookFn)(int32_t handle, uint32_t userData);

// Registry value destructor; its result is not examined.
typedef int32_t(FLT_STDCALL* SlotDestructorFn)(uint32_t value);
}

// ---------------------------------------------------------------- records
struct BitmapRecord;

extern "C" {
// Load: one decoded row handed to the kernel. Returns 1 to go on.
typedef int32_t(FLT_STDCALL* PutRowFn)(uint32_t putRowContext,
                                       BitmapRecord* bitmap,
                                       const uint8_t* row, int32_t flags,
                                       int32_t rowNumber, int32_t rowCount,
                                       uint32_t hostParam1);
// Save: start of the row transfer. Returns 1 on success.
typedef int32_t(FLT_STDCALL* BeginRowsFn)(BitmapRecord* bitmap,
                                          uint32_t* rowState,
                                          int32_t bitsPerPixel,
                                          uint32_t* hostParam1,
                                          uint8_t** rowBuffer, int32_t one,
                                          uint32_t hostParam2,
                                          uint32_t hostParam3,
                                          uint32_t* rowAux);
// Save: one row into rowBuffer. Returns 1 on success.
typedef int32_t(FLT_STDCALL* GetRowFn)(BitmapRecord* bitmap, uint32_t rowState,
                                       uint8_t* rowBuffer, int32_t row,
                                       int32_t one, uint32_t hostParam1,
                                       uint32_t hostParam2,
                                       uint32_t hostParam3, uint32_t rowAux);
// Save: end of the row transfer; result not examined.
typedef int32_t(FLT_STDCALL* EndRowsFn)(BitmapRecord* bitmap,
                                        uint32_t* rowState,
                                        uint32_t* hostParam1,
                                        uint8_t** rowBuffer, uint32_t* rowAux);
}

// putRow flags
constexpr int32_t FLT_ROW_FLAGS = 3;
// The three flag values share no bits, so they can be combined with OR: 3 | 4 = 7, 3 | 8 = 11, and
// 3 | 4 | 8 = 15 for an image whose single row is both first and last.
constexpr int32_t FLT_ROW_FIRST = 4;
constexpr int32_t FLT_ROW_LAST = 8;

// The 392-byte per-thread settings block. Offsets 4..43 are the I/O hooks.
struct ThreadSettings {
    // Ten 4-byte fields follow this word, five hooks and then their five user words in the same
    // order, which puts hostWord1 at 4 + 10 * 4 = 44. A hook and its user word are therefore 20
    // bytes apart, as with readHook at 8 and readUserData at 28.
    uint32_t word0;
    OpenHookFn openHook;
    ReadHookFn readHook;
    WriteHookFn writeHook;
    SeekHookFn seekHook;
    CloseHookFn closeHook;
    uint32_t openUserData;
    uint32_t readUserData;
    uint32_t writeUserData;
    uint32_t seekUserData;
    uint32_t closeUserData;
    int32_t hostWord1;
    int32_t hostWord2;
    int32_t hostWord3;
    int32_t hostWord4;
    int32_t hostWord5;
    int32_t hostWord6;
    int32_t hostWord7;
    int32_t hostWord8;
    int32_t hostWord9;
    char tempPath[260];
    // The number in a filler's name is its own byte offset, here 340, and 340 + 48 = 388 places
    // the last word. The kernel fields of the other records are named the same way; resizing one
    // shifts whatever lies behind it.
    uint8_t reserved340[48];
    uint32_t kernelStateWord;
};
static_assert(sizeof(ThreadSettings) == 392, "ThreadSettings size");
static_assert(offsetof(ThreadSettings, openHook) == 4, "");
static_assert(offsetof(ThreadSettings, readHook) == 8, "");
static_assert(offsetof(ThreadSettings, writeHook) == 12, "");
static_assert(offsetof(ThreadSettings, seekHook) == 16, "");
static_assert(offsetof(ThreadSettings, closeHook) == 20, "");
static_assert(offsetof(ThreadSettings, openUserData) == 24, "");
static_assert(offsetof(ThreadSettings, readUserData) == 28, "");
static_assert(offsetof(ThreadSettings, writeUserData) == 32, "");
static_assert(offsetof(ThreadSettings, seekUserData) == 36, "");
static_assert(offsetof(ThreadSettings, closeUserData) == 40, "");
// hostWord2 and hostWord3 need no check of their own, since 44 to 56 has room for just three
// words. Swapping those two with each other would still pass.
static_assert(offsetof(ThreadSettings, hostWord1) == 44, "");
static_assert(offsetof(ThreadSettings, hostWord4) == 56, "");
static_assert(offsetof(ThreadSettings, hostWord5) == 60, "");
static_assert(offsetof(ThreadSettings, hostWord9) == 76, "");
static_assert(offsetof(ThreadSettings, tempPath) == 80, "");
static_assert(offsetof(ThreadSettings, reserved340) == 340, "");
static_assert(offsetof(ThreadSettings, kernelStateWord) == 388, "");

// The kernel's bitmap description. Only the named fields are the module's
// business; the rest belongs to the kernel.
struct BitmapRecord {
    uint8_t kernel0[12];
    // Width is unsigned but height is signed. Comparing or multiplying the two converts height to
    // unsigned, so a height of -1 would become 4294967295; check its sign first.
    uint32_t width;
    int32_t height;
    uint32_t bitsPerPixel;
    uint8_t kernel24[16];
    uint32_t colorCount;
    uint32_t palette;
    int32_t rowOrder;
    uint8_t kernel52[12];
};
static_assert(sizeof(BitmapRecord) == 64, "");
static_assert(offsetof(BitmapRecord, width) == 12, "");
static_assert(offsetof(BitmapRecord, height) == 16, "");
static_assert(offsetof(BitmapRecord, bitsPerPixel) == 20, "");
static_assert(offsetof(BitmapRecord, colorCount) == 40, "");
static_assert(offsetof(BitmapRecord, palette) == 44, "");
static_assert(offsetof(BitmapRecord, rowOrder) == 48, "");

struct FileInfoRecord {
    uint32_t kernel0;
    int32_t format;
    uint8_t kernel8[16];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t kernel36;
    uint32_t imageSize;
    uint8_t kernel44[20];
    uint32_t word64;
    uint32_t word68;
};
static_assert(sizeof(FileInfoRecord) == 72, "");
static_assert(offsetof(FileInfoRecord, format) == 4, "");
static_assert(offsetof(FileInfoRecord, width) == 24, "");
static_assert(offsetof(FileInfoRecord, height) == 28, "");
static_assert(offsetof(FileInfoRecord, bitsPerPixel) == 32, "");
static_assert(offsetof(FileInfoRecord, imageSize) == 40, "");
static_assert(offsetof(FileInfoRecord, word64) == 64, "");
static_assert(offsetof(FileInfoRecord, word68) == 68, "");

struct InfoRequest {
    uint32_t kernel0;
    int32_t fileHandle;
    FileInfoRecord* fileInfo;
    uint8_t kernel12[48];
    ThreadSettings* settings;
};
static_assert(sizeof(InfoRequest) == 64, "");
static_assert(offsetof(InfoRequest, fileHandle) == 4, "");
static_assert(offsetof(InfoRequest, fileInfo) == 8, "");
static_assert(offsetof(InfoRequest, settings) == 60, "");

struct LoadRequest {
    const char* fileName;
    BitmapRecord* bitmap;
    uint32_t kernel8;
    PutRowFn putRow;
    uint32_t hostParam1;
    uint8_t kernel20[68];
    uint32_t putRowContext;
    uint8_t kernel92[1664];
    ThreadSettings* settings;
};
static_assert(sizeof(LoadRequest) == 1760, "");
static_assert(offsetof(LoadRequest, fileName) == 0, "");
static_assert(offsetof(LoadRequest, bitmap) == 4, "");
static_assert(offsetof(LoadRequest, putRow) == 12, "");
static_assert(offsetof(LoadRequest, hostParam1) == 16, "");
static_assert(offsetof(LoadRequest, putRowContext) == 88, "");
static_assert(offsetof(LoadRequest, settings) == 1756, "");

#pragma pack(push, 1)
// Packing is essential: 28 + 1666 = 1694 is not a multiple of 4, so ordinary alignment would put
// beginRows at 1696 and move everything after it. The three callbacks and settings therefore lie
// at misaligned offsets and should be reached through the record, not through a plain pointer to
// the field.
struct SaveRequest {
    const char* fileName;
    BitmapRecord* bitmap;
    uint8_t kernel8[8];
    // BeginRowsFn and EndRowsFn take a hostParam1 by pointer and GetRowFn takes it by value, so a
    // copy read before the transfer starts can be out of date by the first row.
    uint32_t hostParam1;
    uint32_t hostParam2;
    uint32_t hostParam3;
    uint8_t kernel28[1666];
    BeginRowsFn beginRows;
    // The fields run begin, end, get, although a transfer calls begin, get, end. The three types
    // differ, so assigning them in call order fails to compile.
    EndRowsFn endRows;
    GetRowFn getRow;
    uint8_t kernel1706[212];
    ThreadSettings* settings;
};
#pragma pack(pop)
static_assert(sizeof(SaveRequest) == 1922, "");
static_assert(offsetof(SaveRequest, fileName) == 0, "");
static_assert(offsetof(SaveRequest, bitmap) == 4, "");
static_assert(offsetof(SaveRequest, hostParam1) == 16, "");
static_assert(offsetof(SaveRequest, hostParam2) == 20, "");
static_assert(offsetof(SaveRequest, hostParam3) == 24, "");
static_assert(offsetof(SaveRequest, beginRows) == 1694, "");
static_assert(offsetof(SaveRequest, endRows) == 1698, "");
static_assert(offsetof(SaveRequest, getRow) == 1702, "");
static_assert(offsetof(SaveRequest, settings) == 1918, "");
