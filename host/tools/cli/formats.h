// xpmtool formats: each format the tool knows, with what it does with it.
#pragma once

#include <string>

// One line a format: name, read, write, alpha, extensions.
std::string FormatsText();
