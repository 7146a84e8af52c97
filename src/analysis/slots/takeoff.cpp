/*
 * Resolves the takeoff slot: dispatch chooses a takeoff rule by its id and reports the threshold
 * it read through an out-parameter, and resolve turns the rule's index or refusal into a
 * ResolvedTakeoff with the finished bound values and a level. For the landing-shape rule, a weight
 * without a number overrides the result unless the rule refused for a reason of its own. A
 * flight-noise refusal over samples without a number carries that span as the level in place of
 * the threshold. The remaining functions are helpers the rules share: name-to-operator lookup,
 * landmarks read, recorded search floors, persistence counts and a check for runs that missing
 * numbers could hide.
 */
#include "analysis/slots/takeoff.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/binding.hpp"
#include "analysis/slots/four_decimals.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "analysis/slots/system_weight.hpp"
#include "core/number_text.hpp"
#include "core/runs.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::takeoff {
namespace takeoff_cpp {
namespace {

// The first rows of the operator table are the takeoff operators'.
constexpr std::size_t TAKEOFF_ROWS = 5;

// The one landmark the weighing-based rules read; landmarks_read returns it as a span.
constexpr std::string_view WEIGHING_EPOCH[] = {"weighing_epoch"};

// The residual force below which a rule without a stated threshold_n calls
// the athlete airborne, in newtons.
constexpr double THRESHOLD_N = 20.0;

// Sets threshold on every path before returning, so resolve can build a level from it even when
// the rule refuses.
Ruled<std::size_t> dispatch(const core::Trial& signal, const core::WeighingEpoch& epoch,
                            const MethodChoice& choice, Resolution& resolution,
                            std::vector<std::string>& warnings, double& threshold,
                            core::NumberGaps gaps) {
    const std::string& id = choice.method_id;
    // An id that is no takeoff rule reads nothing: what it was stated with is
    // for a rule that does not run here. It still reports the threshold a
    // takeoff rule takes by default.
    if (expect_bound(id, "takeoff")) {
        threshold = THRESHOLD_N;
        return RuleRefusal{unbound_method_refusal(id, "takeoff")};
    }
    if (equal_ids(id, "takeoff.threshold.flight_noise_k_sd")) {
        // The flight-noise rule reads bounding_threshold_n (default 10 N) and never threshold_n,
        // since that is only read after this branch.
        threshold = resolution.number("bounding_threshold_n", 10.0);
        return flight_noise_k_sd::crossing(signal, epoch, resolution, threshold, gaps);
    }
    threshold = resolution.number("threshold_n", THRESHOLD_N);
    if (equal_ids(id, "takeoff.threshold.absolute_force")) {
        return absolute_force::crossing(signal, epoch, resolution, threshold, gaps);
    }
    if (equal_ids(id, "takeoff.threshold.longest_run")) {
        return longest_run::crossing(signal, resolution, threshold, warnings, gaps);
    }
    if (equal_ids(id, "takeoff.threshold.descending_crossing")) {
        return descending_crossing::crossing(signal, resolution, threshold, gaps);
    }
    if (equal_ids(id, "takeoff.threshold.landing_shape")) {
        return landing_shape::crossing(signal, epoch, resolution, warnings, threshold, gaps);
    }
    // An id that passes the binding check but matches none of the five rules refuses here, with
    // threshold_n already read.
    return RuleRefusal{unbound_method_refusal(id, "takeoff")};
}

}  // namespace
}  // namespace takeoff_cpp

ResolvedTakeoff resolve(const core::Trial& signal, const core::WeighingEpoch& epoch,
                        const MethodChoice& choice, std::vector<std::string>& warnings,
                        core::NumberGaps gaps) {
    Resolution resolution = Resolution::open(
        choice, DeclaredDefaults::of_entry(*choice.declared_defaults, choice.method_id));
    double threshold = 0.0;
    auto found =
        takeoff_cpp::dispatch(signal, epoch, choice, resolution, warnings, threshold, gaps);
    // The landing shape is measured in body weights: against a weight without
    // a number no run qualifies, and the weight is the reason.
    const auto* refused = std::get_if<RuleRefusal>(&found);
    const auto* own = refused != nullptr ? std::get_if<core::Refusal>(&refused->reason) : nullptr;
    // Settled means the rule refused with a core refusal other than no_crossing; in every other
    // case, even a found index, the landing shape yields to the weight's refusal when its level
    // has no number.
    const bool settled = own != nullptr && own->code != core::RefusalCode::no_crossing;
    if (equal_ids(choice.method_id, "takeoff.threshold.landing_shape") && !settled) {
        if (auto weightless = system_weight::weight_without_a_number(choice.method_id, epoch)) {
            found = RuleRefusal{std::move(*weightless)};
        }
    }
    std::optional<std::size_t> takeoff;
    std::optional<RuleRefusal> declined;
    // The level is the threshold number unless a flight-noise refusal below replaces it.
    core::Level level = core::Level::of(threshold);
    if (auto* index = std::get_if<std::size_t>(&found)) {
        takeoff = *index;
    } else {
        declined = std::move(std::get<RuleRefusal>(found));
        // Every refusal also adds a warning under the rule's id.
        warnings.push_back(declined->warning_for(choice.method_id));
        // The threshold the flight would have set is what those samples
        // withheld; the provisional one the rule began from is no answer.
        const auto* refusal = std::get_if<core::Refusal>(&declined->reason);
        if (refusal != nullptr && equal_ids(choice.method_id, "takeoff.threshold.flight_noise_k_sd")) {
            // Only a refusal that names a span without numbers moves the level; any other
            // flight-noise refusal keeps the threshold.
            if (const auto span = span_without_a_number(*refusal)) level = core::Level::moved_by(*span);
        }
    }
    // The bound values are made in the result, not moved into it.
    return ResolvedTakeoff{takeoff, std::move(resolution).finish(), std::move(declined), level};
}

std::optional<KeptText> operator_for(std::string_view name) {
    // Computed once from the first TAKEOFF_ROWS rows, so may_be_read can turn a name away before
    // the row-by-row scan.
    static const std::uint64_t lengths =
        movement_onset::parameter_lengths(movement_onset::operator_table().first(takeoff_cpp::TAKEOFF_ROWS));
    if (!movement_onset::may_be_read(lengths, name)) return std::nullopt;
    for (const auto& row : movement_onset::operator_table().first(takeoff_cpp::TAKEOFF_ROWS)) {
        if (equal_names(row.parameter, name)) return row.operator_id;
    }
    return std::nullopt;
}

// Three rules read the weighing epoch, two read no landmark and get an empty span, and any other
// id gets nullopt, so callers can tell an unknown id from one that reads nothing.
std::optional<std::span<const std::string_view>> landmarks_read(std::string_view method_id) {
    if (equal_ids(method_id, "takeoff.threshold.absolute_force") ||
        equal_ids(method_id, "takeoff.threshold.flight_noise_k_sd") ||
        equal_ids(method_id, "takeoff.threshold.landing_shape")) {
        return takeoff_cpp::WEIGHING_EPOCH;
    }
    if (equal_ids(method_id, "takeoff.threshold.longest_run") ||
        equal_ids(method_id, "takeoff.threshold.descending_crossing")) {
        return std::span<const std::string_view>{};
    }
    return std::nullopt;
}

void record_search_floor_at_trial_start(const core::Trial& signal, Resolution& resolution) {
    // The search floor is the first sample, 0 s, recorded as an assumed value rather than a
    // measured one.
    const double seconds = 0.0 * (1.0 / signal.sample_rate_hz);
    resolution.record_measured("search_floor_seconds", four_decimals(seconds),
                               core::ParameterSource::assumed, seconds);
}

void record_search_floor_at_weighing_epoch_end(const core::Trial& signal,
                                               const core::WeighingEpoch& epoch,
                                               Resolution& resolution) {
    // Records the epoch's end in seconds, e.g. end 1000 at 500 Hz gives 2 s.
    const double seconds = static_cast<double>(epoch.end) * (1.0 / signal.sample_rate_hz);
    resolution.record_measured("weighing_epoch_end_seconds", four_decimals(seconds),
                               core::ParameterSource::measured, seconds);
}

// Rounds half away from zero and never goes below one sample, e.g. 30 ms at 1000 Hz gives 30,
// while 0.2 ms gives 0.2, which rounds to 0 and is raised to 1.
std::size_t run_samples(double persistence_ms, double rate) {
    return std::max<std::size_t>(core::count_half_away_from_zero(persistence_ms / 1000.0 * rate),
                                 1);
}

// Refuses only when gaps are possible and the clipped stretch from start to stop could hide a low
// run of the given length behind samples without a number; low means below the threshold, by
// magnitude when magnitude is set.
std::optional<RuleRefusal> low_run_unsettled(std::string_view method_id,
                                             std::span<const double> samples, std::size_t start,
                                             std::size_t stop, std::size_t length,
                                             bool magnitude, double threshold,
                                             core::NumberGaps gaps) {
    if (gaps == core::NumberGaps::none) return std::nullopt;
    // Clipping keeps an over-long stop inside the samples; an empty or inverted stretch then
    // returns no refusal.
    stop = std::min(stop, samples.size());
    const auto low = [&](double x) { return (magnitude ? std::fabs(x) : x) < threshold; };
    if (start >= stop || !core::stretch_hides_a_run(samples, start, stop, length, low)) {
        return std::nullopt;
    }
    return RuleRefusal{*samples_without_a_number(method_id, samples, start, stop)};
}

}  // namespace tavrolin::analysis::slots::takeoff
