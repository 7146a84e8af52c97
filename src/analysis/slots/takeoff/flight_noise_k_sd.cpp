#include "analysis/slots/takeoff.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "analysis/slots/span_refusals.hpp"
#include "core/number_text.hpp"
#include "core/runs.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::analysis::slots::takeoff::flight_noise_k_sd {
namespace flight_noise_k_sd_cpp {
namespace {

// The provisional flight is the run at or below the provisional threshold
// from its first such sample, and the final threshold is re-estimated from its
// middle. Read as a low force, any sample without a number before that run
// ends (the one ending it included) could have begun a flight earlier, or
// lengthened this one, and so moved the threshold and the takeoff it gives.
// The final search reads up to the takeoff it finds; where it finds none (a
// threshold below the whole flight) it read to the end of the recording, and
// any sample there could have been its crossing.
std::optional<RuleRefusal> unsettled(std::span<const double> samples, std::size_t start,
                                     double provisional, const core::ReestimatedTakeoff& found) {
    const std::size_t n = samples.size();
    std::size_t after = found.provisional_takeoff + 1;
    while (after < n && std::isfinite(samples[after]) && samples[after] <= provisional) ++after;
    const double at_takeoff = samples[found.takeoff];
    const bool final_crossing = std::isfinite(at_takeoff) && at_takeoff <= found.threshold_newtons;
    const std::size_t stop =
        final_crossing ? std::min(n, std::max(after + 1, found.takeoff + 1)) : n;
    if (auto refusal =
            samples_without_a_number("takeoff.threshold.flight_noise_k_sd", samples, start, stop)) {
        return RuleRefusal{std::move(*refusal)};
    }
    return std::nullopt;
}

}  // namespace
}  // namespace flight_noise_k_sd_cpp

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, double& threshold, core::NumberGaps gaps) {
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
    const double provisional = threshold;
    auto found = core::takeoff_reestimated_flight_threshold(
        signal.samples, epoch.end, std::get<core::DispersionEstimator>(estimator), threshold,
        trim_fraction, k, signal.sample_rate_hz);
    if (auto* error = std::get_if<core::TrialError>(&found)) {
        // A provisional search that found no crossing read every sample from
        // the weighing's end: one without a number there could have been it.
        if (gaps == core::NumberGaps::some &&
            std::holds_alternative<core::TrialNoCrossing>(*error)) {
            if (auto refusal = samples_without_a_number("takeoff.threshold.flight_noise_k_sd",
                                                        signal.samples, epoch.end,
                                                        signal.samples.size())) {
                return RuleRefusal{std::move(*refusal)};
            }
        }
        return RuleRefusal{std::move(*error)};
    }
    const core::ReestimatedTakeoff& reestimated = std::get<core::ReestimatedTakeoff>(found);
    if (gaps == core::NumberGaps::some) {
        if (auto unsettled = flight_noise_k_sd_cpp::unsettled(signal.samples, epoch.end,
                                                              provisional, reestimated)) {
            return std::move(*unsettled);
        }
    }
    threshold = reestimated.threshold_newtons;
    resolution.record_measured("reestimated_threshold_newtons", core::fixed_number(threshold, 4),
                               core::ParameterSource::measured, threshold);
    return reestimated.takeoff;
}

}  // namespace tavrolin::analysis::slots::takeoff::flight_noise_k_sd
