/*
 * Reports flight time as the seconds between takeoff and the first touchdown after it, and
 * declines through the frame when either one is missing.
 */
#include "analysis/slots/flight_time/takeoff_to_touchdown.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::flight_time::takeoff_to_touchdown {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> takeoff = frame.takeoff();
    // A lookup that returns nothing has already declined, so returning here leaves a refusal
    // rather than an empty result.
    if (!takeoff) return;
    const std::optional<std::size_t> touchdown = frame.touchdown(*takeoff);
    if (!touchdown) return;
    frame.report("flight_time_seconds", context.seconds_between(*takeoff, *touchdown));
}

}  // namespace tavrolin::analysis::slots::flight_time::takeoff_to_touchdown
