#include "analysis/slots/takeoff.hpp"
#include "core/number_text.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis::slots::takeoff::flight_noise_k_sd {

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, double& threshold) {
    record_search_floor_at_weighing_epoch_end(signal, epoch, resolution);
    if (auto refusal = resolution.entailed_from("takeoff.threshold.flight_noise_k_sd",
                                                "flight_window", "middle_fraction_of_flight",
                                                core::ParameterSource::assumed)) {
        return RuleRefusal{std::move(*refusal)};
    }
    const double trim_fraction = resolution.number("trim_fraction", 0.25);
    const double k = resolution.number("k", 5.0);
    auto estimator = resolution.dispersion();
    if (auto* refusal = std::get_if<core::Refusal>(&estimator)) {
        return RuleRefusal{std::move(*refusal)};
    }
    auto found = core::takeoff_reestimated_flight_threshold(
        signal.samples, epoch.end, std::get<core::DispersionEstimator>(estimator), threshold,
        trim_fraction, k, signal.sample_rate_hz);
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    const core::ReestimatedTakeoff& reestimated = std::get<core::ReestimatedTakeoff>(found);
    threshold = reestimated.threshold_newtons;
    resolution.record_measured("reestimated_threshold_newtons", core::fixed_number(threshold, 4),
                               core::ParameterSource::measured, threshold);
    return reestimated.takeoff;
}

}  // namespace tavrolin::analysis::slots::takeoff::flight_noise_k_sd
