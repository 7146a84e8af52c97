/*
 * Places the onset at the first run in the shared search window that departs from the weighed
 * standing force by pct percent of it, 2.5 by default. Settled judges the result, found or not,
 * against the same levels.
 */
#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/system_weight.hpp"

namespace tavrolin::analysis::slots::movement_onset::relative_to_system_weight {

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, core::NumberGaps gaps) {
    auto window = onset_search(signal, epoch, resolution);
    if (auto* refusal = std::get_if<RuleRefusal>(&window)) return std::move(*refusal);
    const double pct = resolution.number("pct", 2.5);
    const core::OnsetSearch& search = std::get<core::OnsetSearch>(window);
    const auto weight = epoch.level.number();
    if (!weight) {
        return RuleRefusal{
            *system_weight::weight_without_a_number("onset.threshold.relative_to_system_weight",
                                                    epoch)};
    }
    // pct is passed as a fraction: 2.5 becomes 0.025, which is 20 N for an 800 N standing force.
    auto found = core::onset_relative_to_reference(signal.samples, search, *weight,
                                                   pct / 100.0, signal.sample_rate_hz);
    return settled("onset.threshold.relative_to_system_weight", signal, search,
                   core::relative_to_reference_levels(*weight, pct / 100.0), std::move(found), gaps);
}

}  // namespace tavrolin::analysis::slots::movement_onset::relative_to_system_weight
