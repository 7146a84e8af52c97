#include "analysis/slots/movement_onset.hpp"

namespace tavrolin::analysis::slots::movement_onset::relative_to_system_weight {

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution) {
    auto window = onset_search(signal, epoch, resolution);
    if (auto* refusal = std::get_if<RuleRefusal>(&window)) return std::move(*refusal);
    const double pct = resolution.number("pct", 2.5);
    auto found = core::onset_relative_to_reference(signal.samples,
                                                   std::get<core::OnsetSearch>(window),
                                                   epoch.level, pct / 100.0, signal.sample_rate_hz);
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    return std::get<std::size_t>(found);
}

}  // namespace tavrolin::analysis::slots::movement_onset::relative_to_system_weight
