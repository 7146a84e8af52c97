/*
 * Measures the average rate of force development as the window's peak force divided by the time
 * from movement onset to that peak, without subtracting the force at onset.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include <algorithm>
#include <string_view>

#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/frame.hpp"
#include "core/peak.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::average_to_peak {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> onset = context.onset_index();
    const auto window = analysis_window::span(context);
    if (!onset || !window) {
        std::vector<std::string_view> missing;
        if (!onset) missing.push_back("movement_onset");
        if (!window) missing.push_back("analysis_window");
        frame.decline_unavailable(missing);
        return;
    }
    const auto [s, e] = *window;
    const core::Trial& signal = frame.signal();
    const auto& f = signal.samples;
    // The window may end past the recorded samples, so the peak search is clamped to them.
    const std::size_t m = std::min(f.size(), e);
    if (s >= m) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, s, e));
        return;
    }
    // A sample without a number could have been the peak.
    if (!frame.reads_numbers(s, m)) return;
    // The earliest of equal peaks gives the steepest of the possible rates.
    const std::size_t p = *core::first_maximum_index(f, s, m);
    // The peak must come after onset; a peak at or before it would give a zero or negative time.
    if (p <= *onset) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, *onset, p));
        return;
    }
    const double dt = 1.0 / signal.sample_rate_hz;
    // At 1000 Hz, a 2000 N peak 250 samples after onset gives 2000 / 0.25 = 8000 N/s.
    frame.report(KEY, f[p] / (dt * (static_cast<double>(p) - static_cast<double>(*onset))));
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::average_to_peak
