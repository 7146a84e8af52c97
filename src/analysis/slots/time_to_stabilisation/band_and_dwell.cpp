#include "analysis/slots/time_to_stabilisation/band_and_dwell.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/slots/frame.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::time_to_stabilisation::band_and_dwell {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "time_to_stabilisation_seconds";
    Frame frame(METHOD_ID, outcome, context, choice);
    const double band = frame.number("band_pct", 5.0);
    const double dwell_seconds = frame.number("dwell_seconds", 1.0);
    const double rate = context.signal.sample_rate_hz;
    const std::size_t dwell = core::count_half_away_from_zero(rate * dwell_seconds);
    const std::optional<std::size_t> landing = frame.landmark("landing");
    if (!landing) return;
    const std::span<const double> force = context.signal.samples;
    const std::size_t n = force.size();
    const std::size_t l = *landing;
    const double dt = 1.0 / rate;

    // A weight without a number came of the samples it was taken over, and
    // no band is held against it.
    const auto weighed = frame.weight();
    if (!weighed) return;
    const double weight = *weighed;
    if (dwell == 0 || !(std::isfinite(weight) && weight > 0.0) ||
        !(std::isfinite(band) && band >= 0.0) || l >= n) {
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "band_pct", band,
            {"a band at or above zero percent of a positive system weight",
             "a dwell of at least one sample"}));
        return;
    }
    if (n - l < dwell) {
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, 0,
            {{"seconds_recorded_after_landing", context.seconds_between(l, n)},
             {"dwell_seconds", static_cast<double>(dwell) * dt}}));
        return;
    }
    const double half_width = band * weight / 100.0;
    const double lower = weight - half_width;
    const double upper = half_width + weight;
    std::size_t run = 0;
    std::size_t longest = 0;
    for (std::size_t i = l; i < n; ++i) {
        // A sample without a number fails both comparisons and breaks the
        // dwell; read as a number it might have completed an earlier one, so
        // only samples after the dwell found may lack one.
        run = lower <= force[i] && force[i] <= upper ? run + 1 : 0;
        longest = std::max(longest, run);
        if (run == dwell) {
            if (frame.reads_numbers(l, i + 1)) frame.report(key, context.seconds_between(l, i));
            return;
        }
    }
    if (!frame.reads_numbers(l, n)) return;
    frame.decline(core::Refusal::nothing_qualified(
        METHOD_ID, 1,
        {{"longest_quiet_run_seconds", static_cast<double>(longest) * dt},
         {"dwell_seconds", static_cast<double>(dwell) * dt},
         {"system_weight_newtons", weight}}));
}

}  // namespace tavrolin::analysis::slots::time_to_stabilisation::band_and_dwell
