#include "analysis/slots/takeoff.hpp"
#include "core/takeoff.hpp"

#include <algorithm>

namespace tavrolin::analysis::slots::takeoff::longest_run {
namespace {

constexpr Accepted<core::ShortRunHandling> HANDLINGS[] = {
    {"rank_then_filter", core::ShortRunHandling::rank_then_filter},
    {"filter_then_rank", core::ShortRunHandling::filter_then_rank},
};

}  // namespace

Ruled<std::size_t> crossing(const core::Trial& signal, Resolution& resolution, double threshold,
                            std::vector<std::string>& warnings, core::NumberGaps gaps) {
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
    const std::size_t minimum = run_samples(persistence_ms, signal.sample_rate_hz);
    const bool magnitude =
        std::get<core::ResidualComparison>(comparison) == core::ResidualComparison::magnitude;
    auto found = core::takeoff_longest_run(
        signal.samples, minimum, magnitude,
        std::get<core::ShortRunHandling>(handling) == core::ShortRunHandling::filter_then_rank,
        threshold, signal.sample_rate_hz);
    // A stretch of low samples and samples without a number at least as long
    // as the run chosen (or as a run must be, when none was) may be the
    // longest, or the chosen run's true start may be among them. Recorded
    // under the entry this rule is bound through, as its other refusals are.
    const core::LongestRun* chosen = std::get_if<core::LongestRun>(&found);
    const std::size_t longest = chosen ? chosen->end - chosen->start + 1 : minimum;
    if (auto unsettled = low_run_unsettled("takeoff.threshold.absolute_force", signal.samples, 0,
                                           signal.samples.size(), std::max(longest, minimum),
                                           magnitude, threshold, gaps)) {
        return std::move(*unsettled);
    }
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
