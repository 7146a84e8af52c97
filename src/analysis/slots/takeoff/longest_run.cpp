#include "analysis/slots/takeoff.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis::slots::takeoff::longest_run {
namespace {

constexpr Accepted<core::ShortRunHandling> HANDLINGS[] = {
    {"rank_then_filter", core::ShortRunHandling::rank_then_filter},
    {"filter_then_rank", core::ShortRunHandling::filter_then_rank},
};

}  // namespace

Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution, double threshold,
                            std::vector<std::string>& warnings) {
    if (auto refusal = resolution.entailed_from("takeoff.op.crossing_selection", "selection",
                                                "longest_run", core::ParameterSource::assumed)) {
        return RuleRefusal{std::move(*refusal)};
    }
    record_search_floor_at_trial_start(signal, resolution);
    const double persistence_ms = resolution.number("persistence_ms", 0.0);
    auto comparison = resolution.residual_comparison();
    if (auto* refusal = std::get_if<core::Refusal>(&comparison)) {
        return RuleRefusal{std::move(*refusal)};
    }
    auto handling = resolution.enumerated("short_run_handling", HANDLINGS);
    if (auto* refusal = std::get_if<core::Refusal>(&handling)) {
        return RuleRefusal{std::move(*refusal)};
    }
    auto found = core::takeoff_longest_run(
        signal.samples, run_samples(persistence_ms, signal.sample_rate_hz),
        std::get<core::ResidualComparison>(comparison) == core::ResidualComparison::magnitude,
        std::get<core::ShortRunHandling>(handling) == core::ShortRunHandling::filter_then_rank,
        threshold, signal.sample_rate_hz);
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    const core::LongestRun& run = std::get<core::LongestRun>(found);
    if (!run.is_first_qualifying) {
        warnings.push_back("the longest-run rule skipped past the first of " +
                           std::to_string(run.qualifying_run_count) +
                           " qualifying flight phases, which on an untrimmed recording places "
                           "takeoff after the athlete has already landed");
    }
    return run.start;
}

}  // namespace tavrolin::analysis::slots::takeoff::longest_run
