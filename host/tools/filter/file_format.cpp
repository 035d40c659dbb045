/*
 * Decides a file's format by its name or its bytes. Signature guesses come first, and the module's
 * XPM probe runs when they settle nothing. Gzip data is unpacked into the InputFile itself, so
 * whatever reads that input afterwards gets the unpacked bytes.
 */
#include "tools/filter/file_format.h"

#include "tools/codecs/formats.h"
#include "tools/filter/filter_host.h"
#include "tools/io/gzip_input.h"
#include "tools/io/host_os.h"

bool ReadAndGuess(InputFile* in, std::vector<uint8_t>* head, InputGuess* guess,
                  std::string* error) {
    if (!ReadHead(in, kGuessBytes, head, error)) return false;
    *guess = GuessInput(head->data(), head->size());
    if (guess->kind != InputKind::Gzip || in->decompressed) return true;
    std::vector<uint8_t> compressed, text;
    // The cap applies twice, to the compressed bytes and to the unpacked text, so a small file
    // cannot expand past it.
    if (!ReadAll(in, kMaxInputBytes, &compressed, error)) return false;
    if (!Gunzip(compressed, kMaxInputBytes, &text, error)) return false;
    in->TakeBytes(std::move(text));
    in->decompressed = true;
    // Head and guess still describe the gzip wrapper, so both are made again from the unpacked
    // bytes.
    if (!ReadHead(in, kGuessBytes, head, error)) return false;
    *guess = GuessInput(head->data(), head->size());
    // Left as Gzip, a second layer would fall through to the XPM probe in FormatByContent.
    if (guess->kind == InputKind::Gzip) {
        *guess = {InputKind::Unsupported, "gzip-compressed data inside gzip-compressed data", "",
                  false};
    }
    return true;
}

ContentVerdict FormatByContent(const KrnFilter& filter, const ThreadSettings* settings,
                               InputFile* in, std::string* format, std::string* why) {
    std::vector<uint8_t> head;
    InputGuess guess;
    if (!ReadAndGuess(in, &head, &guess, why)) return ContentVerdict::Unreadable;
    // An empty input leaves `why` untouched.
    if (head.empty()) return ContentVerdict::NotImage;
    if (guess.kind == InputKind::Decoder) {
        *format = guess.format;
        return ContentVerdict::Image;
    }
    if (guess.olderXpm) {
        *why = guess.what;
        return ContentVerdict::OlderXpm;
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
    switch (ProbeXpm(filter, settings, in, &info, &error)) {
        case XpmVerdict::Xpm:
        case XpmVerdict::Refused:  // XPM all the same: converting it says why it fails
            *format = "xpm";
            return ContentVerdict::Image;
        case XpmVerdict::Unreadable:
            *why = error;
            return ContentVerdict::Unreadable;
        // The probe's error is dropped here, so `why` stays as the caller passed it.
        case XpmVerdict::NotXpm:
            break;
    }
    return ContentVerdict::NotImage;
}

std::string FormatOfFile(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in) {
    // A known extension wins without the file being read, even if the content differs.
    std::string byName = InputFormatOfName(in->path);
    if (!byName.empty()) return byName;
    std::string format, why;
    // The verdict is ignored: unreadable, older XPM and non-image inputs all leave `format` empty.
    FormatByContent(filter, settings, in, &format, &why);
    return format;
}

std::string FormatTitle(const std::string& format) {
    if (const FormatRow* row = FindFormat(format)) return row->title;
    std::string title;
    // Only ASCII letters change, whatever the locale: 'g' (103) - 97 + 65 gives 71, 'G'.
    for (char c : format) title += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return title;
}
