/*
 * Turns pieces of work into paired figures: TimeRounds wraps each work in a clock and passes it to
 * MeasureRounds, which runs them in alternating order and keeps one figure per work and round.
 * Rounds::Ratio later divides two works' figures round by round and sums the ratios up as a median
 * with quartiles. Failure travels as NaN: a failed work ends with no figures, so ratios with it
 * have no pairs and print as a dash.
 */
#include "bench/timing.h"

#include <cstdio>

namespace {

// The value a share q of the way through sorted values, between neighbours.
double Quantile(const std::vector<double>& sorted, double q) {
    // Linear interpolation; needs at least one value. For four values and q = 0.25, at is 0.75, so
    // the result lies three quarters of the way from the first to the second.
    const double at = q * static_cast<double>(sorted.size() - 1);
    const size_t below = static_cast<size_t>(at);
    if (below + 1 >= sorted.size()) return sorted.back();
    const double part = at - static_cast<double>(below);
    return sorted[below] + part * (sorted[below + 1] - sorted[below]);
}

}  // namespace

PairedRatio PairedRatio::Times(double factor) const {
    PairedRatio r = *this;
    r.median *= factor;
    r.low *= factor;
    r.high *= factor;
    return r;
}

std::string PairedRatio::Text() const {
    if (pairs == 0 || std::isnan(median)) return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f, %zu pairs)", median, low, high, pairs);
    return text;
}

PairedRatio Rounds::Ratio(size_t a, size_t b) const {
    PairedRatio r;
    const std::vector<double>& x = values[a];
    const std::vector<double>& y = values[b];
    std::vector<double> ratios;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (y[i] > 0) ratios.push_back(x[i] / y[i]);
    if (ratios.empty()) return r;
    std::sort(ratios.begin(), ratios.end());
    r.median = Median(ratios);
    r.low = Quantile(ratios, 0.25);
    r.high = Quantile(ratios, 0.75);
    r.pairs = ratios.size();
    return r;
}

Rounds MeasureRounds(const std::vector<Measured>& works, const RoundPlan& plan) {
    Rounds out;
    out.values.resize(works.size());
    std::vector<bool> ok(works.size());
    for (size_t w = 0; w < works.size(); ++w) ok[w] = !std::isnan(works[w]());
    const double begin = Now();
    for (int round = 0;
         round < plan.maxRounds && (round < plan.rounds || Now() - begin < plan.seconds); ++round) {
        for (size_t k = 0; k < works.size(); ++k) {
            const size_t w = round % 2 ? works.size() - 1 - k : k;
            // A work that has failed, in the warm-up or in a round, is not called again.
            if (!ok[w]) continue;
            const double figure = works[w]();
            ok[w] = !std::isnan(figure);
            out.values[w].push_back(figure);
        }
    }
    // A failed work has no figures: a ratio with it is none.
    for (size_t w = 0; w < works.size(); ++w)
        if (!ok[w]) out.values[w].clear();
    return out;
}

Rounds TimeRounds(const std::vector<std::function<bool()>>& works, const RoundPlan& plan) {
    std::vector<Measured> timed;
    // Each lambda refers to its work in the caller's vector, which outlives the MeasureRounds
    // call.
    for (const std::function<bool()>& work : works)
        timed.push_back([&work] {
            const double start = Now();
            return work() ? Now() - start : NAN;
        });
    return MeasureRounds(timed, plan);
}
