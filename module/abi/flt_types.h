// Records, callback types and result codes shared between the filter module
// and the imaging kernel. Layouts are byte-exact 32-bit little-endian.
// Plain C99 as well as C++, so that hosts in either language (and other
// compilers than ours) use the same records.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Layout checks that hold in C99 too (no _Static_assert there): an array
// type of negative size stops the compile.
#if defined(__cplusplus)
#define FLT_LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define FLT_LAYOUT_CHECK(name, condition) _Static_assert(condition, #name)
#else
#define FLT_LAYOUT_CHECK(name, condition) typedef char flt_layout_check_##name[(condition) ? 1 : -1]
#endif

FLT_LAYOUT_CHECK(pointer_32, sizeof(void*) == 4);  // the kernel ABI is 32-bit only

// Windows standard calling convention (callee pops), on both targets and
// with every compiler: the filter's exports, the hooks, the row callbacks
// and the kernel's 13 operations use it.
#if defined(_MSC_VER)
#define FLT_STDCALL __stdcall
#else
#define FLT_STDCALL __attribute__((stdcall))
#endif

#if defined(__cplusplus)
#define FLT_EXTERN_C_BEGIN extern "C" {
#define FLT_EXTERN_C_END }
#else
#define FLT_EXTERN_C_BEGIN
#define FLT_EXTERN_C_END
#endif

// ---------------------------------------------------------------- results
#define FLT_SUCCESS 1
#define FLT_ERR_NO_MEMORY (-1)
#define FLT_ERR_FILE_READ (-7)
#define FLT_ERR_FILE_FORMAT (-9)
#define FLT_ERR_INVALID_PARAMETER (-13)
#define FLT_ERR_FILE_OPEN (-14)
#define FLT_ERR_BITS_PER_PIXEL (-27)

// The same codes as each export uses them: what a host may see from which
// call, and what it means there.
// fltInfo
#define FLT_ERR_NOT_XPM FLT_ERR_FILE_FORMAT  // no signature or values line
// fltLoad
#define FLT_ERR_LOAD_NO_MEMORY FLT_ERR_NO_MEMORY
#define FLT_ERR_LOAD_TRUNCATED FLT_ERR_FILE_READ            // or a key not in the table
#define FLT_ERR_LOAD_FAULT FLT_ERR_FILE_FORMAT              // a fault or exception inside
#define FLT_ERR_LOAD_VALUES_LINE FLT_ERR_INVALID_PARAMETER  // missing or unclosed
#define FLT_ERR_LOAD_OPEN FLT_ERR_FILE_OPEN
#define FLT_ERR_LOAD_COLORS FLT_ERR_BITS_PER_PIXEL  // colour count or key length
// fltSave
#define FLT_ERR_SAVE_NO_MEMORY FLT_ERR_NO_MEMORY
#define FLT_ERR_SAVE_GET_ROW FLT_ERR_FILE_FORMAT
#define FLT_ERR_SAVE_CREATE FLT_ERR_FILE_OPEN
#define FLT_ERR_SAVE_DEPTH FLT_ERR_BITS_PER_PIXEL

#define FILE_FORMAT_XPM 109

// What the loader reads, and the probe checks from the values line alone.
// Width and height: the format's row and pixel counters are 16-bit signed.
#define FLT_MAX_SIDE 32767
// Characters per pixel of a palette file (a key and its NUL fill 8 bytes).
#define FLT_MAX_CHARS_PER_PIXEL 7
// Colours of a palette file; more than 256 load as 24-bit rows. The
// byte-code counts below are the writer's deeper layouts, not colours.
#define FLT_MAX_COLORS 16777216u
#define FLT_BYTE_CODE_COLORS_16 65535u
#define FLT_BYTE_CODE_COLORS_24 16777215u
#define FLT_BYTE_CODE_COLORS_32 4294967295u
// The opaque colour a "None" colour line loads as (#b2c0dc).
#define FLT_NONE_RED 178
#define FLT_NONE_GREEN 192
#define FLT_NONE_BLUE 220

// Open flags and mode, Windows C runtime low-level open numbering.
#define FLT_OPEN_READ 0x0000
#define FLT_OPEN_READ_WRITE_CREATE 0x0102
#define FLT_OPEN_MODE 0x0100
/* Not passed by the module: a host's own open that must create the file. */
#define FLT_OPEN_EXCLUSIVE 0x0400
#define FLT_SEEK_SET 0
#define FLT_SEEK_END 2

// ---------------------------------------------------------------- I/O hooks
FLT_EXTERN_C_BEGIN
typedef int32_t(FLT_STDCALL* OpenHookFn)(const char* fileName, int32_t flags, int32_t mode,
                                         uint32_t userData);
typedef int32_t(FLT_STDCALL* ReadHookFn)(int32_t handle, void* buffer, uint32_t count,
                                         uint32_t userData);
typedef int32_t(FLT_STDCALL* WriteHookFn)(int32_t handle, const void* data, uint32_t count,
                                          uint32_t userData);
typedef int32_t(FLT_STDCALL* SeekHookFn)(int32_t handle, int32_t offset, int32_t origin,
                                         uint32_t userData);
typedef int32_t(FLT_STDCALL* CloseHookFn)(int32_t handle, uint32_t userData);

// Registry value destructor; its result is not examined.
typedef int32_t(FLT_STDCALL* SlotDestructorFn)(uint32_t value);
FLT_EXTERN_C_END

// ---------------------------------------------------------------- records
typedef struct BitmapRecord BitmapRecord;

FLT_EXTERN_C_BEGIN
// Load: one decoded row handed to the kernel. Returns 1 to go on.
typedef int32_t(FLT_STDCALL* PutRowFn)(uint32_t putRowContext, BitmapRecord* bitmap,
                                       const uint8_t* row, int32_t flags, int32_t rowNumber,
                                       int32_t rowCount, uint32_t hostParam1);
// Save: start of the row transfer. Returns 1 on success.
typedef int32_t(FLT_STDCALL* BeginRowsFn)(BitmapRecord* bitmap, uint32_t* rowState,
                                          int32_t bitsPerPixel, uint32_t* hostParam1,
                                          uint8_t** rowBuffer, int32_t one, uint32_t hostParam2,
                                          uint32_t hostParam3, uint32_t* rowAux);
// Save: one row into rowBuffer. Returns 1 on success.
typedef int32_t(FLT_STDCALL* GetRowFn)(BitmapRecord* bitmap, uint32_t rowState, uint8_t* rowBuffer,
                                       int32_t row, int32_t one, uint32_t hostParam1,
                                       uint32_t hostParam2, uint32_t hostParam3, uint32_t rowAux);
// Save: end of the row transfer; result not examined.
typedef int32_t(FLT_STDCALL* EndRowsFn)(BitmapRecord* bitmap, uint32_t* rowState,
                                        uint32_t* hostParam1, uint8_t** rowBuffer,
                                        uint32_t* rowAux);
FLT_EXTERN_C_END

// putRow flags
#define FLT_ROW_FLAGS 3
#define FLT_ROW_FIRST 4
#define FLT_ROW_LAST 8

// The 392-byte per-thread settings block. Offsets 4..43 are the I/O hooks.
typedef struct ThreadSettings {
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
    uint8_t reserved340[48];
    uint32_t kernelStateWord;
} ThreadSettings;
FLT_LAYOUT_CHECK(ThreadSettings_size, sizeof(ThreadSettings) == 392);
FLT_LAYOUT_CHECK(ThreadSettings_openHook, offsetof(ThreadSettings, openHook) == 4);
FLT_LAYOUT_CHECK(ThreadSettings_readHook, offsetof(ThreadSettings, readHook) == 8);
FLT_LAYOUT_CHECK(ThreadSettings_writeHook, offsetof(ThreadSettings, writeHook) == 12);
FLT_LAYOUT_CHECK(ThreadSettings_seekHook, offsetof(ThreadSettings, seekHook) == 16);
FLT_LAYOUT_CHECK(ThreadSettings_closeHook, offsetof(ThreadSettings, closeHook) == 20);
FLT_LAYOUT_CHECK(ThreadSettings_openUserData, offsetof(ThreadSettings, openUserData) == 24);
FLT_LAYOUT_CHECK(ThreadSettings_readUserData, offsetof(ThreadSettings, readUserData) == 28);
FLT_LAYOUT_CHECK(ThreadSettings_writeUserData, offsetof(ThreadSettings, writeUserData) == 32);
FLT_LAYOUT_CHECK(ThreadSettings_seekUserData, offsetof(ThreadSettings, seekUserData) == 36);
FLT_LAYOUT_CHECK(ThreadSettings_closeUserData, offsetof(ThreadSettings, closeUserData) == 40);
FLT_LAYOUT_CHECK(ThreadSettings_hostWord1, offsetof(ThreadSettings, hostWord1) == 44);
FLT_LAYOUT_CHECK(ThreadSettings_hostWord4, offsetof(ThreadSettings, hostWord4) == 56);
FLT_LAYOUT_CHECK(ThreadSettings_hostWord5, offsetof(ThreadSettings, hostWord5) == 60);
FLT_LAYOUT_CHECK(ThreadSettings_hostWord9, offsetof(ThreadSettings, hostWord9) == 76);
FLT_LAYOUT_CHECK(ThreadSettings_tempPath, offsetof(ThreadSettings, tempPath) == 80);
FLT_LAYOUT_CHECK(ThreadSettings_reserved340, offsetof(ThreadSettings, reserved340) == 340);
FLT_LAYOUT_CHECK(ThreadSettings_kernelStateWord, offsetof(ThreadSettings, kernelStateWord) == 388);

// The kernel's bitmap description. Only the named fields are the module's
// business; the rest belongs to the kernel.
struct BitmapRecord {
    uint8_t kernel0[12];
    uint32_t width;
    int32_t height;
    uint32_t bitsPerPixel;
    uint8_t kernel24[16];
    uint32_t colorCount;
    uint32_t palette;
    int32_t rowOrder;
    uint8_t kernel52[12];
};
FLT_LAYOUT_CHECK(BitmapRecord_size, sizeof(BitmapRecord) == 64);
FLT_LAYOUT_CHECK(BitmapRecord_width, offsetof(BitmapRecord, width) == 12);
FLT_LAYOUT_CHECK(BitmapRecord_height, offsetof(BitmapRecord, height) == 16);
FLT_LAYOUT_CHECK(BitmapRecord_bitsPerPixel, offsetof(BitmapRecord, bitsPerPixel) == 20);
FLT_LAYOUT_CHECK(BitmapRecord_colorCount, offsetof(BitmapRecord, colorCount) == 40);
FLT_LAYOUT_CHECK(BitmapRecord_palette, offsetof(BitmapRecord, palette) == 44);
FLT_LAYOUT_CHECK(BitmapRecord_rowOrder, offsetof(BitmapRecord, rowOrder) == 48);

typedef struct FileInfoRecord {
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
} FileInfoRecord;
FLT_LAYOUT_CHECK(FileInfoRecord_size, sizeof(FileInfoRecord) == 72);
FLT_LAYOUT_CHECK(FileInfoRecord_format, offsetof(FileInfoRecord, format) == 4);
FLT_LAYOUT_CHECK(FileInfoRecord_width, offsetof(FileInfoRecord, width) == 24);
FLT_LAYOUT_CHECK(FileInfoRecord_height, offsetof(FileInfoRecord, height) == 28);
FLT_LAYOUT_CHECK(FileInfoRecord_bitsPerPixel, offsetof(FileInfoRecord, bitsPerPixel) == 32);
FLT_LAYOUT_CHECK(FileInfoRecord_imageSize, offsetof(FileInfoRecord, imageSize) == 40);
FLT_LAYOUT_CHECK(FileInfoRecord_word64, offsetof(FileInfoRecord, word64) == 64);
FLT_LAYOUT_CHECK(FileInfoRecord_word68, offsetof(FileInfoRecord, word68) == 68);

typedef struct InfoRequest {
    uint32_t kernel0;
    int32_t fileHandle;
    FileInfoRecord* fileInfo;
    uint8_t kernel12[48];
    ThreadSettings* settings;
} InfoRequest;
FLT_LAYOUT_CHECK(InfoRequest_size, sizeof(InfoRequest) == 64);
FLT_LAYOUT_CHECK(InfoRequest_fileHandle, offsetof(InfoRequest, fileHandle) == 4);
FLT_LAYOUT_CHECK(InfoRequest_fileInfo, offsetof(InfoRequest, fileInfo) == 8);
FLT_LAYOUT_CHECK(InfoRequest_settings, offsetof(InfoRequest, settings) == 60);

typedef struct LoadRequest {
    const char* fileName;
    BitmapRecord* bitmap;
    uint32_t kernel8;
    PutRowFn putRow;
    uint32_t hostParam1;
    uint8_t kernel20[68];
    uint32_t putRowContext;
    uint8_t kernel92[1664];
    ThreadSettings* settings;
} LoadRequest;
FLT_LAYOUT_CHECK(LoadRequest_size, sizeof(LoadRequest) == 1760);
FLT_LAYOUT_CHECK(LoadRequest_fileName, offsetof(LoadRequest, fileName) == 0);
FLT_LAYOUT_CHECK(LoadRequest_bitmap, offsetof(LoadRequest, bitmap) == 4);
FLT_LAYOUT_CHECK(LoadRequest_putRow, offsetof(LoadRequest, putRow) == 12);
FLT_LAYOUT_CHECK(LoadRequest_hostParam1, offsetof(LoadRequest, hostParam1) == 16);
FLT_LAYOUT_CHECK(LoadRequest_putRowContext, offsetof(LoadRequest, putRowContext) == 88);
FLT_LAYOUT_CHECK(LoadRequest_settings, offsetof(LoadRequest, settings) == 1756);

#pragma pack(push, 1)
typedef struct SaveRequest {
    const char* fileName;
    BitmapRecord* bitmap;
    uint8_t kernel8[8];
    uint32_t hostParam1;
    uint32_t hostParam2;
    uint32_t hostParam3;
    uint8_t kernel28[1666];
    BeginRowsFn beginRows;
    EndRowsFn endRows;
    GetRowFn getRow;
    uint8_t kernel1706[212];
    ThreadSettings* settings;
} SaveRequest;
#pragma pack(pop)
FLT_LAYOUT_CHECK(SaveRequest_size, sizeof(SaveRequest) == 1922);
FLT_LAYOUT_CHECK(SaveRequest_fileName, offsetof(SaveRequest, fileName) == 0);
FLT_LAYOUT_CHECK(SaveRequest_bitmap, offsetof(SaveRequest, bitmap) == 4);
FLT_LAYOUT_CHECK(SaveRequest_hostParam1, offsetof(SaveRequest, hostParam1) == 16);
FLT_LAYOUT_CHECK(SaveRequest_hostParam2, offsetof(SaveRequest, hostParam2) == 20);
FLT_LAYOUT_CHECK(SaveRequest_hostParam3, offsetof(SaveRequest, hostParam3) == 24);
FLT_LAYOUT_CHECK(SaveRequest_beginRows, offsetof(SaveRequest, beginRows) == 1694);
FLT_LAYOUT_CHECK(SaveRequest_endRows, offsetof(SaveRequest, endRows) == 1698);
FLT_LAYOUT_CHECK(SaveRequest_getRow, offsetof(SaveRequest, getRow) == 1702);
FLT_LAYOUT_CHECK(SaveRequest_settings, offsetof(SaveRequest, settings) == 1918);
