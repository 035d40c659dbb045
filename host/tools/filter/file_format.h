// What format a file is in, as the tool judges it: XPM by the module's
// probe, the others by their signatures (tools/codecs/input_guess.h); gzip data
// by what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tools/codecs/input_guess.h"
#include "tools/io/input_file.h"

// Reads the input's first bytes into `head` and guesses what they are. A
// gzip file is decompressed into the input's memory first (within the
// input cap), and the guess is of what it holds. False, with the reason,
// when the input cannot be read or decompressed.
bool ReadAndGuess(InputFile* in, std::vector<uint8_t>* head, InputGuess* guess, std::string* error);

enum class ContentVerdict {
    Image,       // `format` set to "xpm" or a decoder's format
    NotImage,    // of no format the tool reads
    OlderXpm,    // XPM1 or XPM2 (`why` says which)
    Unreadable,  // `why` says why
};

// From the file's bytes.
ContentVerdict FormatByContent(const KrnFilter& filter, const ThreadSettings* settings,
                               InputFile* in, std::string* format, std::string* why);

// By extension when the tool reads it (tools/codecs/formats.h; .xpm.gz is
// "xpm"), else by content; "" when neither says.
std::string FormatOfFile(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in);

// "XPM", "PNG", ... for a message: the row's title.
std::string FormatTitle(const std::string& format);
