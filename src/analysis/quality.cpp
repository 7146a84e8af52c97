/*
 * Flags doubtful numbers in an analysis response that has already been computed. Four independent
 * checks read the response's metrics, landmark indices and bound method values, and each returns
 * at most one QualitySignal; `signals` runs them in a fixed order and gathers what they return.
 * Small lookups find a metric by key, the finite bound number of the first method with a given id,
 * and the detector whose binding row serves a construct. The response holds no sample rate, so the
 * floor checks recover the sample interval by dividing a spine time by its index. Each signal is
 * written as one JSON object, and the JSON value is built from that written text.
 */
#include "analysis/quality.hpp"

#include <cmath>
#include <limits>

#include "analysis/binding.hpp"
#include "analysis/chain.hpp"
#include "analysis/response.hpp"
#include "analysis/vocabulary.hpp"
#include "core/json_value.hpp"
#include "core/number_text.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis {
namespace quality_cpp {
namespace {

// Indexed by the numeric value of QualityStatus, so the order here must follow the enum's values 0
// to 3; a new status without a name at its position would be read past the end of this array.
constexpr std::string_view STATUS_NAMES[] = {
    "disagrees",
    "incomparable",
    "at_search_floor",
    "onset_not_before_takeoff",
};

// Heights are compared relative to the flight-time height: 20 percent, not 20 cm.
constexpr double HEIGHT_AGREEMENT_PERCENT = 20.0;

// A linear search that returns the first match or null; the pointer points into `response.metrics`
// and stays valid only while that vector is left unchanged.
const Metric* metric_named(const AnalysisResponse& response, std::string_view key) {
    for (const Metric& metric : response.metrics) {
        if (equal_kept(metric.key, key)) return &metric;
    }
    return nullptr;
}

// Returns nothing both when no metric has the key and when the metric exists without a value;
// `height_agreement` calls `metric_named` itself because it must tell these two cases apart.
std::optional<double> metric_value(const AnalysisResponse& response, std::string_view key) {
    const Metric* metric = metric_named(response, key);
    return metric == nullptr ? std::nullopt : metric->value;
}

// The bound number `name` of the first bound method `method_id`, when finite.
std::optional<double> bound_value(const AnalysisResponse& response, std::string_view method_id,
                                  std::string_view name) {
    // Only the first method with this id is consulted: if it lacks the name or holds a non-finite
    // number, a later method with the same id is never read.
    for (const BoundMethod& method : response.bound_methods) {
        if (method.method_id != method_id) continue;
        const auto found = method.numeric_values.find(name);
        if (found == method.numeric_values.end() || !std::isfinite(found->second)) {
            return std::nullopt;
        }
        return found->second;
    }
    return std::nullopt;
}

// The first bound method whose binding row serves the construct; operators
// have no row and are never detectors.
const BoundMethod* detector_of(const AnalysisResponse& response, std::string_view construct) {
    // Searched in the order of `response.bound_methods`, so the first detector found wins.
    for (const BoundMethod& method : response.bound_methods) {
        const Binding* row = binding_for(method.method_id);
        if (row != nullptr && equal_kept(row->construct, construct)) return &method;
    }
    return nullptr;
}

std::optional<QualitySignal> onset_against_takeoff(const AnalysisResponse& response) {
    // Needs both indices, with onset at or after takeoff; for example onset 300 and takeoff 300
    // qualifies. Both times must also be present as metrics, because the signal quotes them in
    // seconds.
    if (!response.onset_index || !response.takeoff_index) return std::nullopt;
    if (*response.onset_index < *response.takeoff_index) return std::nullopt;
    const auto onset = metric_value(response, "onset_time_seconds");
    const auto takeoff = metric_value(response, "takeoff_time_seconds");
    if (!onset || !takeoff) return std::nullopt;
    return quality::onset_placed_at_or_after_takeoff(*onset, *takeoff);
}

bool taken_by_samples(const AnalysisResponse& response, const Metric& metric) {
    // A response with no missing samples has nothing for a refusal to blame, so the chain lookup
    // is skipped.
    if (response.samples_carrying_no_number + response.samples_matching_the_convention == 0) {
        return false;
    }
    const auto refusal = chain::refusal_accounting_for(response, metric);
    return refusal && refusal->detail.count("first_sample_carrying_no_number") != 0;
}

std::optional<QualitySignal> height_agreement(const AnalysisResponse& response) {
    const auto impulse = metric_value(response, "jump_height_from_takeoff_meters");
    if (!impulse) return std::nullopt;
    // Most trials agree, so the signal's texts are made only once it is reported.
    const auto made = [] {
        QualitySignal signal;
        signal.label = "Jump height from the impulse against jump height from the flight time";
        signal.unit = "percent";
        signal.threshold = HEIGHT_AGREEMENT_PERCENT;
        signal.qualifies = {"jump_height_from_takeoff_meters",
                            "jump_height_from_flight_time_meters"};
        return signal;
    };
    // Kept as a pointer rather than reduced to a value, so that a metric with no number can be
    // told apart from a metric that is absent.
    const Metric* flight_height = metric_named(response, "jump_height_from_flight_time_meters");
    const auto flight = flight_height == nullptr ? std::nullopt : flight_height->value;
    // A flight time that samples without a number took away is theirs to
    // explain, in its own refusal: the recording may well run past the landing.
    if (!flight && flight_height != nullptr && taken_by_samples(response, *flight_height)) {
        return std::nullopt;
    }
    if (!flight) {
        QualitySignal signal = made();
        signal.status = QualityStatus::incomparable;
        signal.remedy_construct = "takeoff";
        signal.remedy =
            "This trace carries no flight time, so there is no second route to check this "
            "height against. A recording that runs past the landing gives it one.";
        return signal;
    }
    const double hi = *impulse;
    const double hf = *flight;
    // A flight height of zero would make the percentage infinite, so no comparison is reported.
    if (std::fabs(hf) <= std::numeric_limits<double>::epsilon()) return std::nullopt;
    // Heights are in metres, so `d` is the gap in centimetres and `p` is that gap as a percent of
    // the flight height. For example, an impulse height of 0.40 and a flight height of 0.30 give d
    // = 10 and p of about 33.3, which is over 20, so the signal is reported as "10 cm apart".
    const double d = std::fabs(hi - hf) * 100.0;
    const double p = d / std::fabs(hf);
    if (p <= HEIGHT_AGREEMENT_PERCENT) return std::nullopt;
    QualitySignal signal = made();
    signal.value = p;
    signal.status = QualityStatus::disagrees;
    const std::string apart = core::fixed_number(d, 0);
    // The two heights cannot be equal here because p is above the threshold. The sign of the gap
    // decides which landmark's rule the remedy points at.
    if (hi > hf) {
        signal.remedy_construct = "movement_onset";
        signal.remedy = "These two heights are " + apart +
                        " cm apart, and the impulse route reads higher. It counts every newton "
                        "from the start of the jump, so a start placed after the unweighting has "
                        "begun inflates it. Compare the rules for the start of the jump and watch "
                        "both numbers.";
    } else {
        signal.remedy_construct = "takeoff";
        signal.remedy = "These two heights are " + apart +
                        " cm apart, and the impulse route reads lower. It stops counting at "
                        "takeoff, so a takeoff placed anywhere but the last foot leaving the plate "
                        "cuts the count short. Compare the rules for takeoff and watch both "
                        "numbers.";
    }
    return signal;
}

// Seconds back to a sample count through the interval the metrics imply.
std::size_t samples_in(double seconds, double interval) {
    // Rounding, rather than truncating, absorbs floating-point error: 0.5 s at 0.001 s per sample
    // may divide to slightly under or over 500 and still gives 500.
    return core::count_half_away_from_zero(seconds / interval);
}

std::optional<QualitySignal> onset_at_search_floor(const AnalysisResponse& response) {
    if (!response.onset_index) return std::nullopt;
    const std::size_t n = *response.onset_index;

    // The response keeps no sample rate; the spine times carry it.
    std::optional<double> dt;
    // The interval comes from onset time over onset index, for example 0.75 s at sample 750 gives
    // 0.001 s. When the onset index is 0 or its time is missing, takeoff is used the same way.
    if (const auto onset = metric_value(response, "onset_time_seconds"); n != 0 && onset) {
        dt = *onset / static_cast<double>(n);
    } else if (const auto takeoff = metric_value(response, "takeoff_time_seconds");
               response.takeoff_index && *response.takeoff_index != 0 && takeoff) {
        dt = *takeoff / static_cast<double>(*response.takeoff_index);
    }
    // Rejects an interval that is NaN, infinite, zero or negative, any of which would make every
    // sample count below meaningless.
    if (!dt || !std::isfinite(*dt) || !(*dt > 0.0)) return std::nullopt;

    std::size_t start = 0;
    double start_seconds = 0.0;
    bool at_weighing_window = false;
    // When both floors are bound, the weighing-window floor wins. Its sample is taken directly
    // from `weighing_end_index`, with no conversion from seconds.
    if (const auto w = bound_value(response, "onset.op.search_floor_at_weighing_epoch_end",
                                   "weighing_epoch_end_seconds")) {
        start = response.weighing_end_index;
        start_seconds = *w;
        at_weighing_window = true;
    } else if (const auto f = bound_value(response, "onset.op.search_floor", "floor_seconds")) {
        start = samples_in(*f, *dt);
        start_seconds = *f;
    } else {
        return std::nullopt;
    }
    // A floor at sample 0 is the start of the trace, so an onset there is never flagged.
    if (start == 0) return std::nullopt;

    std::size_t offset = 0;
    if (const auto m = bound_value(response, "onset.op.backward_offset_fixed", "offset_ms")) {
        // A fixed offset in milliseconds becomes samples, for example 30 ms at 0.001 s gives 30.
        offset = samples_in(*m / 1000.0, *dt);
    }
    // The onset must sit exactly the fixed offset before the floor. With the floor at sample 1000
    // and an offset of 30, only an onset index of 970 is flagged.
    if (n + offset != start) return std::nullopt;
    // Looked for last: an onset at the search floor is rare.
    const BoundMethod* detector = detector_of(response, "movement_onset");
    // Without a detector there is no method whose metrics the signal could qualify, so no signal
    // is made.
    if (detector == nullptr) return std::nullopt;

    QualitySignal signal;
    signal.label = "Movement onset, against the instant this rule's search begins";
    signal.value = start_seconds;
    signal.unit = "seconds";
    signal.threshold = 0.0;
    signal.status = QualityStatus::at_search_floor;
    signal.remedy_construct = "movement_onset";
    signal.qualifies = metrics_resting_on(response.metrics, detector->method_id);
    const std::string_view where =
        at_weighing_window ? "This rule begins searching where the weighing window ends"
                           : "This rule begins searching at the floor this analysis set";
    signal.remedy =
        std::string(where) + ", at " + core::fixed_number(start_seconds, 4) +
        " s, and the trace was already outside its threshold there, so the onset it reports is "
        "the start of its own search rather than a departure it found in the recording. Time to "
        "takeoff, the impulse and everything drawn from them run from that instant. Compare the "
        "other published rules for the start of the jump, or " +
        (at_weighing_window ? "move the weighing window" : "lower the floor") +
        ", and watch this time change.";
    return signal;
}

std::optional<QualitySignal> takeoff_at_search_floor(const AnalysisResponse& response) {
    if (!response.takeoff_index) return std::nullopt;
    // Takeoff almost always lies past the weighing window: that test costs
    // nothing, looking through the bound methods does.
    if (response.weighing_end_index == 0) return std::nullopt;
    // Unlike the onset check, there is no backward offset and no plain-floor operator: only an
    // exact match with the weighing window's end counts.
    if (*response.takeoff_index != response.weighing_end_index) return std::nullopt;
    const BoundMethod* detector = detector_of(response, "takeoff");
    if (detector == nullptr) return std::nullopt;
    const auto w = bound_value(response, "takeoff.op.search_floor_at_weighing_epoch_end",
                               "weighing_epoch_end_seconds");
    // The index can match while a different floor operator is bound, and then the signal does not
    // apply.
    if (!w) return std::nullopt;

    QualitySignal signal;
    signal.label = "Takeoff, against the instant this rule's search begins";
    signal.value = *w;
    signal.unit = "seconds";
    signal.threshold = 0.0;
    signal.status = QualityStatus::at_search_floor;
    signal.remedy_construct = "takeoff";
    signal.qualifies = metrics_resting_on(response.metrics, detector->method_id);
    signal.remedy =
        "This rule begins searching for the flight phase where the weighing window ends, at " +
        core::fixed_number(*w, 4) +
        " s, and the plate was already below its threshold there, so the takeoff it reports is "
        "the start of its own search rather than a flight phase it found in the recording. "
        "Flight time, the impulse and everything drawn from them run to that instant. Compare "
        "the other published rules for takeoff, or move the weighing window, and watch this time "
        "change.";
    return signal;
}

}  // namespace
}  // namespace quality_cpp

std::string_view status_name(QualityStatus status) {
    // Casts the enum to its underlying value and uses that value as the index into STATUS_NAMES.
    return quality_cpp::STATUS_NAMES[static_cast<std::size_t>(status)];
}

void write_json(core::JsonWriter& out, const QualitySignal& signal) {
    // Keys are written in alphabetical order. `value` goes through `optional_number` because an
    // incomparable signal carries no value.
    out.begin_object();
    out.key("label");
    out.string(signal.label);
    out.key("qualifies");
    out.strings(signal.qualifies);
    out.key("remedy");
    out.string(signal.remedy);
    out.key("remedy_construct");
    out.string(signal.remedy_construct);
    out.key("status");
    out.string(status_name(signal.status));
    out.key("threshold");
    out.number(signal.threshold);
    out.key("unit");
    out.string(signal.unit);
    out.key("value");
    out.optional_number(signal.value);
    out.end_object();
}

void to_json(core::Json& json, const QualitySignal& signal) {
    // Built from the written text, so the JSON value and the written object cannot disagree.
    json = core::written_as_json(signal);
}

namespace quality {

bool explains_an_absence(QualityStatus status) {
    return status == QualityStatus::onset_not_before_takeoff ||
           status == QualityStatus::incomparable;
}

QualitySignal onset_placed_at_or_after_takeoff(double onset_seconds, double takeoff_seconds) {
    // The onset time is the value and the takeoff time is the threshold, so the value is at or
    // above the threshold whenever this signal is made.
    QualitySignal signal;
    signal.label = "The start of the jump, against the instant of takeoff";
    signal.value = onset_seconds;
    signal.unit = "seconds";
    signal.threshold = takeoff_seconds;
    signal.status = QualityStatus::onset_not_before_takeoff;
    signal.remedy_construct = "takeoff";
    signal.remedy =
        "Takeoff is placed at " + core::fixed_number(takeoff_seconds, 4) +
        " s and the start of the jump at " + core::fixed_number(onset_seconds, 4) +
        " s, so the interval between them runs backwards and the five quantities measured across "
        "it have no value on this trial. A stretch where the plate carries almost no force before "
        "the jump begins, a step onto it or a recording started early, satisfies a takeoff rule "
        "before the trace has left quiet standing. Compare the other published rules for takeoff, "
        "or analyse the span of the recording holding the jump, and watch both instants move.";
    // These are the five quantities that the remedy text says run across the onset-to-takeoff
    // interval.
    signal.qualifies = {"time_to_takeoff_seconds", "takeoff_velocity_meters_per_second",
                        "net_impulse_newton_seconds", "jump_height_from_takeoff_meters",
                        "reactive_strength_index_modified"};
    return signal;
}

std::vector<QualitySignal> signals(const AnalysisResponse& response) {
    std::vector<QualitySignal> found;
    // The checks share no state, so this order affects only the order of the returned signals. A
    // single response can yield all four.
    for (auto check : {quality_cpp::onset_against_takeoff, quality_cpp::height_agreement, quality_cpp::onset_at_search_floor,
                       quality_cpp::takeoff_at_search_floor}) {
        if (auto signal = check(response)) found.push_back(std::move(*signal));
    }
    return found;
}

}  // namespace quality
}  // namespace tavrolin::analysis
