#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/lifting_phase_start/lifting_phase_start.hpp"
#include "core/phases.hpp"

namespace tavrolin::analysis::slots::lifting_phase_start::velocity_zero_crossing {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    constexpr std::string_view needed[] = {"movement_onset", "takeoff"};
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> onset = context.onset_index();
    const std::optional<std::size_t> takeoff = context.takeoff_index();
    if (!onset || !takeoff) {
        frame.decline_unavailable(boundaries::absent(context, needed));
        return;
    }
    const std::optional<core::VelocitySeries> velocity_found =
        frame.velocity(*onset, context.gravity);
    if (!velocity_found) return;
    const core::VelocitySeries& velocity = *velocity_found;
    // Velocity is a running integral from onset: the search needs every
    // force sample of [onset, takeoff).
    if (!frame.reads_numbers(*onset, *takeoff)) return;
    // Onset at or after takeoff is an empty search, not a missing landmark.
    const std::optional<core::VelocityCrossing> crossing =
        core::velocity_threshold_crossing(velocity.values, *onset, *takeoff, 0.0);
    boundaries::crossing_outcome(outcome, context, METHOD_ID, "lifting_phase_start_seconds",
                                 "lifting_phase_start", crossing, frame.close());
}

}  // namespace tavrolin::analysis::slots::lifting_phase_start::velocity_zero_crossing
