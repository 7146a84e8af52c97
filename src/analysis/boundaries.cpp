/*
 * Builds the outcome of each derived place method from what its search found, and finds the
 * landmark samples that bound a phase. Every builder first clears earlier reports. It then either
 * reports a time with its landmark placed, reports the quantity without value, or declines through
 * `declined`. The crossing and subdivision builders send a crossing that did not cross to
 * `declined_at_a_fallback` and pass the others on to `placed_outcome` or `subdivision_outcome`.
 * `PHASE_ROWS` is indexed by the `Phase` value: `phase_interval` reads its two landmarks through
 * the context, and `placed_regions` reads them from a run's placed map.
 */
#include "analysis/boundaries.hpp"

#include <algorithm>

#include "analysis/vocabulary.hpp"

namespace tavrolin::analysis::boundaries {
namespace {

// One phase: the name it is reported under, and the landmarks that start and end it.
struct PhaseRow {
    std::string_view name;
    KeptText start;
    KeptText end;
};

// Row k serves the `Phase` whose value is k, so these rows must follow the enumerator order.
// `placed_regions` also walks them in this order.
constexpr PhaseRow PHASE_ROWS[] = {
    {"onset_to_braking_start", "movement_onset", "braking_phase_start"},
    {"braking_start_to_propulsion_start", "braking_phase_start", "propulsion_phase_start"},
    {"propulsion_start_to_propulsion_end", "propulsion_phase_start", "propulsion_phase_end"},
};

// The phase's underlying value indexes the table directly, so only the three declared enumerators
// are valid here.
const PhaseRow& row_of(Phase phase) { return PHASE_ROWS[static_cast<std::size_t>(phase)]; }

// A refusal leaves no reports behind: the outcome keeps only the bound values and the refusal.
void declined(SlotOutcome& outcome, BoundValues bound, core::Refusal refusal) {
    outcome.clear_reports();
    outcome.bound = std::move(bound);
    outcome.refusal = RuleRefusal{std::move(refusal)};
}

}  // namespace


void placed_outcome(SlotOutcome& outcome, const DerivedContext& context, KeptText key,
                    KeptText landmark, std::optional<std::size_t> sample,
                    BoundValues bound) {
    // Clearing the reports and resetting the refusal lets a reused outcome that declined before be
    // filled again without keeping stale values.
    outcome.clear_reports();
    // Only a found sample places the landmark. Without one, the key is still reported with no
    // value, so the quantity stays in the report.
    if (sample) {
        outcome.report(key, context.seconds(*sample));
        outcome.place(landmark, *sample);
    } else {
        outcome.report(key, std::nullopt);
    }
    outcome.bound = std::move(bound);
    outcome.refusal.reset();
}

void crossing_outcome(SlotOutcome& outcome, const DerivedContext& context,
                      std::string_view method_id, KeptText key, KeptText landmark,
                      const std::optional<core::VelocityCrossing>& crossing, BoundValues bound) {
    // A crossing that exists but did not cross is the search's fallback and declines. An absent
    // crossing is not a refusal: it reaches `placed_outcome` with no sample and reports without
    // value.
    if (crossing && !crossing->crossed) {
        declined_at_a_fallback(outcome, context, method_id, std::move(bound), *crossing);
        return;
    }
    placed_outcome(outcome, context, key, landmark,
                   crossing ? std::optional<std::size_t>(crossing->index) : std::nullopt,
                   std::move(bound));
}

void declined_at_a_fallback(SlotOutcome& outcome, const DerivedContext& context,
                            std::string_view method_id, BoundValues bound,
                            const core::VelocityCrossing& fallback) {
    // Exactly one candidate is counted, the fallback. The crossing's `minimum` is given as the
    // search anchor, and its `index` as the sample returned, both in seconds.
    declined(outcome, std::move(bound),
             core::Refusal::nothing_qualified(
                 method_id, 1,
                 {{"search_anchor_seconds", context.seconds(fallback.minimum)},
                  {"returned_seconds", context.seconds(fallback.index)}}));
}

void subdivision_outcome(SlotOutcome& outcome, const DerivedContext& context,
                         std::string_view method_id, KeptText key,
                         KeptText landmark, std::size_t interval_start,
                         std::size_t interval_end, std::optional<std::size_t> split,
                         BoundValues bound) {
    // An absent split reports without value. A present split must lie strictly between the ends:
    // with an interval of 100..200, a split of 150 places, and a split of 100 or 200 declines.
    if (!split || (interval_start < *split && *split < interval_end)) {
        placed_outcome(outcome, context, key, landmark, split, std::move(bound));
        return;
    }
    declined(outcome, std::move(bound),
             core::Refusal::subdivision_outside_its_interval(
                 method_id, context.seconds(*split), context.seconds(interval_start),
                 context.seconds(interval_end)));
}

void subdivision_crossing_outcome(SlotOutcome& outcome, const DerivedContext& context,
                                  std::string_view method_id, KeptText key,
                                  KeptText landmark, const Interval& interval,
                                  const std::optional<core::VelocityCrossing>& crossing,
                                  BoundValues bound) {
    if (crossing && !crossing->crossed) {
        declined_at_a_fallback(outcome, context, method_id, std::move(bound), *crossing);
        return;
    }
    // A real crossing still has to fall strictly inside the interval, which `subdivision_outcome`
    // checks.
    if (crossing) {
        subdivision_outcome(outcome, context, method_id, key, landmark, interval.start,
                            interval.end, crossing->index, std::move(bound));
        return;
    }
    // Every sample of the closed interval was a candidate; a reversed
    // interval offered none.
    const std::size_t candidates =
        interval.end + 1 < interval.start ? 0 : interval.end + 1 - interval.start;
    declined(outcome, std::move(bound),
             core::Refusal::nothing_qualified(
                 method_id, candidates,
                 {{"interval_start_seconds", context.seconds(interval.start)},
                  {"interval_end_seconds", context.seconds(interval.end)},
                  {"reference_newtons", interval.reference_newtons}}));
}

void model_outcome(SlotOutcome& outcome, const DerivedContext& context, std::string_view method_id,
                   std::span<const Quantity> outputs, const core::PhaseModelOutcome& model,
                   BoundValues bound) {
    // Landmarks pair with outputs by position, and output k gets landmark k as a time. If there
    // are three outputs and two landmarks, the third reports without value; extra landmarks are
    // dropped.
    if (const auto* placed = std::get_if<core::PhasePlaced>(&model)) {
        outcome.clear_reports();
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            std::optional<double> value;
            if (k < placed->landmarks.size()) value = context.seconds(placed->landmarks[k]);
            outcome.report(outputs[k].key, value);
        }
        outcome.bound = std::move(bound);
        outcome.refusal.reset();
    } else if (const auto* stopped = std::get_if<core::PhaseNothingQualified>(&model)) {
        declined(outcome, std::move(bound),
                 core::Refusal::nothing_qualified(
                     method_id, 1,
                     {{"boundary_position", static_cast<double>(stopped->boundary_position)},
                      {"search_anchor_seconds", context.seconds(stopped->search_anchor)},
                      {"returned_seconds", context.seconds(stopped->returned)}}));
    } else if (const auto* missing = std::get_if<core::PhaseNotFound>(&model)) {
        declined(outcome, std::move(bound),
                 core::Refusal::model_placed_nothing(method_id, missing->label));
    } else {
        // Any other alternative is refused with a fixed label in place of a missing landmark's
        // name.
        declined(outcome, std::move(bound),
                 core::Refusal::model_placed_nothing(
                     method_id, "interval to search between the landmarks it reads"));
    }
}

std::variant<std::pair<std::size_t, std::size_t>, std::vector<std::string_view>> phase_interval(
    const DerivedContext& context, Phase phase) {
    const PhaseRow& row = row_of(phase);
    // Both landmarks are looked up before any test, so each is read even when the other is
    // missing.
    const std::optional<std::size_t> start = context.sample(row.start);
    const std::optional<std::size_t> end = context.sample(row.end);
    // If both landmarks are present but the start is not before the end, the tests below fall
    // through and name only the end landmark.
    if (start && end && *start < *end) return std::pair{*start, *end};
    if (!start && !end) return std::vector<std::string_view>{row.start, row.end};
    if (!start) return std::vector<std::string_view>{row.start};
    return std::vector<std::string_view>{row.end};
}

std::vector<PlacedRegion> placed_regions(const core::Trial& signal, const PlacedMap& placed) {
    std::vector<PlacedRegion> regions;
    const auto sample_of = [&](std::string_view name) -> const PlacedSample* {
        const auto found = placed.find(name);
        return found == placed.end() || !found->second.sample ? nullptr : &found->second;
    };
    // The sample period in seconds: at 1000 Hz it is 0.001, so sample 250 starts at 0.25 s.
    const double interval = 1.0 / signal.sample_rate_hz;
    for (const PhaseRow& row : PHASE_ROWS) {
        const PlacedSample* start = sample_of(row.start);
        const PlacedSample* end = sample_of(row.end);
        // A phase is skipped silently when either landmark is missing, lacks a sample, or does not
        // start before it ends.
        if (start == nullptr || end == nullptr || !(*start->sample < *end->sample)) continue;
        PlacedRegion region{row.name,
                            *start->sample,
                            *end->sample,
                            interval * static_cast<double>(*start->sample),
                            interval * static_cast<double>(*end->sample),
                            start->placed_by};
        // The region's `placed_by` starts as the start landmark's and takes the end landmark's
        // through `append_once`.
        region.placed_by.append_once(end->placed_by);
        regions.push_back(std::move(region));
    }
    return regions;
}

std::vector<std::string_view> absent(const DerivedContext& context,
                                     std::span<const std::string_view> needed) {
    std::vector<std::string_view> missing;
    for (std::string_view name : needed) {
        bool is_missing = false;
        // Only these three names are tested, "landing" through the touchdown index. Any other name
        // in `needed` is never reported missing.
        if (equal_names(name, "takeoff")) {
            is_missing = !context.takeoff_index();
        } else if (equal_names(name, "landing")) {
            is_missing = !context.touchdown_index();
        } else if (equal_names(name, "movement_onset")) {
            is_missing = !context.onset_index();
        }
        if (is_missing) missing.push_back(name);
    }
    return missing;
}

}  // namespace tavrolin::analysis::boundaries
