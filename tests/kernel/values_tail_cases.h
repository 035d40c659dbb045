// Hotspots and extensions as the values line and the strings after the
// rows give them, each with what the kernel's load makes of it. The rows
// were read with libXpm (XpmReadFileToXpmImage and its XpmInfo) when they
// were written, and the Linux peer test reads them with it again.
#pragma once

#include <string>
#include <vector>

struct ValuesTailCase {
    const char* values;  // the values line's text
    const char* after;   // what follows the one pixel row, up to "};"
    bool hotspot;
    int x, y;
    // Each extension: its name, then its lines.
    std::vector<std::vector<std::string>> extensions;
    bool peerReads;  // libXpm reads the file and gives the same
};

// A 2 x 1 file of one colour with the given values line and tail.
inline std::string ValuesTailFile(const ValuesTailCase& c) {
    return std::string("/* XPM */\nstatic char *t[] = {\n\"") + c.values +
           "\",\n\"a c #000000\",\n\"aa\",\n" + c.after + "};\n";
}

inline const std::vector<ValuesTailCase>& ValuesTailCases() {
    static const std::vector<ValuesTailCase> cases = {
        {"2 1 1 1", "", false, 0, 0, {}, true},
        {"2 1 1 1 0 69", "", true, 0, 69, {}, true},
        {"2 1 1 1\t3\t4\tXPMEXT", "\"XPMEXT e\",\n\"XPMENDEXT\"\n", true, 3, 4, {{"e"}}, true},
        // The name is the rest of the string after XPMEXT and its blanks.
        {"2 1 1 1 XPMEXT",
         "\"XPMEXT ext1 data1\",\n\"line a\",\n\"XPMEXT  ext2  more words \",\n\"XPMENDEXT\"\n",
         false,
         0,
         0,
         {{"ext1 data1", "line a"}, {"ext2  more words "}},
         true},
        {"2 1 1 1 3 4 XPMEXT",
         "\"XPMEXT ext1\",\n\"XPMEXT\",\n\"l2\",\n\"XPMENDEXT\"\n",
         true,
         3,
         4,
         {{"ext1"}, {"", "l2"}},
         true},
        {"2 1 1 1 XPMEXT", "\"XPMEXTfoo bar\",\n\"XPMENDEXT\"\n", false, 0, 0, {{"foo bar"}}, true},
        // Comments between the strings are no strings.
        {"2 1 1 1 XPMEXT",
         "\"XPMEXT e\", /* \"no\" */\n\"l\",\n\"XPMENDEXT\"\n",
         false,
         0,
         0,
         {{"e", "l"}},
         true},
        // XPMEXT right after the numbers, and a hotspot after it.
        {"2 1 1 1 XPMEXT 3 4", "\"XPMEXT e\",\n\"XPMENDEXT\"\n", true, 3, 4, {{"e"}}, true},
        {"2 1 1 1 03 4 XPMEXT junk", "\"XPMEXT e\",\n\"XPMENDEXT\"\n", true, 3, 4, {{"e"}}, true},
        // No XPMEXT word, no extensions, whatever follows the rows.
        {"2 1 1 1", "\"XPMEXT ext1\",\n\"l\",\n\"XPMENDEXT\"\n", false, 0, 0, {}, true},
        {"2 1 1 1 3 4 xpmext", "\"XPMEXT e\",\n\"XPMENDEXT\"\n", true, 3, 4, {}, true},
        {"2 1 1 1  XPMEXTRA", "\"XPMEXT e\",\n\"XPMENDEXT\"\n", false, 0, 0, {}, true},
        {"2 1 1 1 3 4XPMEXT", "\"XPMEXT e\",\n\"XPMENDEXT\"\n", false, 0, 0, {}, true},
        {"2 1 1 1 3 XPMEXT", "\"XPMEXT e\",\n\"XPMENDEXT\"\n", false, 0, 0, {}, true},
        // A hotspot takes two plain numbers; a third word is ignored.
        {"2 1 1 1 5", "", false, 0, 0, {}, true},
        {"2 1 1 1 5 6 7", "", true, 5, 6, {}, true},
        {"2 1 1 1 +3 4", "", false, 0, 0, {}, true},
        {"2 1 1 1 3 -4", "", false, 0, 0, {}, true},
        {"2 1 1 1 3x 4", "", false, 0, 0, {}, true},
        // Where libXpm wraps a number past 32 bits, or refuses the file for
        // its extensions, the load keeps what it can.
        {"2 1 1 1 99999999999 4", "", false, 0, 0, {}, false},
        {"2 1 1 1 2147483648 4", "", false, 0, 0, {}, false},
        {"2 1 1 1 2147483647 4", "", true, 2147483647, 4, {}, false},
        {"2 1 1 1 XPMEXT", "\"other\",\n\"XPMEXT e\",\n\"l\"\n", false, 0, 0, {}, false},
        {"2 1 1 1 XPMEXT", "\"XPMEXT e\",\n\"l\"\n", false, 0, 0, {{"e", "l"}}, false},
        {"2 1 1 1 XPMEXT", "\"XPMEXT e\",\n\"l", false, 0, 0, {{"e"}}, false},
    };
    return cases;
}
