#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/landing/landing.hpp"

namespace tavrolin::analysis::slots::landing::tied_to_takeoff {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    if (!frame.takeoff()) return;
    const std::optional<std::size_t> touchdown = frame.touchdown_if_any();
    if (frame.declined()) return;
    // An athlete who never comes back within the recording has no landing to
    // place; that is an answer, not a refusal.
    boundaries::placed_outcome(outcome, context, "landing_seconds", "landing", touchdown,
                               frame.close());
}

}  // namespace tavrolin::analysis::slots::landing::tied_to_takeoff
