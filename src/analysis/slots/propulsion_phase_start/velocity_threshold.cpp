#include "analysis/slots/propulsion_phase_start/velocity_threshold.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "core/phases.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_start::velocity_threshold {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    constexpr std::string_view key = "propulsion_phase_start_seconds";
    Frame frame(METHOD_ID, outcome, context, choice);
    const double threshold = frame.number("threshold_mps", 0.01);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    // Unlike the zero crossing, a threshold crossing rests on the gravity the
    // velocity was scaled with.
    const double g = frame.gravity(key);
    const std::optional<core::VelocitySeries> velocity = frame.velocity(onset, g);
    if (!velocity) return;
    const core::VelocitySeries& v = *velocity;
    // Velocity is a running integral from onset: the search needs every
    // force sample of [onset, takeoff).
    if (!frame.reads_numbers(onset, takeoff)) return;
    const auto crossing = core::velocity_threshold_crossing(v.values, onset, takeoff, threshold);
    boundaries::crossing_outcome(outcome, context, METHOD_ID, key, "propulsion_phase_start",
                                 crossing, frame.close());
}

}  // namespace tavrolin::analysis::slots::propulsion_phase_start::velocity_threshold
