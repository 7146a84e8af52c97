/*
 * Places a window over the push where force stands above system weight, between onset and takeoff.
 * It finds the first force maximum before takeoff and then asks the core routine for the bounding
 * samples around it at the weight level. The method declines when no bounds are found, when the
 * start does not lie before its bound, or when the end does not fall after the maximum. The placed
 * window includes its end sample.
 */
#include "analysis/slots/analysis_window/positive_impulse.hpp"

#include <algorithm>

#include "analysis/slots/analysis_window/window.hpp"
#include "core/peak.hpp"
#include "core/phases.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::analysis_window::positive_impulse {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    const std::span<const double> x = context.signal.samples;
    const std::size_t n = x.size();
    // Takeoff may lie at or past the last sample, so the maximum search stops at the recording's
    // end.
    const std::size_t limit = std::min(n, takeoff);
    if (onset >= limit) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, onset, takeoff));
        return;
    }
    if (!frame.reads_numbers(onset, limit)) return;
    const std::size_t peak = *core::first_maximum_index(x, onset, limit);
    const auto weighed = frame.weight();
    if (!weighed) return;
    const double weight = *weighed;
    const auto window = core::positive_impulse_window(x, onset, peak, takeoff, weight);
    if (!window) {
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, takeoff + 1 < onset ? 0 : takeoff + 1 - onset,
            {{"interval_start_seconds", context.seconds(onset)},
             {"interval_end_seconds", context.seconds(takeoff)},
             {"reference_newtons", weight}}));
        return;
    }
    if (!window->start_before_bound || !window->end_after_maximum) {
        frame.decline(core::Refusal::no_crossing(METHOD_ID, "system_weight_newtons", weight,
                                                 context.seconds(takeoff)));
        return;
    }
    // The end bound sample is included, capped at the recording's length.
    place_window(frame, window->start, std::min(n, window->end + 1));
}

}  // namespace tavrolin::analysis::slots::analysis_window::positive_impulse
