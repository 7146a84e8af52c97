/*
 * Places the movement onset at the first run of samples leaving a fixed band around the weighed
 * standing force, whose half-width is threshold_n newtons (20 by default). It takes the search
 * window and direction from the shared helpers and refuses when the weighing has no number. Both a
 * found run and a no-crossing error go to settled, which may still decline over samples without a
 * number.
 */
#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/system_weight.hpp"

#include <limits>

namespace tavrolin::analysis::slots::movement_onset::absolute_force {

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, core::NumberGaps gaps) {
    auto searched = onset_search(signal, epoch, resolution);
    if (auto* refusal = std::get_if<RuleRefusal>(&searched)) return std::move(*refusal);
    const double threshold = resolution.number("threshold_n", 20.0);
    auto two_sided = direction(resolution);
    if (auto* refusal = std::get_if<RuleRefusal>(&two_sided)) return std::move(*refusal);

    const core::OnsetSearch& window = std::get<core::OnsetSearch>(searched);
    const auto weight = epoch.level.number();
    if (!weight) {
        return RuleRefusal{
            *system_weight::weight_without_a_number("onset.threshold.absolute_force", epoch)};
    }
    const double level = *weight;
    const bool both = std::get<bool>(two_sided);
    // Example: an 800 N weighing with threshold 20 gives a lower level of 780. One-sided, the
    // upper level is infinity, so no force above the band counts. Two-sided, it is 820.
    const core::OnsetLevels levels{level - threshold,
                                  both ? level + threshold
                                       : std::numeric_limits<double>::infinity()};
    const auto found =
        core::find_run(signal.samples, window, [&](double x) { return levels.outside(x); });
    if (found) {
        return settled("onset.threshold.absolute_force", signal, window, levels, *found, gaps);
    }
    // This rule reports the length of its window, where the noise-relative
    // rule reports the window's end.
    const std::size_t length = window.start > window.end ? 0 : window.end - window.start;
    return settled("onset.threshold.absolute_force", signal, window, levels,
                   core::TrialError{core::TrialNoCrossing{
                       "onset.threshold.absolute_force", "threshold_n", threshold,
                       static_cast<double>(length) / signal.sample_rate_hz}},
                   gaps);
}

}  // namespace tavrolin::analysis::slots::movement_onset::absolute_force
