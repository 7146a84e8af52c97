#include "analysis/slots/jh_takeoff_frame/drop_from_box_height.hpp"

#include <cmath>

#include "analysis/slots/frame.hpp"
#include "core/number_text.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::drop_from_box_height {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_takeoff_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<double> box_height = frame.required_number("box_height_m");
    if (!box_height) return;
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    // Integrated from onset with the velocity there taken as zero, so the
    // arrival from the box is still to be added.
    const double v = frame.takeoff_velocity(*marks, key);
    // The run's gravity, already recorded behind the key with the velocity.
    const double g = context.gravity;
    // A sample without a number in the push leaves the velocity without one;
    // held against the box height it would blame the box.
    if (!frame.has_a_number(v, marks->onset, marks->takeoff)) return;
    // A push that leaves the athlete falling has no drop height to undo.
    if (!frame.leaves_rising(marks->takeoff, v)) return;
    const double arrival = *box_height > 0.0 ? -std::sqrt(*box_height * (g + g)) : 0.0;
    const double corrected = v + arrival;
    if (corrected > 0.0) {
        frame.report(key, corrected * corrected / (g + g));
        return;
    }
    frame.decline(core::Refusal::value_not_accepted(
        METHOD_ID, "box_height_m", *box_height,
        {"a drop height below " + core::fixed_number(v * v / (g + g), 4) +
         " m, above which the arrival it implies exceeds the " + core::fixed_number(v, 4) +
         " m/s this contact phase produced"}));
}

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::drop_from_box_height
