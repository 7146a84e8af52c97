/*
 * Splits the propulsion phase where force falls back through system weight, searching between the
 * propulsion start and end that earlier slots placed.
 */
#include "analysis/slots/propulsion_subdivision/by_force_crossing.hpp"

#include <optional>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/weight_crossing.hpp"

namespace tavrolin::analysis::slots::propulsion_subdivision::by_force_crossing {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    // Both bounds come from the context, so the start and end slots must run first; both are named
    // when either is missing.
    const std::optional<std::size_t> start = context.sample("propulsion_phase_start");
    const std::optional<std::size_t> end = context.sample("propulsion_phase_end");
    if (!start || !end) {
        frame.decline_unavailable({"propulsion_phase_start", "propulsion_phase_end"});
        return;
    }
    const auto weighed = frame.weight();
    if (!weighed) return;
    const double weight = *weighed;
    const auto crossing = falling_through_level(frame, *start, *end, weight);
    // The crossing helper may decline through the frame, so this is checked before any outcome is
    // written.
    if (frame.declined()) return;
    boundaries::subdivision_crossing_outcome(
        outcome, context, METHOD_ID, "propulsion_subdivision_seconds", "propulsion_subdivision",
        boundaries::Interval{*start, *end, weight}, crossing, frame.close());
}

}  // namespace tavrolin::analysis::slots::propulsion_subdivision::by_force_crossing
