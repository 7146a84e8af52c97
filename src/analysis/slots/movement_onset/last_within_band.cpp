#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/system_weight.hpp"

#include <algorithm>

#include "analysis/slots/span_refusals.hpp"
#include "core/number_text.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::movement_onset::last_within_band {
namespace {

constexpr std::string_view BACKTRACK_READS[] = {"inverse_lookback_seconds", "tolerance"};

}  // namespace

std::optional<std::size_t> end_of_standing(const core::WeighingEpoch& epoch,
                                           std::optional<std::size_t> takeoff) {
    if (!takeoff || epoch.end > *takeoff) return std::nullopt;
    return epoch.end;
}

// The dip is looked for within the movement: before it, a recording that
// opens with the athlete stepping on holds the empty plate, and one high
// sample while standing would end the search before the dip.
std::optional<std::size_t> countermovement_dip(std::span<const double> samples, std::size_t from,
                                               std::optional<std::size_t> takeoff) {
    if (!takeoff) return std::nullopt;
    const std::size_t stop = std::min(samples.size(), *takeoff);
    const auto peak = core::first_maximum_index(samples, from, stop);
    if (!peak || *peak == from) return std::nullopt;
    return core::first_minimum_index(samples, from, *peak);
}

Ruled<std::size_t> crossing(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            std::optional<std::size_t> takeoff, SdConvention sd,
                            Resolution& resolution, std::vector<std::string>& warnings,
                            core::NumberGaps gaps) {
    const double rate = signal.sample_rate_hz;
    const double k = resolution.number("k", 5.0);
    std::optional<core::Refusal> refusal = entail_noise_reference(resolution, sd);
    if (!refusal) {
        refusal = resolution.entailed_from("onset.op.crossing_selection", "selection", "last",
                                           core::ParameterSource::assumed);
    }
    if (!refusal) {
        refusal = resolution.entailed_from("onset.op.search_upper_bound", "bound",
                                           "minimum_force", core::ParameterSource::assumed);
    }
    if (!refusal) {
        refusal = resolution.entailed_from("onset.threshold.noise_relative", "degenerate_band",
                                           "refuse", core::ParameterSource::assumed);
    }
    if (refusal) return RuleRefusal{std::move(*refusal)};

    const std::size_t lookback = core::count_half_away_from_zero(
        rate * resolution.number("inverse_lookback_seconds", 0.5));

    // Stopping at the band's edge and stepping back a fixed offset are two
    // ways to end the backtrack; a stated tolerance chooses the edge.
    bool to_band_edge = true;
    std::size_t offset = 0;
    if (resolution.states_option("tolerance")) {
        if (auto refused = resolution.entailed_from("onset.op.backtrack_to_tolerance", "tolerance",
                                                    "at_system_weight",
                                                    core::ParameterSource::assumed)) {
            return RuleRefusal{std::move(*refused)};
        }
        to_band_edge = false;
    } else {
        offset = core::count_half_away_from_zero(
            rate * (resolution.number("offset_ms", 30.0) / 1000.0));
    }
    if (auto refused = resolution.runs_without("onset.op.backtrack_to_tolerance",
                                               "retreat_cap_samples", BACKTRACK_READS)) {
        return RuleRefusal{std::move(*refused)};
    }

    // The onset is what this rule looks for, so without a window before
    // takeoff the dip is looked for from the first sample.
    const std::size_t from = end_of_standing(epoch, takeoff).value_or(0);
    const auto dip = countermovement_dip(signal.samples, from, takeoff);
    // The dip is the lowest force before the highest of [from, takeoff), and
    // a sample without a number there could have been either: the search
    // passed it over, so its answer is not the recording's.
    if (gaps == core::NumberGaps::some && takeoff) {
        if (auto refusal = samples_without_a_number("onset.threshold.last_within_band",
                                                    signal.samples, from, *takeoff)) {
            return RuleRefusal{std::move(*refusal)};
        }
    }
    if (!dip) {
        return RuleRefusal{core::Refusal::build(core::RefusalCode::dependency_unresolved,
                                                "onset.op.search_upper_bound", std::nullopt,
                                                std::nullopt, {}, {"takeoff"})};
    }
    const double bound_seconds = static_cast<double>(*dip) * (1.0 / rate);
    resolution.record_measured("search_bound_seconds", core::fixed_number(bound_seconds, 4),
                               core::ParameterSource::measured, bound_seconds);

    const auto weight = epoch.level.number();
    if (!weight) {
        return RuleRefusal{
            *system_weight::weight_without_a_number("onset.threshold.last_within_band", epoch)};
    }
    auto found = core::onset_last_sample_within_noise_band(signal.samples, *dip, lookback,
                                                           to_band_edge, *weight, epoch.spread,
                                                           k, rate, offset);
    // The walks back from the dip, and the look for an overshoot within the
    // lookback, read the samples from a lookback before the onset up to the
    // dip (from the first sample, finding none); one there without a number
    // might have stopped a walk or been the overshoot, so the onset is not in
    // the recording.
    const auto* within_band = std::get_if<core::OnsetWithinBand>(&found);
    const bool searched =
        within_band || std::holds_alternative<core::TrialNoCrossing>(std::get<core::TrialError>(found));
    const std::size_t first_read =
        !within_band ? 0 : within_band->index > lookback ? within_band->index - lookback : 0;
    if (searched && gaps == core::NumberGaps::some) {
        if (auto refusal = samples_without_a_number("onset.threshold.last_within_band",
                                                    signal.samples, first_read, *dip + 1)) {
            return RuleRefusal{std::move(*refusal)};
        }
    }
    if (auto* error = std::get_if<core::TrialError>(&found)) return RuleRefusal{std::move(*error)};
    const core::OnsetWithinBand& within = std::get<core::OnsetWithinBand>(found);
    if (within.clamped_at_zero) warnings.emplace_back(CLAMPED_AT_ZERO);
    return within.index;
}

}  // namespace tavrolin::analysis::slots::movement_onset::last_within_band
