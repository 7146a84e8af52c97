#include "analysis/slots/movement_onset.hpp"

namespace tavrolin::analysis::slots::movement_onset::relative_to_system_weight {

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution) {
    auto window = onset_search(signal, epoch, resolution);
    if (auto* refusal = std::get_if<RuleRefusal>(&window)) return std::move(*refusal);
    const double pct = resolution.number("pct", 2.5);
    const core::OnsetSearch& search = std::get<core::OnsetSearch>(window);
    auto found = core::onset_relative_to_reference(signal.samples, search, epoch.level,
                                                   pct / 100.0, signal.sample_rate_hz);
    return settled("onset.threshold.relative_to_system_weight", signal, search,
                   core::relative_to_reference_levels(epoch.level, pct / 100.0), std::move(found));
}

}  // namespace tavrolin::analysis::slots::movement_onset::relative_to_system_weight
