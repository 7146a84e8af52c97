/*
 * Places the start of the propulsion phase where centre-of-mass velocity, integrated from movement
 * onset, first crosses zero before takeoff. Velocity is scaled with the context's gravity directly
 * rather than a gravity parameter, since a crossing of zero does not rest on that scale.
 */
#include "analysis/slots/propulsion_phase_start/zero_velocity.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "core/phases.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_start::zero_velocity {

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
    // An empty crossing is passed on, and crossing_outcome decides how the method answers it.
    boundaries::crossing_outcome(outcome, context, METHOD_ID, "propulsion_phase_start_seconds",
                                 "propulsion_phase_start", crossing, frame.close());
}

}  // namespace tavrolin::analysis::slots::propulsion_phase_start::zero_velocity
