// `convert IN OUT` onto an existing file of IN's own format is most often
// a shell's wildcard that made two inputs into IN and OUT: refused unless
// forced.
#pragma once

#include <string>

#include "kernel/kernel.h"

// True, with the message for OUT, when OUT exists, is not IN itself (that
// has its own message) and has IN's format (by extension, or by content
// when a name has none the tool knows).
bool OverwritesSameFormat(const KrnFilter& filter, const ThreadSettings* settings,
                          const std::string& input, const std::string& output,
                          std::string* message);
