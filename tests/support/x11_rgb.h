// X.Org's colour database as Debian's x11-common installs it, read on its
// own terms: the independent source for the colours of X11's names.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A name as the lookup reads it: blanks removed, A-Z folded, the first
// "grey" read as "gray".
inline std::string X11NormalForm(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ' ') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string::size_type grey = out.find("grey");
    if (grey != std::string::npos) out[grey + 2] = 'a';
    return out;
}
