/*
 * Checks how an analysis response becomes its JSON document, and how a declined rule becomes the
 * refusal that document shows. `small_response` builds a response with one entry in each list and
 * a few deliberately awkward values (an infinite metric, an unset level, a quoted warning). The
 * first test passes it through `to_json` and `write_json` and compares the whole text. The second
 * test checks that `refusal_from_rule` fills in a missing method id and always sets the slot, and
 * that `refusals_of` gives the same result for a response.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/document.hpp"
#include "analysis/response.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"

namespace tavrolin::analysis {
namespace {

// One of everything a response holds, each in a form that shows how the
// document writes it.
AnalysisResponse small_response() {
    AnalysisResponse response;
    response.samples_carrying_no_number = 2;
    response.weighing_start_index = 0;
    response.weighing_end_index = 1000;
    response.onset_index = 1070;
    response.takeoff_index = 1600;
    // The fifth level is left empty, so the document writes `takeoff_threshold_newtons` as null.
    response.levels = Levels{800.0, 1.0, 795.0, 805.0, std::nullopt};

    BoundMethod onset;
    // The override is stored as an index, but the document writes only whether one is set:
    // `"manual_override":true`.
    onset.manual_override = 1070;
    onset.method_id = "onset.threshold.noise_relative";
    onset.bound_parameters = {{"k", "5"}};
    onset.unread_parameters = {"span"};
    // Only the preset's id and its superseded parameters appear in the output; the empty third
    // member adds no key.
    onset.preset = core::PresetAttribution{"travesk2014", {{"k", 4.0}}, {}};
    onset.parameter_sources = {{"k", core::ParameterSource::cited}};
    // These numeric values never appear in the expected text, so the document does not write them.
    onset.numeric_values = {{"k", 5.0}};
    onset.registry_backed = true;
    onset.method_source = core::ParameterSource::cited;
    response.bound_methods.push_back(onset);

    // The fields are given by position here; the document writes them under the names name, value,
    // unit, unit_symbol and source.
    response.bound_globals.push_back({"gravity_meters_per_second_squared", 9.80665,
                                      "meters_per_second_squared", "m/s2",
                                      core::ParameterSource::assumed});
    // An infinite value is written as null with `carried_no_number` true. The label "Flight time",
    // unit "seconds" and symbol "s" in the expected text are not given here.
    response.metrics.push_back(Metric::declared(
        "flight_time_seconds", std::numeric_limits<double>::infinity(),
        RestsOn{{"filter.none", "flight_time.takeoff_to_touchdown"}, {}}, std::nullopt));
    response.regions.push_back(PlacedRegion{"onset_to_braking_start", 1070, 1100, 1.07, 1.1,
                                            {"onset.threshold.noise_relative"}});
    // The embedded quotes have to come out escaped as `\"` inside the JSON string.
    response.warnings.push_back("a \"quoted\" warning");

    QualitySignal signal;
    signal.label = "Takeoff, against the instant this rule's search begins";
    signal.value = 1.0;
    signal.unit = "seconds";
    signal.threshold = 0.0;
    // The status enumerator is written by its name, `at_search_floor`.
    signal.status = QualityStatus::at_search_floor;
    signal.remedy = "Move the weighing window.";
    signal.remedy_construct = "takeoff";
    signal.qualifies = {"takeoff_time_seconds"};
    response.signals.push_back(signal);

    // A trial error, written with the code and message of its refusal and
    // the declined rule's slot.
    response.refusals.push_back(DeclinedRule{
        "takeoff.threshold.absolute_force",
        RuleRefusal{core::TrialError{core::TrialNoCrossing{"takeoff.threshold.absolute_force",
                                                           "threshold_n", 20.0, 1.4}}},
        "takeoff"});
    response.weighing_epoch_tied_window_count = 3;  // shown by the result object only
    return response;
}

TEST(ResponseDocument, WritesEveryFieldWithSortedKeys) {
    core::Json json;
    // `to_json` fills the JSON value, and `write_json` below turns it into compact text.
    to_json(json, small_response());
    // Keys are sorted at every level. `touchdown_index`, never set, is written as null. The
    // refusal's message prints the threshold as 20, while its value field keeps 20.0. Its detail
    // holds only the search bound, 1.4.
    const std::string expected =
        R"({"bound_globals":[{"name":"gravity_meters_per_second_squared","source":"assumed",)"
        R"("unit":"meters_per_second_squared","unit_symbol":"m/s2","value":9.80665}],)"
        R"("bound_methods":[{"bound_parameters":[["k","5"]],"manual_override":true,)"
        R"("method_id":"onset.threshold.noise_relative","method_source":"cited",)"
        R"("parameter_sources":{"k":"cited"},"preset":{"id":"travesk2014",)"
        R"("superseded_parameters":{"k":4.0}},"registry_backed":true,)"
        R"("unread_parameters":["span"]}],)"
        R"("levels":{"onset_band_lower_newtons":795.0,"onset_band_upper_newtons":805.0,)"
        R"("system_weight_newtons":800.0,"takeoff_threshold_newtons":null,)"
        R"("weighing_standard_deviation_newtons":1.0},)"
        R"("metrics":[{"carried_no_number":true,"computed_by":"flight_time.takeoff_to_touchdown",)"
        R"("contributing_method_ids":["filter.none","flight_time.takeoff_to_touchdown"],)"
        R"("key":"flight_time_seconds","label":"Flight time","note":null,"unit":"seconds",)"
        R"("unit_symbol":"s","value":null}],)"
        R"("onset_index":1070,)"
        R"("refusals":[{"available":[],"code":"no_crossing","detail":{"search_bound_seconds":1.4},)"
        R"("message":"takeoff.threshold.absolute_force(threshold_n = 20) found no crossing within )"
        R"(the search bound of 1.4 s","method_id":"takeoff.threshold.absolute_force",)"
        R"("named_value":null,)"
        R"("parameter":"threshold_n","slot":"takeoff","value":20.0}],)"
        R"("regions":[{"end_index":1100,"end_seconds":1.1,"phase":"onset_to_braking_start",)"
        R"("placed_by":["onset.threshold.noise_relative"],"start_index":1070,)"
        R"("start_seconds":1.07}],)"
        R"("samples_carrying_no_number":2,)"
        R"("signals":[{"label":"Takeoff, against the instant this rule's search begins",)"
        R"("qualifies":["takeoff_time_seconds"],"remedy":"Move the weighing window.",)"
        R"("remedy_construct":"takeoff","status":"at_search_floor","threshold":0.0,)"
        R"("unit":"seconds","value":1.0}],)"
        R"("takeoff_index":1600,"touchdown_index":null,)"
        R"("warnings":["a \"quoted\" warning"],)"
        R"("weighing_end_index":1000,"weighing_start_index":0})";
    // The comparison is of the exact text, so any change in key order, spacing or number format
    // fails it.
    EXPECT_EQ(core::write_json(json), expected);
}

TEST(ResponseDocument, RefusalFromRuleFillsTheMethodAndSetsTheSlot) {
    // An option reader's refusal names no method: the declined rule's id fills it.
    const core::Refusal unnamed = core::Refusal::build(
        core::RefusalCode::required_parameter_unstated, "", std::string("comparison"),
        std::nullopt, {}, {});
    // The refusal was built with an empty method id, so the declined rule's id takes its place.
    core::Refusal shown = refusal_from_rule(
        DeclinedRule{"takeoff.threshold.absolute_force", RuleRefusal{unnamed}, "takeoff"});
    EXPECT_EQ(shown.method_id, "takeoff.threshold.absolute_force");
    EXPECT_EQ(shown.slot, "takeoff");
    // The message names the filled-in id, so the text is composed with the rule's id rather than
    // the empty one.
    EXPECT_EQ(shown.message,
              "takeoff.threshold.absolute_force publishes no default for comparison, so it has to "
              "be stated");

    // A refusal that already names a sub-rule keeps it.
    const core::Refusal named = core::Refusal::name_not_accepted(
        "onset.op.direction", "direction", "above_only", {"below_only", "two_sided"});
    shown = refusal_from_rule(
        DeclinedRule{"onset.threshold.noise_relative", RuleRefusal{named}, "movement_onset"});
    // A refusal that already names a sub-rule keeps that name, even though the declined rule has a
    // different id.
    EXPECT_EQ(shown.method_id, "onset.op.direction");
    EXPECT_EQ(shown.slot, "movement_onset");

    AnalysisResponse response;
    response.refusals.push_back(
        DeclinedRule{"onset.threshold.noise_relative", RuleRefusal{named}, "movement_onset"});
    // `refusals_of` converts each declined rule in the response the same way, so its single entry
    // matches `shown`.
    ASSERT_EQ(refusals_of(response).size(), 1u);
    EXPECT_EQ(refusals_of(response)[0].message, shown.message);
}

}  // namespace
}  // namespace tavrolin::analysis
