#include "analysis/slots/phase_model/squat_jump_distinct.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::phase_model::squat_jump_distinct {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    // No countermovement to search: the two spine landmarks as they lie,
    // in whatever order.
    frame.report("static_hold_end_seconds", context.seconds(marks->first));
    frame.report("squat_jump_propulsion_end_seconds", context.seconds(marks->second));
}

}  // namespace tavrolin::analysis::slots::phase_model::squat_jump_distinct
