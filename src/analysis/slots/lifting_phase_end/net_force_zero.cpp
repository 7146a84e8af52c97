/*
 * Places the end of the lift where force, after its peak, falls to system weight less a dead band.
 * The search runs from the start of the lift up to takeoff.
 */
#include "analysis/slots/lifting_phase_end/lifting_phase_end.hpp"
#include "analysis/slots/lifting_phase_end/opening.hpp"

namespace tavrolin::analysis::slots::lifting_phase_end::net_force_zero {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double deadband = frame.number("deadband_n", 0.0);
    const std::optional<Opening> opening = open(frame);
    if (!opening) return;
    const auto weight = frame.weight();
    if (!weight) return;
    // For example, an 800 N weight with a 20 N dead band gives a 780 N level; the 0 N fallback
    // uses the weight itself.
    const double level = *weight - deadband;
    // Searched up to takeoff; a takeoff not after the start finds nothing.
    const std::size_t limit = opening->takeoff;
    fall_to_level(outcome, frame, opening->start, limit, level);
}

}  // namespace tavrolin::analysis::slots::lifting_phase_end::net_force_zero
