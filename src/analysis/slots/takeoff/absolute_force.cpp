/*
 * Places takeoff at the first sustained run of low force found from the end of the weighing
 * onward. The rule first refuses unless the crossing selection is "first". It then records where
 * the search began and reads the persistence and the residual comparison. The search is run next.
 * Any doubt from samples without a number is checked before the search's own error, so a missed
 * run is blamed on those samples rather than on the threshold.
 */
#include "analysis/slots/takeoff.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis::slots::takeoff::absolute_force {

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, double threshold, core::NumberGaps gaps) {
    if (auto refusal = resolution.entailed_from("takeoff.op.crossing_selection", "selection",
                                                "first", core::ParameterSource::assumed)) {
        return RuleRefusal{std::move(*refusal)};
    }
    record_search_floor_at_weighing_epoch_end(signal, epoch, resolution);
    // Zero persistence still asks for one sample, since run_samples never returns fewer.
    const double persistence_ms = resolution.number("persistence_ms", 0.0);
    auto comparison = resolution.residual_comparison();
    if (auto* refusal = std::get_if<core::Refusal>(&comparison)) {
        return RuleRefusal{std::move(*refusal)};
    }
    // Standing still is not a flight: the search begins where the weighing ends.
    const std::size_t run = run_samples(persistence_ms, signal.sample_rate_hz);
    const bool magnitude =
        std::get<core::ResidualComparison>(comparison) == core::ResidualComparison::magnitude;
    // Magnitude comparison tests the residual's size rather than its sign.
    auto found = core::takeoff_first_sustained_run(signal.samples, run, magnitude, epoch.end,
                                                   threshold, signal.sample_rate_hz);
    // The first run found ends the search; finding none, it read to the end.
    const std::size_t* at = std::get_if<std::size_t>(&found);
    // The checked span ends with the run found: with the weighing ending at 100, a takeoff at 150
    // and a run of 10, samples [100, 160) are checked. With no takeoff found, it reaches the end
    // of the recording.
    if (auto unsettled = low_run_unsettled("takeoff.threshold.absolute_force", signal.samples,
                                           epoch.end, at ? *at + run : signal.samples.size(),
                                           run, magnitude, threshold, gaps)) {
        return std::move(*unsettled);
    }
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    return std::get<std::size_t>(found);
}

}  // namespace tavrolin::analysis::slots::takeoff::absolute_force
