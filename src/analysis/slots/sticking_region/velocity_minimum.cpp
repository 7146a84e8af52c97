#include "analysis/slots/sticking_region/velocity_minimum.hpp"

#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "core/phases.hpp"

namespace tavrolin::analysis::slots::sticking_region::velocity_minimum {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    // The ascent is the propulsion phase where a row placed it, else the
    // whole movement from onset to takeoff.
    const std::size_t a = context.sample("propulsion_phase_start").value_or(onset);
    const std::size_t b = context.sample("propulsion_phase_end").value_or(takeoff);
    const std::optional<core::VelocitySeries> velocity = frame.velocity(onset, context.gravity);
    if (!velocity) return;
    const core::VelocitySeries& v = *velocity;
    // Velocity is a running integral from onset, so a force sample without a
    // number leaves every velocity after it without one, which no comparison
    // can judge: the ascent is read whole, from onset on.
    if (!frame.reads_numbers(onset, b + 1)) return;
    const auto region = core::sticking_region_by_velocity_minimum(v.values, a, b);
    if (!region) {
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, b + 1 < a ? 0 : b + 1 - a,
            {{"ascent_start_seconds", context.seconds(a)},
             {"ascent_end_seconds", context.seconds(b)}}));
        return;
    }
    frame.report("sticking_region_start_seconds", context.seconds(region->first));
    frame.report("sticking_region_end_seconds", context.seconds(region->second));
    frame.place("sticking_region.start", region->first);
    frame.place("sticking_region.end", region->second);
}

}  // namespace tavrolin::analysis::slots::sticking_region::velocity_minimum
