/*
 * Decides a file's format from its extension or, failing that, from its first bytes. FormatOfFile
 * looks the extension up in a table and falls back on FormatByContent, which sorts the head by
 * signature and hands what looks like text to the module's XPM probe. The probe uses the same
 * InputFile, whose failure text then tells a file that cannot be read from one that is no XPM.
 */
#include "tools/file_format.h"

#include "tools/filter_host.h"
#include "tools/host_os.h"
#include "tools/input_file.h"
#include "tools/input_guess.h"

ContentVerdict FormatByContent(const KrnFilter& filter, const ThreadSettings* settings,
                               const std::string& path, std::string* format, std::string* why) {
    InputFile in(path);
    std::vector<uint8_t> head;
    if (!ReadHead(&in, kGuessBytes, &head, why)) return ContentVerdict::Unreadable;
    // GuessInput would take an empty head for text, so an empty file would otherwise go on to the
    // module.
    if (head.empty()) return ContentVerdict::NotImage;
    InputGuess guess = GuessInput(head.data(), head.size());
    if (guess.kind == InputKind::Decoder) {
        *format = guess.format;
        return ContentVerdict::Image;
    }
    if (guess.kind == InputKind::Unsupported) {
        // Without a signature, stb may still know the header (a TGA the
        // header check finds odd).
        if (!guess.unknown || !DecoderKnows(head)) return ContentVerdict::NotImage;
        *format = "tga";
        return ContentVerdict::Image;
    }
    XpmInfo info;
    std::string error;
    if (ProbeXpm(filter, settings, &in, &info, &error)) {
        *format = "xpm";
        return ContentVerdict::Image;
    }
    // ProbeXpm returns false both for a refusal and for a read error. It clears this text first,
    // so what is here comes from the probe's own reads.
    if (!in.failure.empty()) {
        *why = in.failure;
        return ContentVerdict::Unreadable;
    }
    return ContentVerdict::NotImage;
}

std::string FormatOfFile(const KrnFilter& filter, const ThreadSettings* settings,
                         const std::string& path) {
    const std::string ext = LowerExtension(path);
    struct Known {
        const char* ext;
        const char* format;
    };
    static const Known kKnown[] = {{"xpm", "xpm"},  {"png", "png"},   {"bmp", "bmp"},
                                   {"jpg", "jpeg"}, {"jpeg", "jpeg"}, {"jpe", "jpeg"},
                                   {"gif", "gif"},  {"tga", "tga"},   {"pgm", "pnm"},
                                   {"ppm", "pnm"},  {"pnm", "pnm"}};
    for (const Known& k : kKnown) {
        // The name alone decides: a JPEG called photo.png gives "png" without being opened.
        if (ext == k.ext) return k.format;
    }
    std::string format, why;
    // The verdict and the reason are dropped, since format stays empty unless the verdict is
    // Image.
    FormatByContent(filter, settings, path, &format, &why);
    return format;
}

std::string FormatTitle(const std::string& format) {
    if (format == "pnm") return "PGM/PPM";
    std::string title;
    for (char c : format) title += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return title;
}
