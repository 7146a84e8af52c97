/*
 * Places a window from the first sample through the detected takeoff sample, capped at the
 * recording's length when takeoff lies past its end.
 */
#include "analysis/slots/analysis_window/takeoff_detected.hpp"

#include <algorithm>

#include "analysis/slots/analysis_window/window.hpp"

namespace tavrolin::analysis::slots::analysis_window::takeoff_detected {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> takeoff = frame.takeoff();
    if (!takeoff) return;
    place_window(frame, 0, std::min(context.signal.samples.size(), *takeoff + 1));
}

}  // namespace tavrolin::analysis::slots::analysis_window::takeoff_detected
