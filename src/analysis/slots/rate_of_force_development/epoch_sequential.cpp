/*
 * Reports rate of force development over one of the equal windows laid end to end from movement
 * onset, chosen by a required one-based index. The window width (50 ms unless set) is rounded to
 * whole samples. An index that is fractional, below one or past the last whole window is declined,
 * and the decline states how many windows there are.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include <cmath>
#include <string>

#include "analysis/slots/frame.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::epoch_sequential {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double window_ms = frame.number("window_ms", 50.0);
    const std::optional<double> index = frame.required_number("window_index");
    if (!index) return;
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    const core::Trial& signal = frame.signal();
    const std::size_t n = signal.samples.size();
    // Width in samples, rounded half away from zero: 1000 Hz at 50 ms gives 50.
    const std::size_t k =
        core::count_half_away_from_zero(signal.sample_rate_hz * (window_ms / 1000.0));
    // Each window starts on the end sample of the one before, for as long as
    // its end sample is inside the trace.
    std::size_t windows = 0;
    // With 1000 samples, onset 100 and k 50, this is (999 - 100) / 50 = 17 windows. A zero width
    // or an onset past the trace leaves 0.
    if (k >= 1 && *onset < n) windows = (n - 1 - *onset) / k;
    const double i = *index;
    // Written as a negated conjunction so that a NaN index also fails, because every comparison
    // with it is false.
    if (!(i >= 1.0 && std::floor(i) == i && i <= static_cast<double>(windows))) {
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "window_index", i,
            {"a whole window this recording holds after onset at this width, of which there are " +
             std::to_string(windows)}));
        return;
    }
    // Window i begins (i - 1) * k samples after onset: index 3 with k 50 spans onset + 100 to
    // onset + 150.
    const std::size_t start = *onset + (static_cast<std::size_t>(i) - 1) * k;
    const double dt = 1.0 / signal.sample_rate_hz;
    frame.report(KEY, (signal.samples[start + k] - signal.samples[start]) /
                          (dt * static_cast<double>(k)));
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::epoch_sequential
