// Colour lines and what the loader makes of each: its colour, and whether
// that colour is None. The loader's own test (tests/xpm_read/loader_test.cpp)
// checks the colours, the kernel's load (tests/kernel/xpm_load_test.cpp) the
// None flags it gives hosts, over the same rows: the two cannot disagree.
#pragma once

#include <cstdint>

struct ColourLineCase {
    const char* pairs;  // the line after its one-character key
    uint8_t red, green, blue;
    bool none;
};

inline constexpr ColourLineCase kColourLineCases[] = {
    {"c None", 178, 192, 220, true},
    {"c none", 178, 192, 220, true},
    {"c NONE", 178, 192, 220, true},
    {"c nOnE", 178, 192, 220, true},
    {"m none c #FF0000", 255, 0, 0, false},
    {"c nonesuch", 255, 0, 0, false},  // only the whole word
    // Names of several words run on to the next context key.
    {"c dark slate grey", 47, 79, 79, false},
    {"c light goldenrod yellow m white", 250, 250, 210, false},
    {"c dark slate grey c #0000FF", 47, 79, 79, false},
    {"c dark slate grey m #0000FF", 47, 79, 79, false},
    {"c dark slate grey s #0000FF", 47, 79, 79, false},
    {"c dark slate grey g #0000FF", 47, 79, 79, false},
    {"c dark slate grey g4 #0000FF", 47, 79, 79, false},
    {"m dark slate grey s bg", 47, 79, 79, false},
    {"m dark slate grey g4 #0000FF", 0, 0, 255, false},  // the last pair without "c"
    {"s light grey m dark slate grey", 47, 79, 79, false},
    {"c medium sea green", 52, 119, 102, false},  // words that only begin like keys
    {"c light\t \tgoldenrod   yellow\t", 250, 250, 210, false},
    {"c  light goldenrod yellow  ", 250, 250, 210, false},
    {"c dark slate purple", 255, 0, 0, false},  // not in the table
    // Cut at 39 characters: "light goldenrod yellow light goldenrod".
    {"c light goldenrod yellow light goldenrod yellow", 255, 0, 0, false},
    {"c #00ff00 bogus", 0, 255, 0, false},  // a "#" form ends at its blank
    {"c #FF0000", 255, 0, 0, false},
    {"c white", 255, 255, 255, false},
    {"m white c #FF0000", 255, 0, 0, false},
    {"c #FF0000 m white", 255, 0, 0, false},  // the "m" pair is never read
    {"g4 #000000 m #FFFFFF", 255, 255, 255, false},
    {"m #FF0000 g #00FF00", 0, 255, 0, false},  // the last pair without "c"
    {"m #12345", 128, 128, 128, false},         // unparsable
    {"c #fff", 240, 240, 240, false},
    {"c \t  #0000FF", 0, 0, 255, false},
    {"\tc\t#0000FF\t", 0, 0, 255, false},
    {"s background c #00FF00", 0, 255, 0, false},
    {"c #00FF00 s background", 0, 255, 0, false},
    {"m #0000FF s background", 0, 0, 255, false},
    {"sb #FFFFFF m #0000FF", 0, 0, 255, false},  // any context key beginning with "s"
    {"abc #00FF00", 0, 255, 0, false},           // the third character is dropped
    {"cx #00FF00 m #FF0000", 0, 255, 0, false},  // begins with "c": ends the line
    // None is the winning pair's colour, however many words its name or
    // the pairs before it take (read two words at a time, as pairs, the
    // first three were opaque).
    {"m dark gray g4 None", 178, 192, 220, true},
    {"s a b c None", 178, 192, 220, true},
    {"g light grey c None", 178, 192, 220, true},
    {"g4 None", 178, 192, 220, true},
    {"c None m white", 178, 192, 220, true},
    {"s None c #00FF00", 0, 255, 0, false},
    {"m None g #000000", 0, 0, 0, false},
    {"c #b2c0dc", 178, 192, 220, false},  // None's stand-in colour, as a colour
};
