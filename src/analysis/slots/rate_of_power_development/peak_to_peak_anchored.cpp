/*
 * Reports rate of power development from the lowest power in the analysis window to the highest
 * after it. The power series is built from movement onset, and its refusal takes precedence over a
 * missing window because it is checked first. A core routine finds the rise. When it finds none, a
 * window of more than one sample is declined as nothing qualified, with the last sample's time as
 * the bound, and a smaller window as selecting no samples.
 */
#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_power/mechanical_power.hpp"
#include "analysis/slots/rate_of_power_development/rate_of_power_development.hpp"

namespace tavrolin::analysis::slots::rate_of_power_development::peak_to_peak_anchored {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    auto series =
        mechanical_power::power_series(context, frame.resolution(), METHOD_ID, *onset, KeptText(KEY));
    if (auto* refusal = std::get_if<core::Refusal>(&series)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const auto window = analysis_window::span(context);
    if (!window) {
        frame.decline_unavailable({mechanical_power::ANALYSIS_WINDOW});
        return;
    }
    // This runs only after both the power series and the window are available, so a declined run
    // records nothing behind the key.
    mechanical_power::record_entries_behind(context, KEY);
    const auto [s, e] = *window;
    const double dt = 1.0 / context.signal.sample_rate_hz;
    const auto rate = core::rate_of_power_development_peak_to_peak(
        std::get<core::PowerSeries>(series).values, s, e, dt);
    if (const auto* found = std::get_if<core::PowerDevelopment>(&rate)) {
        frame.report(KEY, found->rate_watts_per_second);
        return;
    }
    // Samples held by the window, clamped to 0 when it ends before it starts.
    const std::size_t held = e < s ? 0 : e - s;
    if (held > 1) {
        // The bound is the time of the window's last sample; testing e == 0 keeps e - 1 from
        // wrapping.
        const double bound = e == 0 ? 0.0 : static_cast<double>(e - 1) * dt;
        frame.decline(core::Refusal::nothing_qualified(METHOD_ID, held,
                                                       {{"search_bound_seconds", bound}}));
    } else {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, s, e));
    }
}

}  // namespace tavrolin::analysis::slots::rate_of_power_development::peak_to_peak_anchored
