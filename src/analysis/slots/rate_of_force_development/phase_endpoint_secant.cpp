/*
 * Reports the secant slope between the forces at a chosen phase's first and last samples, and
 * declines when the last sample lies beyond the trace.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::phase_endpoint_secant {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto interval = frame.chosen_phase_interval();
    if (!interval) return;
    const auto [a, b] = *interval;
    const core::Trial& signal = frame.signal();
    if (b >= signal.samples.size()) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, a, b));
        return;
    }
    const double dt = 1.0 / signal.sample_rate_hz;
    // The sample indices are converted to double before they are subtracted, so the difference
    // cannot wrap. For example, a = 100 and b = 300 at 1000 Hz divide the force change by 0.2 s.
    frame.report(KEY, (signal.samples[b] - signal.samples[a]) /
                          ((static_cast<double>(b) - static_cast<double>(a)) * dt));
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::phase_endpoint_secant
