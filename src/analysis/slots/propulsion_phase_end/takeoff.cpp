/*
 * Places the end of the propulsion phase on the takeoff sample itself, reading no force; when the
 * frame gives no takeoff, the method returns without writing an outcome itself.
 */
#include "analysis/slots/propulsion_phase_end/takeoff.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_end::takeoff {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> sample = frame.takeoff();
    if (!sample) return;
    boundaries::placed_outcome(outcome, context, "propulsion_phase_end_seconds",
                               "propulsion_phase_end", sample, frame.close());
}

}  // namespace tavrolin::analysis::slots::propulsion_phase_end::takeoff
