#include "analysis/slots/takeoff.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis::slots::takeoff::descending_crossing {

Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution, double threshold) {
    record_search_floor_at_trial_start(signal, resolution);
    const double persistence_ms = resolution.number("persistence_ms", 20.0);
    auto found = core::takeoff_descending_crossing(
        signal.samples, run_samples(persistence_ms, signal.sample_rate_hz), threshold,
        signal.sample_rate_hz);
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    return std::get<std::size_t>(found);
}

}  // namespace tavrolin::analysis::slots::takeoff::descending_crossing
