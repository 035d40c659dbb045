// What the benchmark's parts share: the clock, the median of runs, pieces
// of work measured side by side with the ratio of two of them taken round
// by round, and where the real icons are.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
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

// A ratio of two pieces of work measured in the same rounds: the median of
// the ratios of the two in each round (a pair measured a moment apart, so
// that a burst of other work on the machine moves both), and the middle
// half of those ratios, which shows how noisy the run was.
struct PairedRatio {
    double median = NAN;
    double low = NAN, high = NAN;  // the first and third quartiles
    size_t pairs = 0;

    // The same ratio multiplied by a positive constant, e.g. bytes over bytes.
    PairedRatio Times(double factor) const;
    // "1.26x (1.22-1.30, 41 pairs)"; "-" when there is none.
    std::string Text() const;
};

// The figures of pieces of work measured side by side: one per round each;
// a work whose call failed has none.
struct Rounds {
    std::vector<std::vector<double>> values;  // [work][round]

    size_t size() const { return values.size(); }
    // The median of the work's figures; NaN when it failed.
    double operator[](size_t work) const { return Median(values[work]); }
    // Work a's figure over work b's, round by round.
    PairedRatio Ratio(size_t a, size_t b) const;
};

// How many rounds: at least `rounds`, more while all of them together have
// taken less than `seconds`, never more than `maxRounds`.
struct RoundPlan {
    int rounds = 5;
    double seconds = 0;
    int maxRounds = 200;
};

// One piece of work that measures itself: its figure (seconds, or MB/s),
// NaN when it failed.
using Measured = std::function<double()>;

// Each work once as a warm-up, then rounds in which each runs once; every
// other round runs them in the reverse order, so that none always comes
// first or always follows the same one.
Rounds MeasureRounds(const std::vector<Measured>& works, const RoundPlan& plan);
// The same for works that are timed: the seconds of each call.
Rounds TimeRounds(const std::vector<std::function<bool()>>& works, const RoundPlan& plan);

// The timer the parts are handed, with the run's plan already chosen.
using SideBySide = std::function<Rounds(const std::vector<std::function<bool()>>&)>;

// The fvwm icons of Debian's fvwm-icons package.
inline std::string IconFolder() {
#if defined(_WIN32)
    return "Z:/usr/share/pixmaps/fvwm";  // the Unix root under Wine
#else
    return "/usr/share/pixmaps/fvwm";
#endif
}
