#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "analysis/slots/span_refusals.hpp"
#include "analysis/slots/system_weight.hpp"
#include "analysis/slots/takeoff.hpp"
#include "core/takeoff/landing_shape.hpp"

namespace tavrolin::analysis::slots::takeoff::landing_shape {

namespace shape = core::landing_shape;

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            Resolution& resolution, std::vector<std::string>& warnings,
                            double threshold, core::NumberGaps gaps) {
    shape::LandingShapeParameters parameters;
    parameters.landing_rise_rate_floor_bodyweights_per_second =
        resolution.number("landing_rise_rate_floor_bodyweights_per_second", 20.0);
    parameters.landing_peak_floor_bodyweights =
        resolution.number("landing_peak_floor_bodyweights", 0.5);
    parameters.maximum_rise_seconds = resolution.number("maximum_rise_seconds", 0.6);
    parameters.slope_span_seconds = resolution.number("slope_span_seconds", 0.01);
    parameters.minimum_run_seconds = resolution.number("minimum_run_seconds", 0.008);
    parameters.bridged_gap_seconds = resolution.number("bridged_gap_seconds", 0.02);
    parameters.bridged_gap_ceiling_bodyweights =
        resolution.number("bridged_gap_ceiling_bodyweights", 0.1);
    record_search_floor_at_trial_start(signal, resolution);

    const double rate = signal.sample_rate_hz;
    // Measured in body weights: against a weight without a number no run
    // qualifies, and the weight is the reason.
    const auto weight = epoch.level.number();
    if (!weight) {
        return RuleRefusal{
            *system_weight::weight_without_a_number("takeoff.threshold.landing_shape", epoch)};
    }
    // Every low-force run of the recording is classified by what follows it,
    // and the first ending in a landing is the flight: a sample without a
    // number anywhere could have split a run, joined two, begun one earlier
    // or been the landing's rise, so the takeoff is not in the recording.
    if (gaps == core::NumberGaps::some) {
        if (auto refusal = samples_without_a_number("takeoff.threshold.landing_shape",
                                                    signal.samples, 0, signal.samples.size())) {
            return RuleRefusal{std::move(*refusal)};
        }
    }
    auto shaped =
        shape::takeoff_by_landing_shape(signal.samples, parameters, *weight, threshold, rate);
    if (auto* refusal = std::get_if<core::Refusal>(&shaped)) return RuleRefusal{std::move(*refusal)};
    const shape::LandingShapeTakeoff& found = std::get<shape::LandingShapeTakeoff>(shaped);
    if (found.takeoff) {
        if (found.landing_count > 1) {
            warnings.push_back(std::to_string(found.landing_count) +
                               " low-force runs in this recording end in a landing, and takeoff "
                               "is placed on the first of them");
        }
        return *found.takeoff;
    }
    // The threshold has passed the search above, so the runs are found.
    const std::vector<shape::Run> runs = std::get<std::vector<shape::Run>>(
        shape::low_force_runs(signal.samples, parameters, threshold, *weight, rate));
    const std::vector<shape::LowForceRun> classified =
        shape::classify_runs(signal.samples, runs, parameters, *weight, rate);
    const auto reaching_the_end = std::count_if(
        classified.begin(), classified.end(),
        [](const shape::LowForceRun& run) { return run.ends_the_recording; });
    core::Detail criteria;
    criteria["threshold_n"] = threshold;
    criteria["landing_rise_rate_floor_bodyweights_per_second"] =
        parameters.landing_rise_rate_floor_bodyweights_per_second;
    criteria["landing_peak_floor_bodyweights"] = parameters.landing_peak_floor_bodyweights;
    criteria["runs_reaching_the_end_of_the_recording"] = static_cast<double>(reaching_the_end);
    return RuleRefusal{core::Refusal::nothing_qualified("takeoff.threshold.landing_shape",
                                                        classified.size(), std::move(criteria))};
}

}  // namespace tavrolin::analysis::slots::takeoff::landing_shape
