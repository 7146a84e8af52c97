/*
 * Reports peak force as the largest moving average of force samples inside the analysis window,
 * with the average's width set by a stated duration in seconds. The window comes from the
 * analysis-window slot. Each kind of span error from the search maps to its own refusal: a sample
 * carrying no number, a span selecting no samples, or otherwise a width the recording cannot hold.
 */
#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/peak_force/peak_force.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/number_text.hpp"
#include "core/peak.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::peak_force::estimator {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    // Defaults to 0 s when not stated.
    const double seconds = frame.number("averaging_window_seconds", 0.0);
    const auto window = analysis_window::span(context);
    if (!window) {
        frame.decline_unavailable({"analysis_window"});
        return;
    }
    const auto [start, end] = *window;
    const core::Trial& signal = frame.signal();
    // Rounded half away from zero: at 1000 Hz, 0.0025 s becomes 3 samples.
    const std::size_t width = core::count_half_away_from_zero(signal.sample_rate_hz * seconds);
    auto largest = core::maximum_of_moving_average_over(signal.samples, start, end, width);
    if (const double* value = std::get_if<double>(&largest)) {
        frame.report("peak_force_newtons", *value);
        return;
    }
    const auto& error = std::get<core::SpanError>(largest);
    if (const auto* bad = std::get_if<core::SpanCarriesNoNumber>(&error)) {
        frame.decline(carrying_no_number(METHOD_ID, *bad));
    } else if (std::holds_alternative<core::SpanSelectsNoSamples>(error)) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, start, end));
    } else {
        // The bound quoted is the whole recording's length, the sample count times the sample
        // period; 5000 samples at 1000 Hz gives 5 s.
        const double length =
            static_cast<double>(signal.samples.size()) * (1.0 / signal.sample_rate_hz);
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "averaging_window_seconds", seconds,
            {"a width the recording holds, which is at most " + core::fixed_number(length, 4) +
             " s here"}));
    }
}

}  // namespace tavrolin::analysis::slots::peak_force::estimator
