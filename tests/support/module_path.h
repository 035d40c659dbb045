// The module's file as a host names it, for the tests that load it (their
// build defines XPM_MODULE_PATH): under Wine a Unix path is drive Z:.
#pragma once

#include <string>

inline std::string ModulePath() {
    std::string path = XPM_MODULE_PATH;
#if defined(_WIN32)
    for (char& c : path)
        if (c == '/') c = '\\';
    if (!path.empty() && path[0] == '\\') path = "Z:" + path;
#endif
    return path;
}
