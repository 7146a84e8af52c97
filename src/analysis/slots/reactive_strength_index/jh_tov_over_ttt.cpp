/*
 * Reports the modified reactive strength index as the jump height from takeoff velocity, v²/2g,
 * divided by the time from movement onset to takeoff. A run that does not leave the plate rising
 * is declined by the frame before any division.
 */
#include "analysis/slots/reactive_strength_index/jh_tov_over_ttt.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::reactive_strength_index::jh_tov_over_ttt {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "reactive_strength_index_modified";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const double v = frame.takeoff_velocity(*marks, key);
    // The run's gravity, already recorded behind the key with the velocity.
    const double g = context.gravity;
    // The rising check comes after the velocity is read because it tests that velocity.
    if (!frame.leaves_rising(marks->takeoff, v)) return;
    const double time_to_takeoff = context.seconds_between(marks->onset, marks->takeoff);
    // For example, v = 2.5 m/s and g = 9.81 give 6.25 / 19.62 ≈ 0.319 m, and over a 0.8 s time to
    // takeoff the index is ≈ 0.398.
    frame.report(key, (v * v / (g + g)) / time_to_takeoff);
}

}  // namespace tavrolin::analysis::slots::reactive_strength_index::jh_tov_over_ttt
