// XPM beyond the module's pixels, for every host: a load that probes and
// loads on one read of the bytes and tells which palette indices say
// `None`, the hotspot, the extensions and the array name; and saves that
// other programs open (the portable form), to files, to memory or through
// the request's own hooks. Part of the host API; kernel.h includes it.
//
// The module's pixels and its own text are unchanged: the colour table is
// read with the module's own colour-line code, and the portable form of a
// palette bitmap is the module's text, rewritten on its way out. Bitmaps
// of 16, 24 and 32 bits are written by the kernel as standard XPM (every
// colour kept), where the module writes its byte-code layout.
//
// Plain C99 as well as C++, like kernel.h. Every record has 32-bit fields
// only, so that it has one layout on both targets.
#pragma once

#include <stdint.h>

#include "kernel/kernel.h"

FLT_EXTERN_C_BEGIN

// ---------------------------------------------------------------- codes
// The kernel's own codes beside the module's (KRN_ERR_SAVE_* in kernel.h).
#define KRN_ERR_TOO_MANY_PIXELS (-102)  // width * height above the host's limit
#define KRN_ERR_SHAPE (-103)            // the rows did not match the probed shape
#define KRN_ERR_INPUT_TOO_LARGE (-104)  // the file is larger than the load takes
#define KRN_ERR_INPUT_READ (-105)       // the file could not be opened or read by the kernel

// The largest input a load takes when the host sets none.
#define KRN_XPM_DEFAULT_MAX_INPUT (256u << 20)

// An extension of the file: "XPMEXT name rest" and the strings after it,
// up to the next XPMEXT or XPMENDEXT.
typedef struct KrnXpmExtension {
    // The text after XPMEXT and the blanks after it, as libXpm names an
    // extension ("name rest" whole).
    const char* name;
    const char* const* lines;  // each further string's text
    uint32_t lineCount;
} KrnXpmExtension;

// ---------------------------------------------------------------- loading
typedef struct KrnXpmLoadOptions {
    uint32_t structSize;  // sizeof(KrnXpmLoadOptions)
    uint32_t flags;       // 0
    // width * height above this is refused (KRN_ERR_TOO_MANY_PIXELS)
    // before any bitmap is made; 0: no limit.
    uint32_t maxPixels;
    // Files larger than this are refused (KRN_ERR_INPUT_TOO_LARGE); 0:
    // KRN_XPM_DEFAULT_MAX_INPUT.
    uint32_t maxInputBytes;
    // The bitmap's rowOrder, as KrnBitmapCreate takes it; 0 takes 1
    // (row 0 on top).
    int32_t rowOrder;
    // KrnLoadFile opens and reads the file through these hooks (null: the
    // kernel's defaults); their host words and state word reach the
    // module. The module itself reads the bytes already read, from memory.
    const ThreadSettings* settings;
} KrnXpmLoadOptions;
KRN_API void KRN_CALL KrnXpmLoadDefaults(KrnXpmLoadOptions* options);

// The kinds of file, from the values line.
#define KRN_XPM_PALETTE 1    // up to 256 colours: an 8-bit bitmap, palette index i = colour line i
#define KRN_XPM_WIDE 2       // more than 256 colours: a 24-bit bitmap
#define KRN_XPM_BYTE_CODE 3  // the module's byte-code layout: 16, 24 or 32 bits, no None

typedef struct KrnXpmImage {
    // The kernel's bitmap (KrnBitmapCreate) holding every row; freed by
    // KrnXpmImageFree. Null unless the load returned 1.
    BitmapRecord* bitmap;
    // What the probe said, filled once the probe passed.
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t layout;      // KRN_XPM_*
    uint32_t colorLines;  // the values line's num_colors
    int32_t charsPerPixel;
    // Palette file: none[i] is 1 where colour line i says None (the
    // loader gives such an index FLT_NONE_* as its colour). Wide file:
    // when noneCount > 0, every pixel of the FLT_NONE_* colour is None.
    uint8_t none[256];
    uint32_t noneCount;  // colour lines whose colour is None
    int32_t hasHotspot;  // the values line gave x_hotspot y_hotspot
    int32_t hotspotX;
    int32_t hotspotY;
    // In file order, when the values line ends with XPMEXT: the strings
    // after the pixel rows up to XPMENDEXT (or the end of the input).
    const KrnXpmExtension* extensions;
    uint32_t extensionCount;
    // The array's name as declared ("static char *NAME[]"; "" when none).
    // The extensions and the name stay until KrnXpmImageFree; null and 0
    // until the probe passed.
    const char* name;
    // Where the load stopped, filled whatever the result once the loader
    // ran: the bytes it had read when it closed the file, whether a read
    // had met the end of the input, and the rows it handed over.
    uint32_t bytesRead;
    int32_t endOfInput;
    int32_t rowsDelivered;
    uint32_t inputBytes;  // the size of the file
    // The offset just past the colour table's last line, read with the
    // loader's code; 0 when the input ends inside the table. A load that
    // failed with bytesRead below it, or with it 0, stopped in the colour
    // table, else in row rowsDelivered + 1.
    uint32_t colorTableEnd;
} KrnXpmImage;

// Probes and loads `path` on one open, reading its bytes once: the probe
// and the load see the same bytes, and the bitmap is checked against the
// probed shape. Returns 1; the probe's or loader's code; or KRN_ERR_*.
// `image` is filled as far as the load went, and must be given back with
// KrnXpmImageFree whatever the result. options null: the defaults.
KRN_API int32_t KRN_CALL KrnLoadFile(const KrnFilter* filter, const char* path,
                                     const KrnXpmLoadOptions* options, KrnXpmImage* image);
// The same for bytes in memory (`name` only names the file to the module;
// null: "memory.xpm"). options->settings gives only the host words.
KRN_API int32_t KRN_CALL KrnLoadMemory(const KrnFilter* filter, const void* data, uint32_t size,
                                       const char* name, const KrnXpmLoadOptions* options,
                                       KrnXpmImage* image);
KRN_API void KRN_CALL KrnXpmImageFree(KrnXpmImage* image);

// ---------------------------------------------------------------- saving
// KrnSaveFile (kernel.h), KrnSaveXpm and KrnSaveMemory write the portable
// form unless flags hold KRN_SAVE_MODULE_TEXT:
// - 8 bits: the module's text with the values line "W H N C" (plus the
//   hotspot and XPMEXT when given), colours "#rrggbb", one "None" line
//   for every index the host names, comments after "/* XPM */" dropped,
//   one character per pixel up to 92 colours, the extensions at the end;
// - 16, 24 and 32 bits: a standard XPM with every colour, as few
//   characters per pixel as the count allows; a 32-bit pixel whose alpha
//   is below alphaThreshold is None (a 32-bit bitmap whose alpha bytes
//   are all 0 is opaque). The kernel writes it, reading the rows twice
//   inside one beginRows/endRows (to count the colours, then to write),
//   with a map of at most one entry per pixel.
// Keys are the 92 printable characters but '"', '\' and '?'. Options the
// text cannot carry (a hotspot outside the image; extension text with '"',
// '\', control characters or "??", or a line that begins with XPMEXT or
// XPMENDEXT) give FLT_ERR_INVALID_PARAMETER before anything is written.
#define KRN_SAVE_MODULE_TEXT 0x1  // the module's own bytes, as fltSave writes them
#define KRN_SAVE_CONST 0x2        // "static const char *" (C++); default "static char *"

typedef struct KrnXpmSaveOptions {
    uint32_t structSize;  // sizeof(KrnXpmSaveOptions); smaller is refused
    uint32_t flags;       // KRN_SAVE_*
    // The array name; null: from request->fileName (else the path's last
    // component), made a valid C and C++ identifier (KrnXpmArrayName).
    const char* name;
    // 8 bits: none[i] 1 writes index i as None; all such indices share one
    // colour line. At least colorCount entries; null: no None.
    const uint8_t* none;
    uint32_t alphaThreshold;  // 32 bits: alpha below it is None (0: none); default 128
    int32_t hasHotspot;
    int32_t hotspotX;
    int32_t hotspotY;
    const KrnXpmExtension* extensions;
    uint32_t extensionCount;
} KrnXpmSaveOptions;
KRN_API void KRN_CALL KrnXpmSaveDefaults(KrnXpmSaveOptions* options);

// The save through request->settings' own hooks (null: KrnInitSettings'),
// by request->fileName, as fltSave would write it (the host checks its
// own writes). 1 or a code.
KRN_API int32_t KRN_CALL KrnSaveXpm(const KrnFilter* filter, SaveRequest* request,
                                    const KrnXpmSaveOptions* options);
// KrnSaveFile with options (null: the defaults, as KrnSaveFile).
KRN_API int32_t KRN_CALL KrnSaveFileWith(const KrnFilter* filter, SaveRequest* request,
                                         const char* path, const KrnXpmSaveOptions* options);
// The text in memory: *data (free it with KrnFreeMemory) and *size; null
// and 0 unless the result is 1. request->fileName may be null ("image").
KRN_API int32_t KRN_CALL KrnSaveMemory(const KrnFilter* filter, SaveRequest* request,
                                       const KrnXpmSaveOptions* options, uint8_t** data,
                                       uint32_t* size);
KRN_API void KRN_CALL KrnFreeMemory(void* data);

// The array name for a file name: its last component without the
// extension, made a C and C++ identifier (other characters '_', a UTF-8
// sequence one, no "__", "xpm" before a leading '_' or digit, "image" for
// none left): never a keyword of either language nor a name their
// standard headers define (those get "_xpm"), cut at 40 characters to 31
// and "_" and eight hex digits of a hash (FNV-1a) of the whole name, so
// that two long names stay distinct. The length written, without the NUL;
// 0 and "" when nameSize is too small (41 always holds it).
KRN_API uint32_t KRN_CALL KrnXpmArrayName(const char* fileName, char* name, uint32_t nameSize);

FLT_EXTERN_C_END
