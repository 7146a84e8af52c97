/*
 * Resolves the movement-onset sample for a chosen rule and provides the pieces the rules share.
 * resolve opens a Resolution from the declared defaults and dispatches by method id to one of five
 * threshold rules. Where it applies, it puts a weight-without-a-number refusal in place of the
 * rule's answer, and it steps back by offset_ms for run-based rules. onset_search, settled,
 * direction and entail_noise_reference help the rules build a search, judge its result and read
 * options. The operator table maps parameter names to the operator ids that read them.
 */
#include "analysis/slots/movement_onset.hpp"

#include <algorithm>

#include "analysis/binding.hpp"
#include "analysis/slots/four_decimals.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "analysis/slots/system_weight.hpp"
#include "core/number_text.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::movement_onset {
namespace movement_onset_cpp {
namespace {

// The first TAKEOFF_ROWS rows are takeoff rows and the rest are onset rows. Names repeat across
// the two groups, and three onset names share backtrack_to_tolerance.
constexpr OperatorRow OPERATOR_TABLE[] = {
    {"comparison", "takeoff.op.residual_comparison"},
    {"short_run_handling", "takeoff.op.short_run_handling"},
    {"selection", "takeoff.op.crossing_selection"},
    {"weighing_epoch_end_seconds", "takeoff.op.search_floor_at_weighing_epoch_end"},
    {"search_floor_seconds", "takeoff.op.search_floor_at_trial_start"},
    {"offset_ms", "onset.op.backward_offset_fixed"},
    {"span_ms", "onset.op.persistence"},
    {"floor_seconds", "onset.op.search_floor"},
    {"weighing_epoch_end_seconds", "onset.op.search_floor_at_weighing_epoch_end"},
    {"direction", "onset.op.direction"},
    {"selection", "onset.op.crossing_selection"},
    {"inverse_lookback_seconds", "onset.op.backtrack_to_tolerance"},
    {"tolerance", "onset.op.backtrack_to_tolerance"},
    {"retreat_cap_samples", "onset.op.backtrack_to_tolerance"},
    {"bound", "onset.op.search_upper_bound"},
    {"search_bound_seconds", "onset.op.search_upper_bound"},
};
// Must equal the number of takeoff rows at the head of OPERATOR_TABLE, or onset lookups would
// begin at a takeoff row.
constexpr std::size_t TAKEOFF_ROWS = 5;
// A compile-time summary of the onset rows' names that operator_for checks through may_be_read
// before it scans the rows.
constexpr std::uint64_t ONSET_PARAMETER_LENGTHS =
    parameter_lengths(std::span(OPERATOR_TABLE).subspan(TAKEOFF_ROWS));

constexpr std::string_view WEIGHING_EPOCH[] = {"weighing_epoch"};
constexpr std::string_view WEIGHING_EPOCH_AND_TAKEOFF[] = {"weighing_epoch", "takeoff"};

constexpr Accepted<core::CrossingSelection> SELECTIONS[] = {
    {"first", core::CrossingSelection::first},
    {"last", core::CrossingSelection::last},
};

// Whether the band is searched on both sides of the weight.
constexpr Accepted<bool> TWO_SIDED[] = {
    {"below_only", false},
    {"two_sided", true},
};

// The three run-based rules step back from the crossing they found.
bool steps_back(std::string_view method_id) {
    // These are the rules whose found index resolve moves back by offset_ms, and whose only
    // landmark is the weighing epoch.
    return equal_ids(method_id, "onset.threshold.noise_relative") ||
           equal_ids(method_id, "onset.threshold.absolute_force") ||
           equal_ids(method_id, "onset.threshold.relative_to_system_weight");
}

// Only last_within_band receives takeoff and warnings, and adaptive_trailing_window receives no
// epoch. An id not listed here is refused as unbound.
Ruled<std::size_t> dispatch(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            std::optional<std::size_t> takeoff, const MethodChoice& choice,
                            SdConvention sd, Resolution& resolution,
                            std::vector<std::string>& warnings, core::NumberGaps gaps) {
    const std::string& id = choice.method_id;
    if (equal_ids(id, "onset.threshold.absolute_force")) {
        return absolute_force::crossing(signal, epoch, resolution, gaps);
    }
    if (equal_ids(id, "onset.threshold.noise_relative")) {
        return noise_relative::crossing(signal, epoch, sd, resolution, gaps);
    }
    if (equal_ids(id, "onset.threshold.last_within_band")) {
        return last_within_band::crossing(signal, epoch, takeoff, sd, resolution, warnings,
                                           gaps);
    }
    if (equal_ids(id, "onset.threshold.adaptive_trailing_window")) {
        return adaptive_trailing_window::crossing(signal, resolution, gaps);
    }
    if (equal_ids(id, "onset.threshold.relative_to_system_weight")) {
        return relative_to_system_weight::crossing(signal, epoch, resolution, gaps);
    }
    return RuleRefusal{unbound_method_refusal(id, "onset")};
}

}  // namespace
}  // namespace movement_onset_cpp

std::span<const OperatorRow> operator_table() { return movement_onset_cpp::OPERATOR_TABLE; }

// Example: "span_ms" gives onset.op.persistence, while "comparison" gives nullopt because the scan
// skips the takeoff rows.
std::optional<KeptText> operator_for(std::string_view name) {
    if (!may_be_read(movement_onset_cpp::ONSET_PARAMETER_LENGTHS, name)) return std::nullopt;
    for (const OperatorRow& row : std::span(movement_onset_cpp::OPERATOR_TABLE).subspan(movement_onset_cpp::TAKEOFF_ROWS)) {
        if (equal_ids(row.parameter, name)) return row.operator_id;
    }
    return std::nullopt;
}

// An empty span means the rule reads no landmark; nullopt covers any id not listed.
std::optional<std::span<const std::string_view>> landmarks_read(std::string_view method_id) {
    if (movement_onset_cpp::steps_back(method_id)) return movement_onset_cpp::WEIGHING_EPOCH;
    if (equal_ids(method_id, "onset.threshold.adaptive_trailing_window")) {
        return std::span<const std::string_view>{};
    }
    if (equal_ids(method_id, "onset.threshold.last_within_band")) return movement_onset_cpp::WEIGHING_EPOCH_AND_TAKEOFF;
    return std::nullopt;
}

ResolvedOnset resolve(const core::Trial& signal, const core::WeighingEpoch& epoch,
                      std::optional<std::size_t> takeoff, const MethodChoice& choice,
                      SdConvention sd, std::vector<std::string>& warnings,
                      core::NumberGaps gaps, const WithheldSteps& withheld) {
    Resolution resolution = Resolution::open(
        choice, DeclaredDefaults::of_entry(*choice.declared_defaults, choice.method_id));
    std::optional<std::size_t> placed;
    std::optional<RuleRefusal> declined;
    auto found = movement_onset_cpp::dispatch(signal, epoch, takeoff, choice, sd, resolution,
                                              warnings, gaps);
    // A band or threshold around a weight without a number matches nothing,
    // so whatever the search answered, the weight is the reason. A refusal of
    // the rule's own settings still stands first.
    const std::string& id = choice.method_id;
    const bool stepping_back = movement_onset_cpp::steps_back(id);
    const bool noise_band =
        equal_ids(id, "onset.threshold.noise_relative") || equal_ids(id, "onset.threshold.last_within_band");
    const auto* refused = std::get_if<RuleRefusal>(&found);
    // A decline for samples without a number in the search is no refusal
    // of the rule's settings: a weight without one comes before it.
    const auto* own = refused != nullptr ? std::get_if<core::Refusal>(&refused->reason) : nullptr;
    // Only a refusal of the rule's own settings stands. A found index, or a decline over samples
    // without a number, is replaced by a weight refusal when the rule is run-based or noise-band
    // and the weight has no number.
    const bool settled = own != nullptr && !for_samples_without_a_number(*own);
    if ((stepping_back || noise_band) && !settled) {
        if (auto refusal = system_weight::weight_without_a_number(id, epoch)) {
            found = RuleRefusal{std::move(*refusal)};
        }
    }
    if (auto* index = std::get_if<std::size_t>(&found)) {
        std::size_t onset = *index;
        if (stepping_back) {
            // At 1000 Hz, 30 ms is 30 samples, so an onset of 512 becomes 482, while 20 is clamped
            // to 0 with a warning.
            const double offset_ms = resolution.number("offset_ms", 30.0);
            const std::size_t o =
                core::count_half_away_from_zero(signal.sample_rate_hz * (offset_ms / 1000.0));
            if (onset < o) {
                onset = 0;
                warnings.emplace_back(CLAMPED_AT_ZERO);
            } else {
                onset -= o;
            }
        }
        placed = onset;
    } else {
        // The refusal is passed to the withheld steps and also recorded as a warning for this
        // method.
        declined = std::move(std::get<RuleRefusal>(found));
        withheld.tell_the_samples(*declined);
        warnings.push_back(declined->warning_for(choice.method_id));
    }
    // The bound values are made in the result, not moved into it.
    return ResolvedOnset{placed, std::move(resolution).finish(), std::move(declined)};
}

Ruled<core::OnsetSearch> onset_search(const core::Trial& signal, const core::WeighingEpoch& epoch,
                                      Resolution& resolution) {
    const double rate = signal.sample_rate_hz;
    core::OnsetSearch search;
    // A stated floor at 1.5 s and 500 Hz starts the search at 750; without one, the search starts
    // at the epoch's end, which is recorded as measured.
    if (const auto floor_seconds = resolution.stated("floor_seconds")) {
        search.start = core::count_half_away_from_zero(rate * *floor_seconds);
        resolution.record_measured("floor_seconds", format_number(*floor_seconds),
                                   core::ParameterSource::stated, *floor_seconds);
    } else {
        search.start = epoch.end;
        const double end_seconds = static_cast<double>(epoch.end) * (1.0 / rate);
        resolution.record_measured("weighing_epoch_end_seconds", four_decimals(end_seconds),
                                   core::ParameterSource::measured, end_seconds);
    }
    const double span_ms = resolution.number("span_ms", 30.0);
    auto selection = resolution.enumerated("selection", movement_onset_cpp::SELECTIONS);
    if (auto* refusal = std::get_if<core::Refusal>(&selection)) {
        return RuleRefusal{std::move(*refusal)};
    }
    search.end = signal.samples.size();
    // A span that rounds to zero samples still gives a run of 1.
    search.run_samples = std::max<std::size_t>(
        core::count_half_away_from_zero(rate * (span_ms / 1000.0)), 1);
    search.selection = std::get<core::CrossingSelection>(selection);
    return search;
}

Ruled<std::size_t> settled(std::string_view method_id, const core::Trial& signal,
                           const core::OnsetSearch& search, const core::OnsetLevels& levels,
                           std::variant<std::size_t, core::TrialError> found,
                           core::NumberGaps gaps) {
    std::optional<std::size_t> index;
    if (const auto* at = std::get_if<std::size_t>(&found)) {
        index = *at;
    } else if (!std::holds_alternative<core::TrialNoCrossing>(std::get<core::TrialError>(found))) {
        return RuleRefusal{std::move(std::get<core::TrialError>(found))};
    }
    // With gaps present, a sample that onset_run_unsettled reports turns either outcome into a
    // carrying-no-number refusal.
    const auto bad = gaps == core::NumberGaps::none
                         ? std::nullopt
                         : core::onset_run_unsettled(signal.samples, search, index, levels);
    if (bad) {
        return RuleRefusal{carrying_no_number(method_id, *bad)};
    }
    if (index) return *index;
    return RuleRefusal{std::move(std::get<core::TrialError>(found))};
}

Ruled<bool> direction(Resolution& resolution) {
    auto two_sided = resolution.enumerated("direction", movement_onset_cpp::TWO_SIDED);
    if (auto* refusal = std::get_if<core::Refusal>(&two_sided)) {
        // A text the direction does not take is refused under the operator
        // that reads it.
        if (refusal->code == core::RefusalCode::value_not_accepted) {
            // Other refusal codes keep their own method id; below_only reads as false and
            // two_sided as true.
            refusal->method_id = "onset.op.direction";
        }
        return RuleRefusal{std::move(*refusal)};
    }
    return std::get<bool>(two_sided);
}

std::optional<core::Refusal> entail_noise_reference(Resolution& resolution, SdConvention sd) {
    // sd_convention is marked stated or assumed according to sd.stated, and if it is refused,
    // reference_distribution is not entailed.
    if (auto refusal = resolution.entailed_from(
            "onset.threshold.noise_relative", "sd_convention", sd.convention,
            sd.stated ? core::ParameterSource::stated : core::ParameterSource::assumed)) {
        return refusal;
    }
    return resolution.entailed_from("onset.threshold.noise_relative", "reference_distribution",
                                    "quiet_stance_force", core::ParameterSource::assumed);
}

}  // namespace tavrolin::analysis::slots::movement_onset
