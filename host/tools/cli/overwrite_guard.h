// `convert IN OUT` onto an existing file of IN's own format is most often
// a shell's wildcard that made two inputs into IN and OUT: refused unless
// forced.
#pragma once

#include <string>

#include "kernel/kernel.h"
#include "tools/io/input_file.h"

// True, with the message for OUT, when OUT exists, is not IN itself (that
// has its own message) and has IN's format (by extension, or by content
// when a name has none the tool knows).
// The input is the one the conversion reads (a stream is read only once).
bool OverwritesSameFormat(const KrnFilter& filter, const ThreadSettings* settings, InputFile* input,
                          const std::string& output, std::string* message);
