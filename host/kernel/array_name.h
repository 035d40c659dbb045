// The array names of the portable saves (KrnXpmArrayName in xpm_files.h).
#pragma once

#include <cstddef>
#include <string>

#include "kernel/kernel.h"

// The longest name made.
constexpr size_t kArrayNameMax = 40;

// `text` made a C and C++ identifier as it stands: every character other
// than a letter, digit or '_' (a UTF-8 sequence counting one) becomes '_',
// runs of '_' become one, a leading '_' or digit gets "xpm" or "xpm_" in
// front, no letter or digit at all gives "image", a reserved name gets
// "_xpm" and a name above kArrayNameMax keeps its first 31 characters and
// gets "_" and the FNV-1a hash of the whole text in eight hex digits.
std::string MakeArrayName(const char* text, size_t length);
// The same for a file name: its last component without its extension.
std::string ArrayNameOfFile(const char* fileName);
