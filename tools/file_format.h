// What format a file is in, as the tool judges it: XPM by the module's
// probe, the others by their signatures (tools/input_guess.h).
#pragma once

#include <string>

#include "kernel/kernel.h"

enum class ContentVerdict { Image, NotImage, Unreadable };

// From the file's bytes: an image the tool reads (with `format` set to
// "xpm" or a decoder's format), none, or a file that cannot be read (with
// the reason in `why`).
ContentVerdict FormatByContent(const KrnFilter& filter, const ThreadSettings* settings,
                               const std::string& path, std::string* format, std::string* why);

// By extension when the tool knows it ("xpm", "png", "bmp", "jpeg", "gif",
// "tga", "pnm"), else by content; "" when neither says.
std::string FormatOfFile(const KrnFilter& filter, const ThreadSettings* settings,
                         const std::string& path);

// "XPM", "PNG", ... for a message.
std::string FormatTitle(const std::string& format);
