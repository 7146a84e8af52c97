#include "analysis/slots/phase_model/downward_upward.hpp"

#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "core/phases.hpp"

namespace tavrolin::analysis::slots::phase_model::downward_upward {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    const std::optional<core::VelocitySeries> velocity = frame.velocity(onset, context.gravity);
    if (!velocity) return;
    const core::VelocitySeries& v = *velocity;
    // Velocity is a running integral from onset: the search needs every
    // force sample of [onset, takeoff).
    if (!frame.reads_numbers(onset, takeoff)) return;
    const auto crossing = core::velocity_threshold_crossing(v.values, onset, takeoff, 0.0);
    // Only a real turn to upward velocity divides the two phases; the sample
    // after the minimum is no such turn.
    if (!crossing || !crossing->crossed) {
        frame.decline(core::Refusal::no_crossing(
            METHOD_ID, "downward_to_upward_velocity_meters_per_second", 0.0,
            context.seconds(takeoff)));
        return;
    }
    frame.report("downward_phase_start_seconds", context.seconds(onset));
    frame.report("downward_phase_end_seconds", context.seconds(crossing->index));
    frame.report("upward_phase_end_seconds", context.seconds(takeoff));
}

}  // namespace tavrolin::analysis::slots::phase_model::downward_upward
