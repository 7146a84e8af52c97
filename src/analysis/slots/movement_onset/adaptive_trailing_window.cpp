#include <algorithm>

#include "analysis/slots/movement_onset.hpp"

namespace tavrolin::analysis::slots::movement_onset::adaptive_trailing_window {

Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution) {
    const double seconds = resolution.number("window_seconds", 1.0);
    const double k = resolution.number("k", 5.0);
    auto estimator = resolution.dispersion();
    if (auto* refusal = std::get_if<core::Refusal>(&estimator)) {
        return RuleRefusal{std::move(*refusal)};
    }
    // A standard deviation needs two samples.
    const std::size_t w = std::max<std::size_t>(
        core::count_half_away_from_zero(signal.sample_rate_hz * seconds), 2);
    auto found = core::onset_adaptive_trailing_window(signal.samples, w,
                                                      std::get<core::DispersionEstimator>(estimator),
                                                      k, signal.sample_rate_hz);
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    return std::get<std::size_t>(found);
}

}  // namespace tavrolin::analysis::slots::movement_onset::adaptive_trailing_window
