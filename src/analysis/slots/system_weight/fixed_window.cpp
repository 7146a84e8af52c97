/*
 * Places the weighing window at a fixed start: the manual index when one is given, else sample 0.
 * It reads the centre option, leaves placement and any misfit refusal to weighing_epoch_at, then
 * records the window anchor that follows from whether an index was given, and last the start in
 * seconds.
 */
#include "analysis/slots/four_decimals.hpp"
#include "analysis/slots/system_weight.hpp"

namespace tavrolin::analysis::slots::system_weight::fixed_window {

std::variant<core::WeighingEpoch, core::Refusal> place(double seconds, const core::Trial& signal,
                                                       const WeighingChoice& choice,
                                                       core::DispersionEstimator estimator,
                                                       Resolution& resolution) {
    auto centre = resolution.enumerated("centre", centres());
    if (auto* refusal = std::get_if<core::Refusal>(&centre)) return std::move(*refusal);
    const std::size_t start = choice.manual_index.value_or(0);

    auto epoch = weighing_epoch_at(seconds, signal, start, std::get<core::CentralTendency>(centre),
                                   estimator);
    if (auto* refusal = std::get_if<core::Refusal>(&epoch)) return std::move(*refusal);

    // The anchor follows from whether the caller placed the window; a caller
    // who placed it stated the anchor by doing so.
    const bool by_hand = choice.manual_index.has_value();
    // entailed_from may return a refusal, which stops placement; it is only reached after the
    // window itself has been placed.
    if (auto refusal = resolution.entailed_from(
            choice.method_id, "window_anchor", by_hand ? "stated_index" : "trial_start",
            by_hand ? core::ParameterSource::stated : core::ParameterSource::assumed)) {
        return std::move(*refusal);
    }
    const core::WeighingEpoch& placed = std::get<core::WeighingEpoch>(epoch);
    // The start in seconds is the epoch's start index times the sample period, e.g. index 250 at
    // 1000 Hz gives 0.25 s.
    const double start_seconds = static_cast<double>(placed.start) * (1.0 / signal.sample_rate_hz);
    resolution.record_measured("start_seconds", four_decimals(start_seconds),
                               core::ParameterSource::measured, start_seconds);
    return placed;
}

}  // namespace tavrolin::analysis::slots::system_weight::fixed_window
