#include "analysis/slots/takeoff.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis::slots::takeoff::absolute_force {

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, double threshold) {
    if (auto refusal = resolution.entailed_from("takeoff.op.crossing_selection", "selection",
                                                "first", core::ParameterSource::assumed)) {
        return RuleRefusal{std::move(*refusal)};
    }
    record_search_floor_at_weighing_epoch_end(signal, epoch, resolution);
    const double persistence_ms = resolution.number("persistence_ms", 0.0);
    auto comparison = resolution.residual_comparison();
    if (auto* refusal = std::get_if<core::Refusal>(&comparison)) {
        return RuleRefusal{std::move(*refusal)};
    }
    // Standing still is not a flight: the search begins where the weighing ends.
    auto found = core::takeoff_first_sustained_run(
        signal.samples, run_samples(persistence_ms, signal.sample_rate_hz),
        std::get<core::ResidualComparison>(comparison) == core::ResidualComparison::magnitude,
        epoch.end, threshold, signal.sample_rate_hz);
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    return std::get<std::size_t>(found);
}

}  // namespace tavrolin::analysis::slots::takeoff::absolute_force
