/*
 * Places the start of the propulsion phase at the sample of largest force between movement onset
 * and takeoff, the earliest one when several are equal.
 */
#include "analysis/slots/propulsion_phase_start/peak_grf.hpp"

#include <algorithm>
#include <optional>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "core/peak.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_start::peak_grf {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    const std::span<const double> force = context.signal.samples;
    // Clamps the search to the recorded samples; with onset 200 and end 180, or onset past the
    // data, no peak is searched and placed_outcome gets an empty sample.
    const std::size_t end = std::min(force.size(), takeoff);
    std::optional<std::size_t> peak;
    if (onset < end) {
        // A sample without a number could have been the peak.
        if (!frame.reads_numbers(onset, end)) return;
        peak = core::first_maximum_index(force, onset, end);
    }
    boundaries::placed_outcome(outcome, context, "propulsion_phase_start_seconds",
                               "propulsion_phase_start", peak, frame.close());
}

}  // namespace tavrolin::analysis::slots::propulsion_phase_start::peak_grf
