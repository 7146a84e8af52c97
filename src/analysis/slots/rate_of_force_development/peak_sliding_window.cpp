/*
 * Reports the steepest force rise over any stretch of a stated width (20 ms unless set) inside the
 * analysis window. It compares the force difference at every start sample and divides the largest
 * by the width in seconds. If the window holds no stretch of that width, the stated width is
 * declined, and the decline gives the widest width the window allows.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include <algorithm>

#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/frame.hpp"
#include "core/number_text.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::peak_sliding_window {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double width_ms = frame.number("window_width_ms", 20.0);
    const auto window = analysis_window::span(context);
    if (!window) {
        frame.decline_unavailable({"analysis_window"});
        return;
    }
    const auto [s, e] = *window;
    const core::Trial& signal = frame.signal();
    const auto& f = signal.samples;
    // Stretch width in samples, rounded half away from zero: 1000 Hz at 20 ms gives 20.
    const std::size_t k =
        core::count_half_away_from_zero(signal.sample_rate_hz * (width_ms / 1000.0));
    // The later sample of a stretch may be the window's end sample itself.
    const std::size_t h = std::min(f.size() - 1, e);
    // A stretch needs its later sample at or before h: with s = 100, h = 150 and k = 20, starts
    // run from 100 to 130.
    if (k >= 1 && s <= h && k <= h - s) {
        // A stretch over a sample without a number could have been the steepest.
        if (!frame.reads_numbers(s, h + 1)) return;
        // The first start seeds the maximum, so the loop begins one sample later.
        double best = f[s + k] - f[s];
        for (std::size_t t = s + 1; t + k <= h; ++t) {
            const double d = f[t + k] - f[t];
            if (d > best) best = d;
        }
        frame.report(KEY, best / (static_cast<double>(k) * (1.0 / signal.sample_rate_hz)));
        return;
    }
    // The widest width the window allows is e - s samples, so 50 samples at 1000 Hz is stated as
    // 50.0 ms. A window ending before it starts gives 0.
    const double span_samples = e < s ? 0.0 : static_cast<double>(e - s);
    frame.decline(core::Refusal::value_not_accepted(
        METHOD_ID, "window_width_ms", width_ms,
        {"a width above zero that the analysis window holds, which is at most " +
         core::fixed_number(span_samples * 1000.0 / signal.sample_rate_hz, 1) + " ms here"}));
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::peak_sliding_window
