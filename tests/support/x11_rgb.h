// X.Org's colour database as Debian's x11-common installs it, read on its
// own terms: the independent source for the colours of X11's names. Names
// are compared in the lookup's own normal form, whose rules the colour-name
// tests hold to their cases.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "color/named_colors.h"

struct X11Colour {
    std::string name;  // as the file spells it, blanks and case kept
    int red, green, blue;
};

// Every line of rgb.txt, in file order; empty when the package is missing.
// Under Wine the Unix root is drive Z:.
inline std::vector<X11Colour> ReadX11Colours() {
#if defined(_WIN32)
    std::ifstream file("Z:/usr/share/X11/rgb.txt");
#else
    std::ifstream file("/usr/share/X11/rgb.txt");
#endif
    std::vector<X11Colour> colours;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '!') continue;
        std::istringstream fields(line);
        X11Colour colour;
        if (!(fields >> colour.red >> colour.green >> colour.blue)) continue;
        std::getline(fields >> std::ws, colour.name);
        while (!colour.name.empty() && (colour.name.back() == ' ' || colour.name.back() == '\t' ||
                                        colour.name.back() == '\r'))
            colour.name.pop_back();
        if (!colour.name.empty()) colours.push_back(colour);
    }
    return colours;
}

// A name as the lookup reads it: blanks removed, case folded, the first
// "grey" read as "gray".
inline std::string X11NormalForm(const std::string& name) {
    std::string out(name.size() + 1, '\0');
    NormalizeColorName(name.c_str(), &out[0], out.size());
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}
