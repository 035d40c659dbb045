// What the benchmark's parts share: the clock, the median of runs, and
// where the real icons are.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

// Seconds on a steady clock.
inline double Now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// NaN for no values.
inline double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The fvwm icons of Debian's fvwm-icons package.
inline std::string IconFolder() {
#if defined(_WIN32)
    return "Z:/usr/share/pixmaps/fvwm";  // the Unix root under Wine
#else
    return "/usr/share/pixmaps/fvwm";
#endif
}
