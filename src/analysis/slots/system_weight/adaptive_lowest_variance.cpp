#include <span>

#include "analysis/slots/span_refusals.hpp"
#include "analysis/slots/system_weight.hpp"
#include "core/number_text.hpp"
#include "core/peak.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::system_weight::adaptive_lowest_variance {
namespace {

constexpr Accepted<core::VarianceAccumulation> ACCUMULATIONS[] = {
    {"cumulative_sum_of_squares", core::VarianceAccumulation::cumulative_sum_of_squares},
    {"two_pass", core::VarianceAccumulation::two_pass},
};

void record_count(Resolution& resolution, std::string_view name, std::size_t count) {
    resolution.record_measured(name, std::to_string(count), core::ParameterSource::measured,
                               static_cast<double>(count));
}

}  // namespace

std::variant<core::WeighingEpoch, core::Refusal> search(double seconds, const core::Trial& signal,
                                                        core::DispersionEstimator estimator,
                                                        Resolution& resolution,
                                                        std::vector<std::string>& warnings,
                                                        core::NumberGaps gaps) {
    const double rate = signal.sample_rate_hz;
    const std::size_t w = core::count_half_away_from_zero(rate * seconds);
    auto accumulation = resolution.enumerated("accumulation", ACCUMULATIONS);
    if (auto* refusal = std::get_if<core::Refusal>(&accumulation)) return std::move(*refusal);
    auto centre = resolution.enumerated("centre", centres());
    if (auto* refusal = std::get_if<core::Refusal>(&centre)) return std::move(*refusal);

    // A window that touches the floor holds a step off the plate, not quiet standing.
    const double fraction = resolution.number("reject_at_or_below_fraction_of_weight", 0.025);
    const double floor = fraction * core::median(signal.samples).value_or(0.0);
    // The floor is a median of the whole recording, which a sample without a
    // number could have moved, and the counts below count the windows holding
    // one as rejected, which read as numbers they could have been compared:
    // such a recording records none of the three.
    const bool whole = gaps == core::NumberGaps::none ||
                       !core::samples_carrying_no_number(signal.samples, 0, signal.samples.size());
    if (whole) {
        resolution.record_measured("reject_at_or_below_newtons", core::fixed_number(floor, 4),
                                   core::ParameterSource::measured, floor);
    }

    auto found = core::WeighingEpoch::lowest_variance(
        signal, w, signal.samples.size(), floor,
        std::get<core::VarianceAccumulation>(accumulation), estimator,
        std::get<core::CentralTendency>(centre));
    if (auto* error = std::get_if<core::TrialError>(&found)) {
        // A window that fits the trace and still gives no epoch was rejected,
        // as was every other: all n - w + 1 of them, none compared.
        const std::size_t n = signal.samples.size();
        if (w >= 2 && w <= n) {
            return core::Refusal::every_window_rejected("", static_cast<double>(w) / rate,
                                                        n - w + 1, floor);
        }
        return core::refusal_from(std::move(*error));
    }
    auto& [epoch, window] = std::get<core::LowestVarianceEpoch>(found);
    // A window holding a sample without a number is left out of the search;
    // when one of them could have been the quietest, whatever its missing
    // samples were, the window chosen is so for want of them, and may lie
    // over the movement.
    const std::span<const double> x = signal.samples;
    if (gaps == core::NumberGaps::some &&
        core::window_left_out_could_be_quieter(x, w, floor, window)) {
        return *samples_without_a_number("", x, 0, x.size());
    }
    if (whole) {
        record_count(resolution, "compared_window_count", window.compared_window_count);
        record_count(resolution, "rejected_window_count", window.rejected_window_count);
    }
    if (epoch.tied_window_count > 1) {
        warnings.push_back("the lowest-variance rule found " +
                           std::to_string(epoch.tied_window_count) +
                           " windows tied on variance, so it does not identify a single weighing "
                           "epoch");
    }
    const double start_seconds = static_cast<double>(epoch.start) * (1.0 / rate);
    resolution.record_measured("start_seconds", core::fixed_number(start_seconds, 4),
                               core::ParameterSource::measured, start_seconds);

    // Below this spread every noise-relative threshold would be set by the
    // digitiser's resolution rather than by the athlete.
    const double pct = resolution.number("variance_floor_pct_bodyweight", 0.0);
    // The search passes over every window holding a sample without a number,
    // so the window it found gives its level a number.
    const double spread_floor = pct * *epoch.level.number() / 100.0;
    if (epoch.spread < spread_floor) {
        warnings.push_back("the weighing window's spread is " +
                           core::fixed_number(epoch.spread, 3) + " N and the floor is " + core::fixed_number(spread_floor, 3) +
                           " N, so every noise-relative threshold below is set by the floor and "
                           "not by this recording");
        epoch.spread = spread_floor;
    }
    return epoch;
}

}  // namespace tavrolin::analysis::slots::system_weight::adaptive_lowest_variance
