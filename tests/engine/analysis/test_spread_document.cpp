/*
 * Sweeps the onset slot over a synthetic jump with spread::run and turns the response into a
 * document with SpreadDocument::of and to_json. The tests then check the document's member names,
 * the exact serialised text up to the variants array, and the form of one variant that ran and one
 * that was declined. Two further tests cover a sweep whose weighing is refused, so that no
 * baseline exists, and a hand-built response whose integral values must still be written with a
 * fraction.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "analysis/spread.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"
#include "spine_fixtures.hpp"

namespace tavrolin::analysis {
namespace {

using testing::choice;

// The quiet-standing jump of the sweep tests: onset 1.07 s, takeoff 1.6 s.
core::Trial synthetic_jump() {
    // Runs of (sample count, force) laid end to end. Quiet standing then overwrites the first 1100
    // samples at 800 N, so onset comes after the standing stretch.
    core::Trial trial =
        testing::stretches({{1100, 0.0}, {200, 500.0}, {300, 1400.0}, {300, 0.0}, {500, 800.0}});
    testing::quiet(trial, 0, 1100, 800.0);
    return trial;
}

// The weighing id is a parameter so that one test can name an unknown weighing and have the
// baseline refused, while onset and takeoff stay fixed.
SpreadRequest onset_sweep(std::string weighing) {
    SpreadRequest request;
    request.request.weighing =
        choice(std::move(weighing), {}, {{"dispersion", "population"}, {"centre", "mean"}});
    request.request.onset = choice("onset.threshold.noise_relative", {},
                                   {{"direction", "below_only"}, {"selection", "first"}});
    request.request.takeoff =
        choice("takeoff.threshold.absolute_force", {}, {{"comparison", "signed"}});
    Axis axis;
    axis.slot = "onset";
    // One real rule and one unknown id give two combinations: the first succeeds and the second is
    // declined as method_not_implemented, hence succeeded 1 and failed 1 below.
    axis.rules = {"onset.threshold.noise_relative", "no.such.rule"};
    request.axes = {axis};
    request.quantity_key = "onset_time_seconds";
    return request;
}

core::Json document_of(const SpreadRequest& request, const core::RegistryStamp& stamp) {
    // The result is a variant; if it is not a SpreadResponse the EXPECT records a failure and
    // std::get then throws std::bad_variant_access, ending the test.
    auto result = spread::run(synthetic_jump(), request);
    EXPECT_TRUE(std::holds_alternative<SpreadResponse>(result));
    return to_json(SpreadDocument::of("0.1.2", stamp,
                                      std::get<SpreadResponse>(std::move(result))));
}

TEST(SpreadDocument, MembersAndTheirForms) {
    // The stamp's three fields feed registry_version, registry_declared_version and
    // registry_digest in that order; the empty first field is written as null.
    const core::Json document =
        document_of(onset_sweep("bwepoch.fixed_window"),
                    {std::nullopt, std::string("2026-07-25"),
                     std::string("content-0123456789abcdef")});
    std::vector<std::string> keys;
    // Keys are read in the document's own iteration order, so the expected list, which is
    // alphabetical, also fixes the order in which members are written.
    for (const auto& item : document.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "axes_varied", "baseline_value", "capped", "combinations_requested",
                        "combinations_run", "excluded_by_a_signal", "failed", "held_fixed",
                        "maximum", "median", "minimum", "over_rules_without_signals",
                        "quantity_key", "registry_declared_version", "registry_digest",
                        "registry_version", "released_landmarks", "spread_absolute",
                        "spread_percent_of_median", "succeeded", "tavrolin_version", "unit",
                        "unit_symbol", "variants"}));
    // Only the text up to the opening of variants is compared here. With a single succeeded value,
    // minimum, median and maximum all equal it and both spread members are null.
    const std::string head =
        R"({"axes_varied":[{"construct":"movement_onset","parameter":null,"rules_varied":2,)"
        R"("slot":"onset","values_varied":0}],"baseline_value":1.07,"capped":false,)"
        R"("combinations_requested":2,"combinations_run":2,"excluded_by_a_signal":0,"failed":1,)"
        R"("held_fixed":[{"construct":"system_weight","method_id":"bwepoch.fixed_window"},)"
        R"({"construct":"takeoff","method_id":"takeoff.threshold.absolute_force"}],)"
        R"("maximum":1.07,"median":1.07,"minimum":1.07,"over_rules_without_signals":)"
        R"({"counted":1,"maximum":1.07,"median":1.07,"minimum":1.07,"spread_absolute":null,)"
        R"("spread_percent_of_median":null},"quantity_key":"onset_time_seconds",)"
        R"("registry_declared_version":"2026-07-25","registry_digest":"content-0123456789abcdef",)"
        R"("registry_version":null,"released_landmarks":[],"spread_absolute":null,)"
        R"("spread_percent_of_median":null,"succeeded":1,"tavrolin_version":"0.1.2",)"
        R"("unit":"seconds","unit_symbol":"s","variants":[)";
    const std::string text = core::write_json(document);
    EXPECT_EQ(text.substr(0, head.size()), head);

    const core::Json& ran = document["variants"][0];
    // Settings are written as [slot, rule] pairs, one for each varied axis.
    EXPECT_EQ(core::write_json(ran["settings"]), R"([["onset","onset.threshold.noise_relative"]])");
    EXPECT_TRUE(ran["failure_reason"].is_null());
    // The ids of the variant that ran list the weighing, onset and takeoff rules in that order.
    EXPECT_EQ(core::write_json(ran["method_ids"]),
              R"(["bwepoch.fixed_window","onset.threshold.noise_relative",)"
              R"("takeoff.threshold.absolute_force"])");
    const core::Json& declined = document["variants"][1];
    EXPECT_EQ(declined["label"], "onset no.such.rule");
    EXPECT_TRUE(declined["value"].is_null());
    EXPECT_EQ(declined["failure_reason"]["code"], "method_not_implemented");
    EXPECT_EQ(declined["signals"], core::Json::array());
}

TEST(SpreadDocument, RefusedBaselineLeavesTheUnitEmpty) {
    // An empty stamp writes all three registry members as null. The unknown weighing makes every
    // combination fail, so the unit has no source and is left as empty strings.
    const core::Json document = document_of(onset_sweep("no.such.weighing"), {});
    EXPECT_TRUE(document["baseline_value"].is_null());
    EXPECT_EQ(document["unit"], "");
    EXPECT_EQ(document["unit_symbol"], "");
    EXPECT_EQ(document["succeeded"], 0);
    EXPECT_EQ(document["over_rules_without_signals"]["counted"], 0);
    EXPECT_TRUE(document["over_rules_without_signals"]["minimum"].is_null());
    EXPECT_TRUE(document["minimum"].is_null());
    for (const char* key : {"registry_version", "registry_declared_version", "registry_digest"}) {
        EXPECT_TRUE(document[key].is_null()) << key;
    }
    for (const core::Json& variant : document["variants"]) {
        EXPECT_EQ(variant["failure_reason"]["code"], "method_not_implemented");
    }
}

TEST(SpreadDocument, IntegralValueKeepsItsFraction) {
    // Built by hand without running a sweep, so only the document's formatting is under test.
    SpreadResponse response;
    response.baseline_value = 2.0;
    Variant variant;
    variant.label = "k 2";
    variant.settings = {{"k", "2"}};
    variant.value = 2.0;
    variant.method_ids = {"", "", ""};
    response.variants.push_back(variant);
    const core::Json document = to_json(SpreadDocument::of("0.1.2", {}, response));
    // A double that holds a whole number must still be written with its fraction, as 2.0 and not
    // 2.
    EXPECT_EQ(core::write_json(document["baseline_value"]), "2.0");
    EXPECT_EQ(core::write_json(document["variants"][0]),
              R"({"failure_reason":null,"label":"k 2","method_ids":["","",""],)"
              R"("settings":[["k","2"]],"signals":[],"value":2.0})");
}

}  // namespace
}  // namespace tavrolin::analysis
