// Which colour lines of an XPM say `None`. The loader gives None an opaque
// colour (#b2c0dc), which a file may also use as a real colour; the colour
// lines tell them apart. A palette file's palette follows its colour lines
// in order, so line i is palette index i.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/io/input_file.h"

struct NoneLines {
    bool any = false;        // some colour line's colour is None
    std::vector<bool> line;  // per colour line of a palette file (at most 256)
};

// Reads the input's values line and colour table again, as the loader
// reads a line's colour: its first "c" pair, else its last pair whose key
// does not begin with "s"; None in any letter case. False with `error`
// when the input cannot be read again.
bool ReadNoneLines(InputFile* in, NoneLines* lines, std::string* error);
