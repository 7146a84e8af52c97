#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_power/mechanical_power.hpp"
#include "analysis/slots/rate_of_power_development/rate_of_power_development.hpp"

namespace tavrolin::analysis::slots::rate_of_power_development::phase_anchored {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto power = mechanical_power::power_over_phase(frame, KEY);
    if (!power) return;
    const std::size_t a = power->interval.first;
    const std::size_t b = power->interval.last;
    const double dt = 1.0 / context.signal.sample_rate_hz;
    const auto rate = core::rate_of_power_development_phase_anchored(
        power->series.values, core::PowerPhase{"", a, b}, dt);
    if (const auto* found = std::get_if<core::PowerDevelopment>(&rate)) {
        frame.report(KEY, found->rate_watts_per_second);
        return;
    }
    // A phase long enough to hold a rise whose power peaked at its start has
    // candidates that did not qualify; a shorter or outlying one has none.
    if (b - a > 1 && b < context.signal.samples.size()) {
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, b - a, {{"search_bound_seconds", dt * static_cast<double>(b)}}));
    } else {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, a, b));
    }
}

}  // namespace tavrolin::analysis::slots::rate_of_power_development::phase_anchored
