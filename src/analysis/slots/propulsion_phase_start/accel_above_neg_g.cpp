#include "analysis/slots/propulsion_phase_start/accel_above_neg_g.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "core/phases.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_start::accel_above_neg_g {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    const core::WeighingEpoch& epoch = frame.epoch();
    const double g = context.gravity;
    const std::optional<core::VelocitySeries> velocity = frame.velocity(onset, g);
    if (!velocity) return;
    const core::VelocitySeries& v = *velocity;
    // Velocity is a running integral from onset: the search needs every
    // force sample of [onset, takeoff).
    if (!frame.reads_numbers(onset, takeoff)) return;
    const auto crossing = core::velocity_threshold_crossing(v.values, onset, takeoff, 0.0);
    if (!crossing) {
        frame.decline(core::Refusal::no_crossing(METHOD_ID,
                                                 "concentric_start_velocity_meters_per_second",
                                                 0.0, context.seconds(takeoff)));
        return;
    }
    // The sample after the velocity minimum serves as well as a crossing: the
    // push is defined by acceleration, the velocity only says where to look.
    const std::span<const double> force = context.signal.samples;
    const double weight = *epoch.level.number();  // asked of the frame above
    const double mass = weight / g;
    const std::size_t last = std::min(takeoff, force.size() - 1);
    std::optional<std::size_t> push;
    for (std::size_t j = crossing->index; j <= last; ++j) {
        if (!std::isfinite(force[j]) || (force[j] - weight) / mass >= -g) {
            push = j;
            break;
        }
    }
    // A sample without a number where the search stopped is no push; only
    // takeoff itself lies beyond the samples the velocity already needed.
    if (push && !frame.reads_numbers(crossing->index, *push + 1)) return;
    boundaries::placed_outcome(outcome, context, "propulsion_phase_start_seconds",
                               "propulsion_phase_start", push, frame.close());
}

}  // namespace tavrolin::analysis::slots::propulsion_phase_start::accel_above_neg_g
