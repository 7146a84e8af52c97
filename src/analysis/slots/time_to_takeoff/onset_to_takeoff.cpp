/*
 * Reports the time to takeoff as the seconds from the placed onset to the placed takeoff.
 */
#include "analysis/slots/time_to_takeoff/onset_to_takeoff.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::time_to_takeoff::onset_to_takeoff {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    // Without landmarks nothing is reported here.
    if (!marks) return;
    frame.report("time_to_takeoff_seconds", context.seconds_between(marks->onset, marks->takeoff));
}

}  // namespace tavrolin::analysis::slots::time_to_takeoff::onset_to_takeoff
