#include <algorithm>

#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::movement_onset::adaptive_trailing_window {

Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution,
                            core::NumberGaps gaps) {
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
    // The walk back starts at the lowest force of the whole recording, and a
    // sample without a number anywhere could have been lower than every
    // sample the search passed it over for: the onset is not in the
    // recording. (Where the lowest force stands, each trailing window down to
    // the one that ended the walk was read too.)
    if (gaps == core::NumberGaps::some) {
        if (auto refusal = samples_without_a_number("onset.threshold.adaptive_trailing_window",
                                                    signal.samples, 0, signal.samples.size())) {
            return RuleRefusal{std::move(*refusal)};
        }
    }
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    return std::get<std::size_t>(found);
}

}  // namespace tavrolin::analysis::slots::movement_onset::adaptive_trailing_window
