// Case names for test listings: quoted, with blanks shown as '_' and every
// byte outside printable ASCII as \xNN, so CTest names stay plain text.
#pragma once

#include <cstdio>
#include <string>

inline std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (unsigned char c : text) {
        if (c == ' ') {
            out += '_';
        } else if (c > ' ' && c < 0x7F && c != '\'' && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "'";
}
