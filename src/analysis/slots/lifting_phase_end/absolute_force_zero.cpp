/*
 * Places the end of the lift where force, after its peak, falls to 0 N. The search runs from the
 * start of the lift to the landing, else the touchdown, else the last sample.
 */
#include <algorithm>

#include "analysis/slots/lifting_phase_end/lifting_phase_end.hpp"
#include "analysis/slots/lifting_phase_end/opening.hpp"

namespace tavrolin::analysis::slots::lifting_phase_end::absolute_force_zero {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Opening> opening = open(frame);
    if (!opening) return;
    const std::size_t n = context.signal.samples.size();
    std::optional<std::size_t> bound = context.sample("landing");
    if (!bound) bound = frame.touchdown_if_any();
    if (frame.declined()) return;
    // With neither a landing nor a touchdown, the limit falls back to the index of the final
    // sample.
    const std::size_t c = bound.value_or(n - 1);
    // At least one sample past takeoff, so the plate is seen unloaded.
    const std::size_t limit = std::max(c, opening->takeoff + 1);
    fall_to_level(outcome, frame, opening->start, limit, 0.0);
}

}  // namespace tavrolin::analysis::slots::lifting_phase_end::absolute_force_zero
