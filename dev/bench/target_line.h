// One line of a Targets block: met or MISSED, then what is held and the
// figures, wrapped at spaces outside parentheses so that a line with several spreads stays
// readable in a terminal.
#pragma once

#include <cstdio>
#include <string>

// The last space at or before `end` outside parentheses, or npos.
inline size_t TargetBreak(const std::string& text, size_t start, size_t end) {
    size_t best = std::string::npos;
    int depth = 0;
    for (size_t i = start; i < text.size() && i <= end; ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')')
            --depth;
        else if (text[i] == ' ' && depth == 0 && i > start)
            best = i;
    }
    return best;
}

inline void PrintTarget(bool met, const std::string& text) {
    const size_t width = 92;  // after the verdict
    std::printf("  %s ", met ? "met    " : "MISSED ");
    size_t start = 0;
    while (text.size() - start > width) {
        const size_t cut = TargetBreak(text, start, start + width);
        if (cut == std::string::npos) break;
        std::printf("%s\n          ", text.substr(start, cut - start).c_str());
        start = cut + 1;
    }
    std::printf("%s\n", text.substr(start).c_str());
}
