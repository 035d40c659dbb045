/*
 * Checks a host's save options into a PortableForm and makes from it the text that surrounds the
 * colour lines and pixel rows. MakePortableForm has to succeed first, because the text functions
 * paste the name and the extension strings in without checking or escaping them. The HookSink
 * functions at the end are the slow way of its Put, taken when a piece does not fit the space
 * left.
 */
#include "kernel/portable_form.h"

#include <cstdio>

#include "kernel/array_name.h"

// Each further character multiplies the reach by 92: up to 92 colours need 1, 93 to 8464 need 2,
// and 8465 need 3. For 0 colours it still gives 1.
uint32_t KeyLength(uint64_t colours) {
    uint32_t length = 1;
    for (uint64_t reach = kKeyAlphabetSize; reach < colours; reach *= kKeyAlphabetSize) ++length;
    return length;
}

namespace {

// Text a C string and every XPM reader carry as it is: no quote or
// backslash, no control character, no "??" (a trigraph in strict C).
bool Carried(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7F || u == '"' || u == '\\') return false;
        if (u == '?' && c[1] == '?') return false;
    }
    return true;
}

bool StartsWith(const char* text, const char* word) {
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// A leading blank is refused because the name follows "XPMEXT " directly. Lines are tested by
// prefix, so "XPMEXTRA" is refused as well.
bool ExtensionCarried(const KrnXpmExtension& extension) {
    if (extension.name == nullptr || extension.name[0] == '\0' || extension.name[0] == ' ' ||
        !Carried(extension.name))
        return false;
    if (extension.lineCount > 0 && extension.lines == nullptr) return false;
    for (uint32_t i = 0; i < extension.lineCount; ++i) {
        const char* line = extension.lines[i];
        // A line that reads as the next extension or the end is not one.
        if (line == nullptr || !Carried(line) || StartsWith(line, "XPMEXT") ||
            StartsWith(line, "XPMENDEXT"))
            return false;
    }
    return true;
}

}  // namespace

// The form copies the pointers to the None flags and the extensions, not what they point to, so
// the host's arrays must outlive it.
int32_t MakePortableForm(const KrnXpmSaveOptions* options, const char* fileName,
                         const BitmapRecord* bitmap, PortableForm* form) {
    KrnXpmSaveOptions defaults;
    if (options == nullptr) {
        KrnXpmSaveDefaults(&defaults);
        options = &defaults;
    }
    // Tested before any other field is read, since a shorter struct may not have them; a longer
    // one is accepted.
    if (options->structSize < sizeof(KrnXpmSaveOptions)) return FLT_ERR_INVALID_PARAMETER;
    form->moduleText = (options->flags & KRN_SAVE_MODULE_TEXT) != 0;
    // The module's own text needs none of the other options, so they are neither checked nor
    // copied.
    if (form->moduleText) return FLT_SUCCESS;
    form->constArray = (options->flags & KRN_SAVE_CONST) != 0;
    form->name = options->name != nullptr ? MakeArrayName(options->name, std::strlen(options->name))
                                          : ArrayNameOfFile(fileName);
    form->none = options->none;
    form->alphaThreshold = options->alphaThreshold;
    form->hasHotspot = options->hasHotspot != 0;
    form->hotspotX = options->hotspotX;
    form->hotspotY = options->hotspotY;
    // Negative values are ruled out before the cast, which would turn them into large numbers. In
    // an image 16 wide, x may be 0 to 15.
    if (form->hasHotspot && (form->hotspotX < 0 || form->hotspotY < 0 ||
                             static_cast<uint32_t>(form->hotspotX) >= bitmap->width ||
                             form->hotspotY >= bitmap->height))
        return FLT_ERR_INVALID_PARAMETER;
    form->extensions = options->extensions;
    // A null list counts as empty whatever its count says, so the later loops do not touch it.
    form->extensionCount = options->extensions != nullptr ? options->extensionCount : 0;
    for (uint32_t i = 0; i < form->extensionCount; ++i)
        if (!ExtensionCarried(form->extensions[i])) return FLT_ERR_INVALID_PARAMETER;
    return FLT_SUCCESS;
}

std::string PortableHead(const PortableForm& form) {
    return std::string("/* XPM */\nstatic ") + (form.constArray ? "const " : "") + "char *" +
           form.name + "[] = {\n";
}

std::string PortableValuesLine(const PortableForm& form, uint32_t width, uint32_t height,
                               uint32_t colours, uint32_t chars) {
    // The longest line fits: the quote, four numbers of 10 digits with 3 blanks, and two hotspot
    // values of up to 12 characters with their blanks make 68.
    char line[96];
    int length =
        std::snprintf(line, sizeof line, "\"%lu %lu %lu %lu", static_cast<unsigned long>(width),
                      static_cast<unsigned long>(height), static_cast<unsigned long>(colours),
                      static_cast<unsigned long>(chars));
    if (form.hasHotspot)
        length += std::snprintf(line + length, sizeof line - length, " %ld %ld",
                                static_cast<long>(form.hotspotX), static_cast<long>(form.hotspotY));
    std::string text(line, static_cast<size_t>(length));
    if (form.extensionCount > 0) text += " XPMEXT";
    return text + "\",\n";
}

// Both results must end in "};" and a newline: the pass that re-keys rows cuts off the last two
// characters to stop at the brace.
std::string PortableEnding(const PortableForm& form) {
    if (form.extensionCount == 0) return "\n};\n";
    std::string text;
    for (uint32_t i = 0; i < form.extensionCount; ++i) {
        const KrnXpmExtension& extension = form.extensions[i];
        text += ",\n\"XPMEXT ";
        text += extension.name;
        text += '"';
        for (uint32_t k = 0; k < extension.lineCount; ++k) {
            text += ",\n\"";
            text += extension.lines[k];
            text += '"';
        }
    }
    return text + ",\n\"XPMENDEXT\"\n};\n";
}

void HookSink::PutAfterFlush(const char* data, size_t size) {
    // The bytes already held go out first, to keep the order. A piece of 40000 bytes then goes
    // straight to the hook; one that fits becomes the buffer's only content.
    Flush();
    if (size > sizeof buffer_) return Pass(data, size);
    std::memcpy(buffer_, data, size);
    used_ = size;
}

void HookSink::Pass(const char* data, size_t size) {
    // The hook takes 32-bit counts; the pieces here are far smaller.
    write_(handle_, data, static_cast<uint32_t>(size), userData_);
}
