/*
 * Reports an index of jump height over push-off time. The height is v²/2g from takeoff velocity,
 * and the push-off time is the displacement from propulsion start to the last sample on the plate,
 * divided by a velocity the caller picks. The velocity term, the landmarks, the propulsion start
 * and the displacement integrated from onset are each required in turn, and the first one missing
 * ends the run. Distances or velocities without a number end the run. Non-positive ones are
 * declined together with both values.
 */
#include "analysis/slots/rpem_index/push_off_distance_over_velocity.hpp"

#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis::slots::rpem_index::push_off_distance_over_velocity {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "rpem_index_meters_per_second";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<VelocityTerm> term = frame.required_enumerated("velocity_term",
                                                                       VELOCITY_TERMS);
    if (!term) return;
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const std::optional<std::size_t> propulsion = frame.landmark("propulsion_phase_start");
    if (!propulsion) return;

    // This is recorded before gravity and displacement are read, since the displacement comes from
    // the default integration.
    frame.rests_on_default_integration(key);
    const double g = frame.gravity(key);
    const std::optional<core::DisplacementSeries> displacement =
        frame.displacement(marks->onset, g);
    if (!displacement) return;
    const core::DisplacementSeries& x = *displacement;
    // The last sample on the plate; takeoff is after onset, so never below 0.
    const std::size_t last = marks->takeoff - 1;
    const std::size_t p = *propulsion;
    // The propulsion start must lie strictly before the last sample on the plate; otherwise the
    // push spans no time.
    if (!(p < last)) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, p, last));
        return;
    }
    const double v = core::takeoff_velocity_meters_per_second(context.signal, context.weighing,
                                                              marks->onset, marks->takeoff, g);
    if (!frame.leaves_rising(marks->takeoff, v)) return;
    const double distance = x.values[last] - x.values[p];
    double velocity = v;
    switch (*term) {
        case VelocityTerm::mean_from_takeoff_velocity:
            // The mean velocity is taken as half the takeoff velocity.
            velocity = 0.5 * v;
            break;
        case VelocityTerm::mean_over_push_off:
            // This is the mean velocity from the displacement over the push's own duration.
            velocity = distance / context.seconds_between(p, last);
            break;
        case VelocityTerm::takeoff:
            velocity = v;
            break;
    }
    // Either without a number came of a sample without one in the push.
    if (!frame.has_a_number(distance, marks->onset, marks->takeoff) ||
        !frame.has_a_number(velocity, marks->onset, marks->takeoff)) {
        return;
    }
    // A non-positive distance or velocity would give a zero or negative push-off time, so both
    // values are stated in the decline.
    if (distance <= 0.0 || velocity <= 0.0) {
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, 1,
            {{"push_off_distance_meters", distance}, {"velocity_meters_per_second", velocity}}));
        return;
    }
    // With v = 2.4 and g = 9.81 the height is ≈ 0.294 m. The takeoff term with 0.4 m gives a push
    // of ≈ 0.167 s and an index of ≈ 1.76. The halved term doubles the time and gives ≈ 0.88.
    frame.report(key, (v * v / (g + g)) / (distance / velocity));
}

}  // namespace tavrolin::analysis::slots::rpem_index::push_off_distance_over_velocity
