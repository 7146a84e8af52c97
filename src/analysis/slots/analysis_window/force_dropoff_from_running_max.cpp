/*
 * Places a window from onset to where smoothed force falls a stated percentage below its running
 * maximum. The search for the fall starts from the middle of the steepest two-sample rise after
 * onset. The rise scan reads raw samples from onset on, and the moving average also reaches back
 * before its first sample, so the number checks cover both spans before a window is placed. Too
 * few samples after onset, or a smoothing epoch that does not fit, makes the method decline.
 */
#include "analysis/slots/analysis_window/force_dropoff_from_running_max.hpp"

#include <algorithm>

#include "analysis/slots/analysis_window/window.hpp"
#include "core/phases.hpp"
#include "core/smoothing.hpp"

namespace tavrolin::analysis::slots::analysis_window::force_dropoff_from_running_max {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double dropoff = frame.number("dropoff_pct", 5.0);
    const double averaging = frame.number("moving_average_seconds", 0.1);
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    const std::span<const double> x = context.signal.samples;
    const std::size_t o = *onset;
    const std::size_t last = x.size() - 1;
    // The rise scan compares x[o + 2] with x[o], so at least three samples must run from onset to
    // the end. The count given is the samples after onset, or 0 when onset lies past the last
    // sample.
    if (o + 2 > last) {
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, o > last ? 0 : last - o,
            {{"search_start_seconds", context.seconds(o)},
             {"search_end_seconds", context.seconds(last)}}));
        return;
    }
    // Any sample from onset on may hold the steepest rise or the drop.
    if (!frame.reads_numbers(o, x.size())) return;
    std::size_t steepest = o + 2;
    double rise = x[steepest] - x[steepest - 2];
    // Each rise spans two steps, and only a strictly larger one replaces the best, so ties keep
    // the earliest. For example, x = 0, 1, 3, 4 from onset gives 3 at o + 2 and 3 at o + 3, so
    // steepest stays o + 2.
    for (std::size_t i = o + 3; i <= last; ++i) {
        const double d = x[i] - x[i - 2];
        if (d > rise) {
            rise = d;
            steepest = i;
        }
    }
    // The drop-off is searched from the middle sample of that rise.
    const std::size_t from = steepest - 1;
    constexpr core::SampleRounding rounding = core::SampleRounding::half_away_from_zero;
    const double rate = context.signal.sample_rate_hz;
    const auto found = core::window_end_by_force_dropoff_from_running_maximum(
        x, rounding, from, averaging, rate, dropoff);
    if (std::holds_alternative<core::SmoothingError>(found)) {
        frame.decline(core::Refusal::epoch_does_not_fit(METHOD_ID, averaging, context.seconds(o),
                                                        context.seconds(last)));
        return;
    }
    // The average at the search's first sample reaches back before onset.
    const std::size_t reach = core::interpolated_edges_first_read(
        x.size(), core::samples_spanned(averaging, rate, rounding), from);
    // The later of onset and the average's first read would leave part of the span unchecked, so
    // the check starts from whichever is earlier.
    if (!frame.reads_numbers(std::min(o, reach), x.size())) return;
    const std::optional<std::size_t> drop = std::get<std::optional<std::size_t>>(found);
    // The drop sample itself is kept inside the window, capped at the recording's length. With no
    // drop, the window runs to the end of the recording.
    place_window(frame, o, drop ? std::min(x.size(), *drop + 1) : x.size());
}

}  // namespace tavrolin::analysis::slots::analysis_window::force_dropoff_from_running_max
