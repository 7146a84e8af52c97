#include "analysis/slots/net_impulse/as_performance_determinant.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::net_impulse::as_performance_determinant {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    // Trapezoids from onset up to the last sample on the plate (takeoff - 1);
    // the impulse rests on no gravity and no integration operator.
    const auto weight = frame.weight();
    if (!weight) return;
    const double impulse = context.net_impulse(marks->onset, marks->takeoff, *weight);
    const double velocity = frame.takeoff_velocity(*marks, "takeoff_velocity_meters_per_second");
    frame.report("net_impulse_newton_seconds", impulse);
    frame.report("takeoff_velocity_meters_per_second", velocity);
}

}  // namespace tavrolin::analysis::slots::net_impulse::as_performance_determinant
