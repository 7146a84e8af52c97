/*
 * Places the analysis window over the phase the caller names. It takes the start and end landmark
 * samples from the frame and closes the window one past the end landmark.
 */
#include "analysis/slots/analysis_window/named_phase.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/slots/analysis_window/window.hpp"

namespace tavrolin::analysis::slots::analysis_window::named_phase {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto interval = frame.chosen_phase_interval();
    // When no interval comes back, nothing is placed.
    if (!interval) return;
    const auto [start, end] = *interval;
    // The end landmark's own sample belongs to the phase.
    place_window(frame, start, end + 1);
}

}  // namespace tavrolin::analysis::slots::analysis_window::named_phase
