/*
 * Reports the mean force over a chosen phase, divided by the phase's duration. The phase end is
 * clipped to the trace, the samples are summed with compensated (Neumaier) summation, and a phase
 * that starts past the clipped end, or that spans no time, is declined.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include <algorithm>
#include <span>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "core/numeric.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::mean_force_over_duration {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto interval = frame.chosen_phase_interval();
    if (!interval) return;
    const auto [a, b] = *interval;
    const core::Trial& signal = frame.signal();
    // The last sample read is the phase end or the trace's final sample, whichever is earlier.
    const std::size_t last = std::min(signal.samples.size() - 1, b);
    if (a > last) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, a, b));
        return;
    }
    // The count is inclusive of both ends: a = 10 and last = 110 give 101 samples.
    const std::size_t count = last + 1 - a;
    const double sum =
        core::neumaier_sum(std::span<const double>(signal.samples).subspan(a, count));
    // Duration counts intervals, not samples: those 101 samples at 1000 Hz span (110 - 10) / 1000
    // = 0.1 s.
    const double duration =
        (1.0 / signal.sample_rate_hz) * (static_cast<double>(last) - static_cast<double>(a));
    // A one-sample phase has zero duration and is declined here rather than dividing by zero. A
    // NaN duration fails this test too.
    if (!(duration > 0.0)) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, a, last));
        return;
    }
    frame.report(KEY, (sum / static_cast<double>(count)) / duration);
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::mean_force_over_duration
