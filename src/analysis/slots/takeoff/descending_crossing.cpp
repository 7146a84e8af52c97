#include <cmath>

#include "analysis/slots/span_refusals.hpp"
#include "analysis/slots/takeoff.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis::slots::takeoff::descending_crossing {
namespace descending_crossing_cpp {
namespace {

// Whether samples without a number could have made a confirmed crossing at
// some i before `limit`: the sample before i at or above the threshold, or
// without a number, and the `run` + 1 samples from i each below it, or
// without one, with a sample without a number among those `run` + 2. The walk
// passed each such place over, as no compare admits a sample without a
// number; read as a number it could have been the takeoff. (The crossing the
// walk confirmed reads only samples with a number.)
bool could_cross_earlier(std::span<const double> samples, std::size_t run, double threshold,
                         std::size_t limit) {
    const std::size_t n = samples.size();
    std::size_t stretch = 0;  // samples below the threshold or without a number, ending at e
    std::size_t last_without = n;  // the latest sample without a number so far; n: none yet
    for (std::size_t e = 0; e < n; ++e) {
        const double x = samples[e];
        const bool without = !std::isfinite(x);
        if (without) last_without = e;
        stretch = without || x < threshold ? stretch + 1 : 0;
        if (stretch < run + 1 || e < run + 1) continue;
        const std::size_t i = e - run;
        if (i >= limit) return false;
        const double before = samples[i - 1];
        const bool may_be_above = !std::isfinite(before) || before >= threshold;
        if (may_be_above && last_without != n && last_without + 1 >= i) return true;
    }
    return false;
}

}  // namespace
}  // namespace descending_crossing_cpp

Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution, double threshold,
                            core::NumberGaps gaps) {
    record_search_floor_at_trial_start(signal, resolution);
    const double persistence_ms = resolution.number("persistence_ms", 20.0);
    const std::size_t run = run_samples(persistence_ms, signal.sample_rate_hz);
    auto found = core::takeoff_descending_crossing(signal.samples, run, threshold,
                                                   signal.sample_rate_hz);
    // Without a crossing the walk read to the end, where a sample without a
    // number may have held one; the refusal then blames those samples, not
    // the threshold.
    if (gaps == core::NumberGaps::some) {
        const std::size_t* at = std::get_if<std::size_t>(&found);
        const std::size_t n = signal.samples.size();
        if (descending_crossing_cpp::could_cross_earlier(signal.samples, run, threshold,
                                                         at ? *at : n)) {
            const std::size_t stop = at ? std::min(n, *at + run + 1) : n;
            return RuleRefusal{*samples_without_a_number("takeoff.threshold.descending_crossing",
                                                         signal.samples, 0, stop)};
        }
    }
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    return std::get<std::size_t>(found);
}

}  // namespace tavrolin::analysis::slots::takeoff::descending_crossing
