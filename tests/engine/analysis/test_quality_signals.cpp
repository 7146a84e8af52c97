/*
 * Checks quality::signals, which inspects an AnalysisResponse's metrics, landmark indices and
 * bound methods and returns the quality signals it raises. The checks covered are whether the
 * impulse and flight-time jump heights agree, whether onset falls before takeoff, and whether
 * onset or takeoff sits exactly where its rule's search began. Small builders assemble minimal
 * responses with just the metrics and bound methods each check reads. Each test then asserts the
 * signal's label, status, value, threshold, unit, remedy text, remedy construct and the metrics it
 * qualifies. The last test checks that to_json and write_json carry every field, with a missing
 * value written as null.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/quality.hpp"
#include "analysis/response.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"

namespace tavrolin::analysis {
namespace {

// The contributing method ids go under rests_on. The floor tests rely on them: only metrics
// resting on the flagged detector appear in a signal's qualifies list.
Metric metric(std::string_view key, std::optional<double> value,
              std::vector<std::string> contributing = {}) {
    Metric made;
    made.key = key;
    made.value = value;
    made.rests_on.contributing_method_ids = std::move(contributing);
    return made;
}

// The numeric values carry operator parameters such as floor_seconds, offset_ms and
// weighing_epoch_end_seconds, which the search-floor checks read.
BoundMethod bound(std::string method_id, NumberMap numbers = {}) {
    BoundMethod made;
    made.method_id = std::move(method_id);
    made.numeric_values = std::move(numbers);
    return made;
}

// Two jump heights, nothing else.
AnalysisResponse heights(std::optional<double> impulse, std::optional<double> flight) {
    // A missing impulse height omits its metric entirely. The flight-time metric is always added,
    // but its value may be empty, which gives the incomparable case.
    AnalysisResponse response;
    if (impulse) response.metrics.push_back(metric("jump_height_from_takeoff_meters", impulse));
    response.metrics.push_back(metric("jump_height_from_flight_time_meters", flight));
    return response;
}

// The expected remedy when the impulse height exceeds the flight height. 0.30 m against 0.24 m is
// the 6 cm, and this remedy points at movement_onset. LOWER points at takeoff instead.
const char* const HIGHER =
    "These two heights are 6 cm apart, and the impulse route reads higher. It counts every newton "
    "from the start of the jump, so a start placed after the unweighting has begun inflates it. "
    "Compare the rules for the start of the jump and watch both numbers.";
const char* const LOWER =
    "These two heights are 10 cm apart, and the impulse route reads lower. It stops counting at "
    "takeoff, so a takeoff placed anywhere but the last foot leaving the plate cuts the count "
    "short. Compare the rules for takeoff and watch both numbers.";
const char* const NO_FLIGHT =
    "This trace carries no flight time, so there is no second route to check this height against. "
    "A recording that runs past the landing gives it one.";

TEST(QualitySignals, HeightAgreement) {
    struct Case {
        const char* name;
        std::optional<double> impulse;
        std::optional<double> flight;
        std::optional<QualityStatus> status;
        std::optional<double> percent;
        const char* remedy;
        const char* construct;
    };
    // The percent is the height difference over the flight-time height. A signal is raised only
    // above the 20 % threshold, so exactly 20 % raises none. A zero flight-time height raises
    // none, since there is nothing to divide by. A missing impulse height raises none either,
    // while a missing flight height gives incomparable with no value.
    const Case cases[] = {
        // d = 6 cm, p = 6 / 0.24 = 25 %.
        {"impulse higher by 25 %", 0.30, 0.24, QualityStatus::disagrees, 25.0, HIGHER,
         "movement_onset"},
        // 5 / 0.24 = 20.8 %: also past the threshold.
        {"impulse higher by 20.8 %", 0.29, 0.24, QualityStatus::disagrees, 5.0 / 0.24, nullptr,
         "movement_onset"},
        // 6.25 / 0.3125 = 20 % exactly: not past it.
        {"exactly 20 %", 0.375, 0.3125, std::nullopt, std::nullopt, nullptr, nullptr},
        // d = 10 cm, p = 10 / 0.40 = 25 %.
        {"impulse lower by 25 %", 0.30, 0.40, QualityStatus::disagrees, 25.0, LOWER, "takeoff"},
        {"no flight-time height", 0.30, std::nullopt, QualityStatus::incomparable, std::nullopt,
         NO_FLIGHT, "takeoff"},
        {"flight-time height of zero", 0.30, 0.0, std::nullopt, std::nullopt, nullptr, nullptr},
        {"no impulse height", std::nullopt, 0.24, std::nullopt, std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QualitySignal> found = quality::signals(heights(c.impulse, c.flight));
        if (!c.status) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        const QualitySignal& signal = found[0];
        EXPECT_EQ(signal.label,
                  "Jump height from the impulse against jump height from the flight time");
        EXPECT_EQ(signal.status, *c.status);
        EXPECT_EQ(signal.unit, "percent");
        EXPECT_EQ(signal.threshold, 20.0);
        EXPECT_EQ(signal.remedy_construct, c.construct);
        EXPECT_EQ(signal.qualifies,
                  (std::vector<std::string>{"jump_height_from_takeoff_meters",
                                            "jump_height_from_flight_time_meters"}));
        // A null remedy skips the text check. The 20.8 % case would quote a 5 cm gap and is not
        // pinned here.
        if (c.remedy != nullptr) {
            EXPECT_EQ(signal.remedy, c.remedy);
        }
        if (c.percent) {
            ASSERT_TRUE(signal.value.has_value());
            // A tolerance is needed because 5 / 0.24 has no exact double; 25 % cases pass through
            // the same path.
            EXPECT_NEAR(*signal.value, *c.percent, 1e-9);
        } else {
            EXPECT_FALSE(signal.value.has_value());
        }
    }
}

TEST(QualitySignals, OnsetNotBeforeTakeoff) {
    AnalysisResponse response;
    // The check compares sample indices, and equal indices already trigger it. The value is the
    // onset time and the threshold is the takeoff time, both taken from the metrics.
    response.onset_index = 1500;
    response.takeoff_index = 1500;  // equality counts
    response.metrics = {metric("onset_time_seconds", 1.5), metric("takeoff_time_seconds", 1.5)};
    std::vector<QualitySignal> found = quality::signals(response);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "The start of the jump, against the instant of takeoff");
    EXPECT_EQ(found[0].status, QualityStatus::onset_not_before_takeoff);
    EXPECT_EQ(found[0].value, 1.5);
    EXPECT_EQ(found[0].threshold, 1.5);
    EXPECT_EQ(found[0].unit, "seconds");
    EXPECT_EQ(found[0].remedy_construct, "takeoff");
    // The qualifies list names five quantities measured across the onset-to-takeoff interval, even
    // though none of them is in this response.
    EXPECT_EQ(found[0].qualifies,
              (std::vector<std::string>{"time_to_takeoff_seconds",
                                        "takeoff_velocity_meters_per_second",
                                        "net_impulse_newton_seconds",
                                        "jump_height_from_takeoff_meters",
                                        "reactive_strength_index_modified"}));
    // The arguments are onset seconds, then takeoff seconds, as the text quoting takeoff at 1.2000
    // s and the start at 1.7300 s shows. Both are formatted to four decimals.
    EXPECT_EQ(quality::onset_placed_at_or_after_takeoff(1.73, 1.2).remedy,
              "Takeoff is placed at 1.2000 s and the start of the jump at 1.7300 s, so the "
              "interval between them runs backwards and the five quantities measured across it "
              "have no value on this trial. A stretch where the plate carries almost no force "
              "before the jump begins, a step onto it or a recording started early, satisfies a "
              "takeoff rule before the trace has left quiet standing. Compare the other published "
              "rules for takeoff, or analyse the span of the recording holding the jump, and watch "
              "both instants move.");

    // With onset at 1499 < 1500 the interval runs forwards and no signal is raised.
    response.onset_index = 1499;
    EXPECT_TRUE(quality::signals(response).empty());
}

// 1000 Hz; onset found by a rule whose search began at `floor_seconds` or at
// the weighing window's end.
AnalysisResponse onset_response(std::size_t onset, std::vector<BoundMethod> operators) {
    // weighing_end_index 1000 is 1.0 s at 1000 Hz. Only the onset and time-to-takeoff metrics rest
    // on the onset rule; flight time rests on the takeoff rule, so it stays out of qualifies.
    AnalysisResponse response;
    response.onset_index = onset;
    response.weighing_end_index = 1000;
    response.metrics = {
        metric("onset_time_seconds", static_cast<double>(onset) / 1000.0,
               {"filter.none", "bwepoch.fixed_window", "onset.threshold.noise_relative"}),
        metric("time_to_takeoff_seconds", 0.4, {"onset.threshold.noise_relative"}),
        metric("flight_time_seconds", 0.3, {"takeoff.threshold.absolute_force"}),
    };
    response.bound_methods.push_back(bound("bwepoch.fixed_window"));
    response.bound_methods.push_back(bound("onset.threshold.noise_relative"));
    // The operators are appended after the onset rule, in the order the case lists them.
    for (BoundMethod& method : operators) response.bound_methods.push_back(std::move(method));
    return response;
}

TEST(QualitySignals, OnsetAtItsSearchFloor) {
    const BoundMethod floor_half_second = bound("onset.op.search_floor", {{"floor_seconds", 0.5}});
    const BoundMethod weighing_end = bound("onset.op.search_floor_at_weighing_epoch_end",
                                           {{"weighing_epoch_end_seconds", 1.0}});
    const BoundMethod offset = bound("onset.op.backward_offset_fixed", {{"offset_ms", 30.0}});
    const BoundMethod floor_zero = bound("onset.op.search_floor", {{"floor_seconds", 0.0}});
    const std::string floor_remedy =
        "This rule begins searching at the floor this analysis set, at 0.5000 s, and the trace "
        "was already outside its threshold there, so the onset it reports is the start of its own "
        "search rather than a departure it found in the recording. Time to takeoff, the impulse "
        "and everything drawn from them run from that instant. Compare the other published rules "
        "for the start of the jump, or lower the floor, and watch this time change.";
    const std::string window_remedy =
        "This rule begins searching where the weighing window ends, at 1.0000 s, and the trace "
        "was already outside its threshold there, so the onset it reports is the start of its own "
        "search rather than a departure it found in the recording. Time to takeoff, the impulse "
        "and everything drawn from them run from that instant. Compare the other published rules "
        "for the start of the jump, or move the weighing window, and watch this time change.";
    struct Case {
        const char* name;
        std::size_t onset;
        std::vector<BoundMethod> operators;
        std::optional<std::string> remedy;
        double start_seconds;
    };
    // A signal is raised only when onset equals the search start less any backward offset. With a
    // 0.5 s floor that is sample 500, or 470 with the 30 ms offset, so onset 500 with the offset
    // raises none. A floor of zero raises none even at onset 0. When both floor operators are
    // bound, the weighing window's 1.0 s wins, giving 970. The value is the search start in
    // seconds, and the threshold is 0.
    const std::vector<Case> cases = {
        // 0.5 s at 1000 Hz is sample 500.
        {"at the floor", 500, {floor_half_second}, floor_remedy, 0.5},
        {"after the floor", 501, {floor_half_second}, std::nullopt, 0},
        // 30 ms back from 500.
        {"at the floor less the offset", 470, {floor_half_second, offset}, floor_remedy, 0.5},
        {"at the floor with an offset", 500, {floor_half_second, offset}, std::nullopt, 0},
        {"at a floor of zero", 0, {floor_zero}, std::nullopt, 0},
        // The weighing window decides when both are bound.
        {"at the weighing window's end", 970, {floor_half_second, weighing_end, offset},
         window_remedy, 1.0},
        {"no search floor bound", 500, {offset}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QualitySignal> found =
            quality::signals(onset_response(c.onset, c.operators));
        if (!c.remedy) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].label, "Movement onset, against the instant this rule's search begins");
        EXPECT_EQ(found[0].status, QualityStatus::at_search_floor);
        EXPECT_EQ(found[0].value, c.start_seconds);
        EXPECT_EQ(found[0].threshold, 0.0);
        EXPECT_EQ(found[0].remedy_construct, "movement_onset");
        EXPECT_EQ(found[0].remedy, *c.remedy);
        // The metrics that rest on the onset detector.
        EXPECT_EQ(found[0].qualifies,
                  (std::vector<std::string>{"onset_time_seconds", "time_to_takeoff_seconds"}));
    }
}

TEST(QualitySignals, TakeoffAtItsSearchFloor) {
    AnalysisResponse response;
    // Takeoff sits exactly on the weighing window's end at 1000 with no offset bound, so it meets
    // the search start of the bound floor operator.
    response.takeoff_index = 1000;
    response.weighing_end_index = 1000;
    response.metrics = {metric("takeoff_time_seconds", 1.0, {"takeoff.threshold.absolute_force"}),
                        metric("flight_time_seconds", 0.3, {"takeoff.threshold.absolute_force"}),
                        metric("system_weight_newtons", 800.0, {"bwepoch.fixed_window"})};
    response.bound_methods = {bound("takeoff.threshold.absolute_force"),
                              bound("takeoff.op.search_floor_at_weighing_epoch_end",
                                    {{"weighing_epoch_end_seconds", 1.0}})};
    std::vector<QualitySignal> found = quality::signals(response);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "Takeoff, against the instant this rule's search begins");
    EXPECT_EQ(found[0].status, QualityStatus::at_search_floor);
    EXPECT_EQ(found[0].value, 1.0);
    EXPECT_EQ(found[0].remedy_construct, "takeoff");
    // System weight rests only on the weighing rule, so it is left out. The two metrics resting on
    // the takeoff rule are listed.
    EXPECT_EQ(found[0].qualifies,
              (std::vector<std::string>{"takeoff_time_seconds", "flight_time_seconds"}));
    EXPECT_EQ(found[0].remedy,
              "This rule begins searching for the flight phase where the weighing window ends, at "
              "1.0000 s, and the plate was already below its threshold there, so the takeoff it "
              "reports is the start of its own search rather than a flight phase it found in the "
              "recording. Flight time, the impulse and everything drawn from them run to that "
              "instant. Compare the other published rules for takeoff, or move the weighing "
              "window, and watch this time change.");

    // Without the operator there is nothing to compare with.
    response.bound_methods.pop_back();
    EXPECT_TRUE(quality::signals(response).empty());
}

TEST(QualitySignals, JsonCarriesEveryFieldAndNullForNoValue) {
    // A missing flight height gives the incomparable signal, whose value is empty. That is the
    // case that exercises null in the JSON.
    const std::vector<QualitySignal> found = quality::signals(heights(0.30, std::nullopt));
    ASSERT_EQ(found.size(), 1u);
    core::Json json;
    to_json(json, found[0]);
    // Keys come out in name order, the threshold is written as 20.0, and the empty value is
    // written as null.
    EXPECT_EQ(core::write_json(json),
              std::string("{\"label\":\"Jump height from the impulse against jump height from the "
                          "flight time\",\"qualifies\":[\"jump_height_from_takeoff_meters\","
                          "\"jump_height_from_flight_time_meters\"],\"remedy\":\"") +
                  NO_FLIGHT +
                  "\",\"remedy_construct\":\"takeoff\",\"status\":\"incomparable\","
                  "\"threshold\":20.0,\"unit\":\"percent\",\"value\":null}");
}

}  // namespace
}  // namespace tavrolin::analysis
