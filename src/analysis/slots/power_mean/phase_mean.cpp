/*
 * Reports mean power over a phase. The instantaneous power series and the phase's sample interval
 * come from the mechanical-power slot, and the mean is taken over that interval with the sample
 * period as time step.
 */
#include "analysis/slots/power_mean/phase_mean.hpp"

#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_power/mechanical_power.hpp"

namespace tavrolin::analysis::slots::power_mean::phase_mean {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "mean_power_watts";
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto power = mechanical_power::power_over_phase(frame, key);
    if (!power) return;
    const std::size_t a = power->interval.first;
    const std::size_t b = power->interval.last;
    const double dt = 1.0 / context.signal.sample_rate_hz;
    const auto mean =
        core::mean_power_watts(power->series.values, core::PowerPhase{"", a, b}, dt);
    if (const auto* found = std::get_if<core::MeanPower>(&mean)) {
        frame.report(key, found->mean_power_watts);
    } else {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, a, b));
    }
}

}  // namespace tavrolin::analysis::slots::power_mean::phase_mean
