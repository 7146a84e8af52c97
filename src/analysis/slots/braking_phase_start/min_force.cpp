/*
 * Places the braking start at the lowest force between onset and the first force maximum before
 * takeoff. The landmarks and the numbers in between are checked first. A maximum at onset leaves
 * nothing before it to search, so it is declined.
 */
#include "analysis/slots/braking_phase_start/min_force.hpp"

#include <algorithm>
#include <optional>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "core/peak.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::braking_phase_start::min_force {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    const std::span<const double> force = context.signal.samples;
    // Takeoff may lie past the last sample, so the search stops at the recording's end.
    const std::size_t end = std::min(force.size(), takeoff);
    if (end <= onset) {
        // The span is named as the landmarks gave it, not as clipped.
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, onset, takeoff));
        return;
    }
    if (!frame.reads_numbers(onset, end)) return;
    const std::size_t peak = *core::first_maximum_index(force, onset, end);
    // The minimum is sought from onset up to the peak, so a peak at onset would search no samples.
    if (peak == onset) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, onset, onset));
        return;
    }
    boundaries::placed_outcome(outcome, context, "braking_phase_start_seconds",
                               "braking_phase_start",
                               core::first_minimum_index(force, onset, peak), frame.close());
}

}  // namespace tavrolin::analysis::slots::braking_phase_start::min_force
