/*
 * Places an analysis window that starts at onset and runs a stated number of seconds, turned into
 * a sample count by rounding half away from zero. When that count would carry the window past the
 * last sample, the window is cut at the end of the recording, and a warning gives both the length
 * asked for and the time actually left.
 */
#include "analysis/slots/analysis_window/fixed_duration_isometric.hpp"

#include "analysis/slots/analysis_window/window.hpp"
#include "core/number_text.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::analysis_window::fixed_duration_isometric {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double length = frame.number("length_seconds", 2.0);
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    const std::size_t n = context.signal.samples.size();
    const std::size_t o = *onset;
    // For example, 2.0 s at 1000 Hz gives h = 2000, so the window holds the onset sample and the
    // 2000 samples after it.
    const std::size_t h = core::count_half_away_from_zero(length * context.signal.sample_rate_hz);
    // o + h is compared without forming it: a length too long to count in
    // samples saturates and must not wrap round to a short window.
    const bool reaches_past_the_end = o >= n || h >= n - o;
    // The end is one past the last sample inside, which matches the half-open range that
    // place_window takes.
    const std::size_t end = reaches_past_the_end ? n : o + h + 1;
    if (reaches_past_the_end) {
        const double interval = 1.0 / context.signal.sample_rate_hz;
        // This is the time from onset to the last sample; for example, n = 1500, o = 100 at 1000
        // Hz gives 1.499 - 0.100 = 1.399 s.
        const double remaining =
            static_cast<double>(n - 1) * interval - static_cast<double>(o) * interval;
        warnings.push_back(std::string(METHOD_ID) + " was asked for " +
                           core::message_number(length) + " s after onset and the recording ends " +
                           core::fixed_number(remaining, 4) +
                           " s after it, so this window is the shorter of the two");
    }
    place_window(frame, o, end);
}

}  // namespace tavrolin::analysis::slots::analysis_window::fixed_duration_isometric
