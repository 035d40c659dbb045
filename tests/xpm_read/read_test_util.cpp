/*
 * Gathers the .xpm paths of one folder, sorted because directory iteration has no fixed order.
 */
#include "read_test_util.h"

#include <algorithm>
#include <filesystem>

std::vector<std::string> FvwmIconPaths() {
    std::vector<std::string> paths;
    const std::filesystem::path folder(HostPath("/usr/share/pixmaps/fvwm"));
    std::error_code error;
    // Given an error code, a missing folder yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".xpm") paths.push_back(entry.path().generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}
