/*
 * Finds the sentence for a pair of export and result code by searching one table from top to
 * bottom. The save and load functions first settle what the code alone cannot tell, from the
 * bitmap or the image, and leave the rest to KrnResultMessage, which falls back from the table to
 * one general text per export. Every text returned is a string literal, so callers may keep the
 * pointer and must not free it.
 */
#include "kernel/messages.h"

namespace {

// Export and code together are the key, since the same code means different things from different
// exports.
struct Message {
    KrnExport which;
    int32_t code;
    const char* text;
};

// The probe refuses what the load would refuse from the values line, with
// the load's codes; the loader and the writer say where they stopped. The
// loader's -9 is the fault guard's code.
#define KRN_TEXT_SIZES "a width or height outside 1 to 32767 pixels"
// A bare literal, which the compiler joins to its neighbours in the table, so that the probe's and
// the loader's rows name the same limits.
#define KRN_TEXT_COLORS                                                                 \
    "a colour count that is 0, negative or above 16,777,216 (other than the byte-code " \
    "counts 65535, 16777215 and 4294967295), or characters per pixel outside 1 to 7"

// The first match wins, so a second row with the same export and code would never be shown.
// FLT_ERR_FILE_FORMAT has three rows, one for each export.
const Message kMessages[] = {
    {kKrnInfo, FLT_ERR_FILE_FORMAT,
     "not an XPM file: it does not begin with \"/* XPM */\" or has no usable values line"},
    {kKrnInfo, FLT_ERR_INVALID_PARAMETER, "the values line gives " KRN_TEXT_SIZES},
    {kKrnInfo, FLT_ERR_BITS_PER_PIXEL, "the values line gives " KRN_TEXT_COLORS},
    {kKrnLoad, FLT_ERR_NO_MEMORY, "not enough memory to load the image"},
    {kKrnLoad, FLT_ERR_FILE_READ,
     "the file ends inside the colour table or pixel rows, or uses a pixel key the colour "
     "table lacks"},
    {kKrnLoad, FLT_ERR_FILE_FORMAT,
     "the module, a host callback or a file hook faulted during the load; the module closed "
     "the file and gave back what it held"},
    {kKrnLoad, FLT_ERR_INVALID_PARAMETER,
     "the values line is missing, not closed or longer than 80 characters, or "
     "gives " KRN_TEXT_SIZES},
    {kKrnLoad, FLT_ERR_FILE_OPEN, "cannot open the file"},
    {kKrnLoad, FLT_ERR_BITS_PER_PIXEL, "the values line gives " KRN_TEXT_COLORS},
    // KrnLoadFile's and KrnLoadMemory's own.
    {kKrnLoad, KRN_ERR_TOO_MANY_PIXELS, "the image has more pixels than the host takes"},
    {kKrnLoad, KRN_ERR_SHAPE,
     "the module's rows did not match the shape its probe gave: a row was missing, out of "
     "order or of another length"},
    {kKrnLoad, KRN_ERR_INPUT_TOO_LARGE, "the file is larger than the host takes"},
    {kKrnLoad, KRN_ERR_INPUT_READ, "the file could not be opened or read"},
    // The loader hands on putRow's refusal; the kernel's putRow refuses a
    // row that its bitmap cannot hold whole.
    {kKrnLoad, 0,
     "a row was refused: the bitmap is smaller than the file or of another depth, or the "
     "host stopped the load"},
    {kKrnSave, FLT_ERR_NO_MEMORY, "not enough memory to write the image"},
    {kKrnSave, FLT_ERR_FILE_FORMAT, "a row of the image could not be handed to the writer"},
    {kKrnSave, FLT_ERR_INVALID_PARAMETER, "no save request, module or file name was given"},
    {kKrnSave, FLT_ERR_FILE_OPEN, "cannot create the output file"},
    {kKrnSave, FLT_ERR_BITS_PER_PIXEL, "unsupported colour depth"},
    // KrnSaveFile's and the save status's own.
    {kKrnSave, KRN_ERR_SAVE_WRITE,
     "writing the file failed part way: the disk is full, the file reached a size limit or "
     "the device refused a write"},
    {kKrnSave, KRN_ERR_SAVE_RENAME, "the written file could not be renamed into place"},
};

// Indexed by the value of KrnExport, so the order here must follow the enum: probe, load, save.
const char* const kGeneral[] = {
    "the module could not probe the file",
    "the loader stopped",
    "the writer stopped",
};

}  // namespace

KRN_API const char* KrnSaveResultMessage(int32_t code, const BitmapRecord* bitmap) {
    // An 8-bit bitmap with 300 colours gets the text about 256. A null bitmap, another depth or a
    // count from 1 to 256 falls through to the table.
    if (code == FLT_ERR_SAVE_DEPTH && bitmap != nullptr && bitmap->bitsPerPixel == 8 &&
        (bitmap->colorCount == 0 || bitmap->colorCount > 256))
        return bitmap->colorCount == 0
                   ? "the 8-bit bitmap's colour count is 0: it needs 1 to 256 colours"
                   : "the 8-bit bitmap's colour count is above 256: it needs 1 to 256 colours";
    return KrnResultMessage(kKrnSave, code);
}

KRN_API const char* KrnLoadResultMessage(int32_t code, const KrnXpmImage* image) {
    // The probe passed once the image has a width; before it, a code of the
    // module's own is the probe's.
    const bool probed = image != nullptr && image->width != 0;
    // Codes at or below KRN_ERR_SAVE_WRITE are looked up as the load's even while the width is 0,
    // because the probe has no rows for them. A null image counts as not probed.
    if (!probed && code > KRN_ERR_SAVE_WRITE) return KrnResultMessage(kKrnInfo, code);
    return KrnResultMessage(kKrnLoad, code);
}

KRN_API const char* KrnKnownResultMessage(KrnExport which, int32_t code) {
    for (const Message& m : kMessages) {
        if (m.which == which && m.code == code) return m.text;
    }
    return nullptr;
}

KRN_API const char* KrnResultMessage(KrnExport which, int32_t code) {
    if (code == FLT_SUCCESS) return nullptr;
    if (const char* text = KrnKnownResultMessage(which, code)) return text;
    // A caller can pass a number outside the enum, so the index is checked at both ends before it
    // is used.
    int index = static_cast<int>(which);
    return index >= 0 && index < 3 ? kGeneral[index] : "unknown export";
}
