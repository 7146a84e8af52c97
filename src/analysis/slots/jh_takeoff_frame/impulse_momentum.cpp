/*
 * Reports the takeoff-frame jump height v²/2g from the frame's takeoff velocity at the landmarks,
 * once that velocity leaves rising.
 */
#include "analysis/slots/jh_takeoff_frame/impulse_momentum.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::impulse_momentum {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_takeoff_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const double v = frame.takeoff_velocity(*marks, key);
    // The run's gravity, already recorded behind the key with the velocity.
    const double g = context.gravity;
    if (!frame.leaves_rising(marks->takeoff, v)) return;
    // Example: v = 2.5 m/s and g = 9.81 give 6.25 / 19.62 ≈ 0.319 m.
    frame.report(key, v * v / (g + g));
}

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::impulse_momentum
