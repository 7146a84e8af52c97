/*
 * Tests for spread::run, which reruns one analysis request over the combinations of alternatives
 * named by sweep axes and reports each combination as a variant with summary figures. The small
 * builders make axes of three kinds: rule ids for a slot, numbers for a setting, or names for a
 * setting. `swept` and `refused` run a request and expect a response or a refusal. The tests cover
 * the binding-table order of axes, the checks that refuse an axis before any run, the cap on
 * combinations, labels and held rules, number text, the summary figures, and a recorded jump that
 * may be absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/spread.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"
#include "spine_fixtures.hpp"
#include "recorded_jump.hpp"

namespace tavrolin::analysis {
namespace {

using testing::choice;
using testing::spine_request;
using testing::synthetic_jump;
using testing::recorded_jump;

// Builds an axis that compares rule ids for one slot; its parameter stays unset, so its label is
// the slot alone, as labels_of shows for "onset" and "takeoff".
Axis rules(std::string slot, std::vector<std::string> ids) {
    Axis axis;
    axis.slot = std::move(slot);
    axis.rules = std::move(ids);
    return axis;
}

// Builds an axis that compares numbers for a setting of the slot. With no parameter the axis
// writes nowhere and only multiplies the combinations, as HeldFixedListsTheUnvariedRules shows.
Axis numbers(std::string slot, std::optional<std::string> parameter, std::vector<double> xs) {
    Axis axis;
    axis.slot = std::move(slot);
    axis.parameter = std::move(parameter);
    axis.numbers = std::move(xs);
    return axis;
}

// Builds an axis that compares names for a setting; its label is "slot.parameter", which sorts
// "onset.direction" before "onset.k" in the order test.
Axis names(std::string slot, std::string parameter, std::vector<std::string> ns) {
    Axis axis;
    axis.slot = std::move(slot);
    axis.parameter = std::move(parameter);
    axis.names = std::move(ns);
    return axis;
}

// Gathers each axis label in order, so a whole sweep order can be compared as one vector of
// strings.
std::vector<std::string> labels_of(const std::vector<Axis>& axes) {
    std::vector<std::string> labels;
    for (const Axis& axis : axes) labels.push_back(axis.label());
    return labels;
}

// Runs the sweep and, on a refusal, records a non-fatal failure carrying the refusal message and
// returns an empty response, so the test goes on and its own checks report what is missing.
SpreadResponse swept(const core::Trial& trial, SpreadRequest request) {
    auto result = spread::run(trial, request);
    if (auto* refusal = std::get_if<core::Refusal>(&result)) {
        ADD_FAILURE() << refusal->message;
        return {};
    }
    return std::get<SpreadResponse>(std::move(result));
}

// Runs the request against the synthetic jump and returns its refusal; if the sweep ran instead,
// it records a failure and returns an empty refusal, whose fields then mismatch every expectation.
core::Refusal refused(SpreadRequest request) {
    auto result = spread::run(synthetic_jump(), request);
    if (auto* refusal = std::get_if<core::Refusal>(&result)) return *refusal;
    ADD_FAILURE() << "the sweep ran";
    return {};
}

// Wraps the spine fixture request with the given axes, the output key (onset time unless stated)
// and a cap of 512, which is above every combination count in these tests, so nothing is capped
// unless a test lowers the cap.
SpreadRequest sweep_of(std::vector<Axis> axes, std::string key = "onset_time_seconds") {
    return {spine_request(), std::move(axes), std::move(key), 512};
}

// Axes come out in binding-table order: the conditioning slot, then onset with its rule axis
// before its settings, then takeoff, with the global gravity axis last, whatever order they were
// passed in.
TEST(SpreadOrder, AxesFollowTheBindingTableAndAlternativesAreSorted) {
    const std::vector<Axis> ordered = spread::ordered_by_the_binding_table({
        numbers("global", "gravity_meters_per_second_squared", {9.9, 9.7}),
        rules("takeoff", {"takeoff.threshold.landing_shape", "no.such.rule",
                          "takeoff.threshold.absolute_force"}),
        numbers("onset", "k", {10, 2, 5}),
        names("onset", "direction", {"b", "a"}),
        rules("onset", {"onset.threshold.noise_relative"}),
        rules("conditioned_force_signal", {"x"}),
    });
    EXPECT_EQ(labels_of(ordered),
              (std::vector<std::string>{"conditioned_force_signal", "onset", "onset.direction",
                                        "onset.k", "takeoff",
                                        "global.gravity_meters_per_second_squared"}));
    // ordered[3] is onset.k: the numbers {10, 2, 5} sort ascending to {2, 5, 10}.
    EXPECT_EQ(ordered[3].numbers, (std::vector<double>{2, 5, 10}));
    EXPECT_EQ(ordered[2].names, (std::vector<std::string>{"a", "b"}));
    // Row 9, then row 13, then an id no row holds.
    EXPECT_EQ(ordered[4].rules,
              (std::vector<std::string>{"takeoff.threshold.absolute_force",
                                        "takeoff.threshold.landing_shape", "no.such.rule"}));
    // The gravity axis sorts last and its numbers ascend: {9.9, 9.7} becomes {9.7, 9.9}.
    EXPECT_EQ(ordered[5].numbers, (std::vector<double>{9.7, 9.9}));
}

// -0.0 and 0.0 compare equal under <, so this passes only if the sort tells them apart by sign and
// puts the negative one first.
TEST(SpreadOrder, NegativeZeroSortsBeforeZero) {
    const auto ordered = spread::ordered_by_the_binding_table({numbers("onset", "k", {0.0, -0.0})});
    EXPECT_TRUE(std::signbit(ordered[0].numbers[0]));
    EXPECT_FALSE(std::signbit(ordered[0].numbers[1]));
}

// Each case is refused before any run, and the refusal names the axis as "slot" or
// "slot.parameter" with an empty method id, since no method is at fault.
TEST(SpreadChecks, RefusalsNameTheAxisInSweepOrder) {
    Axis three_kinds = rules("onset", {"onset.threshold.noise_relative"});
    three_kinds.parameter = "k";
    three_kinds.numbers = {1};
    three_kinds.names = {"a"};
    struct Case {
        std::vector<Axis> axes;
        core::RefusalCode code;
        std::string parameter;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{three_kinds}, core::RefusalCode::value_not_accepted, "onset.k",
         "'onset.k' was passed as a sweep axis comparing rules and numbers and names at once, "
         "and one axis compares one of them"},
        // The empty axis sorts first, but kinds are checked on every axis before alternatives.
        {{numbers("takeoff", "k", {1}), Axis{"onset", "k", {}, {}, {}}},
         core::RefusalCode::required_parameter_unstated, "onset.k",
         "'onset.k' was passed as a sweep axis and names no alternative to compare along it"},
        {{Axis{"onset", "a", {}, {}, {}}, Axis{"takeoff", "k", {"r"}, {1}, {}}},
         core::RefusalCode::value_not_accepted, "takeoff.k",
         "'takeoff.k' was passed as a sweep axis comparing rules and numbers at once, and one "
         "axis compares one of them"},
        {{rules("movement_onset", {"onset.threshold.absolute_force"})},
         core::RefusalCode::unknown_parameter, "movement_onset",
         "'movement_onset' was passed as a sweep axis, and the 4 axes this sweep can vary are "
         "weighing, onset, takeoff, global.gravity_meters_per_second_squared"},
        {{numbers("global", "body_mass_kilograms", {70})}, core::RefusalCode::unknown_parameter,
         "global.body_mass_kilograms",
         "'global.body_mass_kilograms' was passed as a sweep axis, and the 4 axes this sweep can "
         "vary are weighing, onset, takeoff, global.gravity_meters_per_second_squared"},
        {{names("global", "gravity_meters_per_second_squared", {"a"})},
         core::RefusalCode::unknown_parameter, "global.gravity_meters_per_second_squared",
         "'global.gravity_meters_per_second_squared' was passed as a sweep axis, and the 4 axes "
         "this sweep can vary are weighing, onset, takeoff, "
         "global.gravity_meters_per_second_squared"},
    };
    // Every case runs against the synthetic jump through `refused`, and the message is streamed
    // with the code check so a failing case can be identified.
    for (const Case& c : cases) {
        const core::Refusal refusal = refused(sweep_of(c.axes));
        EXPECT_EQ(refusal.code, c.code) << c.message;
        EXPECT_EQ(refusal.parameter, c.parameter);
        EXPECT_EQ(refusal.method_id, "");
        EXPECT_EQ(refusal.message, c.message);
    }
}

// Binding net_impulse and conditioned_force_signal, even with an empty rule id, adds them to the
// offered axes (4 becomes 6), while the unbound jump_height.takeoff_frame stays unoffered and is
// refused.
TEST(SpreadChecks, UnboundDerivedConstructOffersTheBoundOnes) {
    SpreadRequest request = sweep_of({rules("jump_height.takeoff_frame", {"x"})});
    request.request.derived["net_impulse"] = choice("");
    request.request.conditioning["conditioned_force_signal"] = choice("");
    const core::Refusal refusal = refused(request);
    EXPECT_EQ(refusal.message,
              "'jump_height.takeoff_frame' was passed as a sweep axis, and the 6 axes this sweep "
              "can vary are weighing, onset, takeoff, net_impulse, conditioned_force_signal, "
              "global.gravity_meters_per_second_squared");
    // The offered count is stored in the refusal detail as a double and matches the number of
    // entries in `available`.
    EXPECT_EQ(refusal.detail.at("axes_offered"), 6.0);
    EXPECT_EQ(refusal.available.size(), 6u);
}

TEST(SpreadChecks, ASettingTheCapKeptFromItsReaderIsStillSwept) {
    // `pct` is read by the relative rule only; the noise-relative rule comes
    // first, so a cap of one runs no combination that reads it.
    const std::vector<Axis> axes = {
        rules("onset", {"onset.threshold.noise_relative",
                        "onset.threshold.relative_to_system_weight"}),
        numbers("onset", "pct", {1, 2})};
    struct Case {
        std::uint64_t cap;
        std::size_t run;
    };
    // The rule axis varies fastest: (noise, 1), (relative, 1), (noise, 2), (relative, 2). Cap 1
    // runs only the first, cap 2 reaches the relative rule with pct 1, and cap 512 runs all 2 x 2
    // = 4, while the requested count stays 4 in every case.
    for (const Case& c : std::vector<Case>{{1, 1}, {2, 2}, {512, 4}}) {
        SpreadRequest request = sweep_of(axes);
        request.maximum_combinations = c.cap;
        const SpreadResponse response = swept(synthetic_jump(), request);
        EXPECT_EQ(response.combinations_requested, 4u) << "cap " << c.cap;
        EXPECT_EQ(response.combinations_run, c.run) << "cap " << c.cap;
        ASSERT_EQ(response.variants.size(), c.run) << "cap " << c.cap;
        EXPECT_EQ(response.variants[0].label, "onset onset.threshold.noise_relative, pct 1");
    }
    // Swept whole, a setting no combination reads is still no axis of the request.
    const core::Refusal refusal = refused(sweep_of({numbers("onset", "pct", {1, 2})}));
    // With no rule axis only the baseline onset rule runs, it does not read pct, and the axis is
    // refused as an unknown parameter.
    EXPECT_EQ(refusal.code, core::RefusalCode::unknown_parameter);
    EXPECT_EQ(refusal.parameter, "onset.pct");
}

// A cap does not turn a setting no rule reads into a sweep of copies of the
// baseline: the setting is refused whether the cap cut combinations or not,
// and whether or not another axis varies the rule it is written to.
TEST(SpreadChecks, ACapDoesNotSweepASettingNoRuleReads) {
    // The same unread setting kk is swept alone and beside an onset rule axis whose two rules both
    // leave it unread.
    const std::vector<std::vector<Axis>> sweeps = {
        {numbers("onset", "kk", {1, 2, 3})},
        {rules("onset", {"onset.threshold.noise_relative",
                         "onset.threshold.relative_to_system_weight"}),
         numbers("onset", "kk", {1, 2})},
    };
    for (const std::vector<Axis>& axes : sweeps) {
        // Caps of 1, 2 and 512 cover a cut that runs one combination, a partial cut, and no cut at
        // all; the refusal must not change with any of them.
        for (const std::uint64_t cap : {1u, 2u, 512u}) {
            SCOPED_TRACE(std::to_string(axes.size()) + " axes, cap " + std::to_string(cap));
            SpreadRequest request = sweep_of(axes);
            request.maximum_combinations = cap;
            const core::Refusal refusal = refused(request);
            EXPECT_EQ(refusal.code, core::RefusalCode::unknown_parameter);
            EXPECT_EQ(refusal.parameter, "onset.kk");
            // The axis exists: the refusal names the rules that left it unread.
            if (axes.size() == 2) {
                EXPECT_EQ(refusal.message,
                          "'onset.kk' was passed as a sweep axis, and none of the 2 rules this "
                          "sweep runs for onset reads it: onset.threshold.noise_relative, "
                          "onset.threshold.relative_to_system_weight");
            }
        }
    }
}

// Assembles the compiled-in sources into a registry; std::get throws if assembly yields anything
// other than Assembled, which would end the test with an error.
registry::Registry compiled_registry() {
    auto assembled = registry::assemble(registry::compiled_in_sources());
    return std::get<registry::Assembled>(std::move(assembled)).registry;
}

// A rule that declines has not read the setting: with the registry the rules
// come from, a setting neither rule of the slot declares is refused before
// any run, though the absolute-force onset declines at 5000 N on this jump,
// whatever the cap. A setting one of them reads is swept.
TEST(SpreadChecks, ASettingNoRuleDeclaresIsRefusedBeforeAnyRun) {
    // The ids are passed to each request by address, so `method_ids` must outlive every request
    // built by `sweep` below; it lives for the whole test.
    const registry::Registry registry = compiled_registry();
    std::vector<std::string> method_ids;
    for (const auto& [id, method] : registry.methods) method_ids.push_back(id);
    const auto sweep = [&](Axis setting, std::uint64_t cap) {
        SpreadRequest request = sweep_of(
            {rules("onset", {"onset.threshold.noise_relative", "onset.threshold.absolute_force"}),
             std::move(setting)});
        // A 5000 N onset threshold makes the absolute-force rule decline on this jump, so the
        // refusal of kk cannot depend on that rule having run.
        request.request.onset.parameters["threshold_n"] = 5000.0;
        request.maximum_combinations = cap;
        request.registry_method_ids = &method_ids;
        return request;
    };
    for (const std::uint64_t cap : {1u, 2u, 512u}) {
        SCOPED_TRACE(cap);
        const core::Refusal refusal = refused(sweep(numbers("onset", "kk", {1, 2, 3}), cap));
        EXPECT_EQ(refusal.code, core::RefusalCode::unknown_parameter);
        EXPECT_EQ(refusal.parameter, "onset.kk");
        const SpreadResponse response =
            swept(synthetic_jump(), sweep(numbers("onset", "k", {2, 5}), cap));
        // k has a reader, so the four combinations (2 rules x 2 values) run up to the cap: 1, 2
        // and then all 4.
        EXPECT_EQ(response.combinations_run, std::min<std::uint64_t>(cap, 4));
    }
}

// With no axes there is exactly one combination, labelled "baseline" with no settings; one value
// gives a median but no spread.
TEST(SpreadRun, NoAxesRunsTheUnsweptRequestOnce) {
    const SpreadResponse response = swept(synthetic_jump(), sweep_of({}));
    EXPECT_EQ(response.combinations_requested, 1u);
    EXPECT_EQ(response.combinations_run, 1u);
    EXPECT_FALSE(response.capped);
    ASSERT_EQ(response.variants.size(), 1u);
    EXPECT_EQ(response.variants[0].label, "baseline");
    EXPECT_TRUE(response.variants[0].settings.empty());
    EXPECT_EQ(response.variants[0].value, 1.07);
    EXPECT_EQ(response.baseline_value, 1.07);
    EXPECT_EQ(response.unit, "seconds");
    EXPECT_EQ(response.unit_symbol, "s");
    EXPECT_EQ(response.figures.median, 1.07);
    EXPECT_EQ(response.figures.spread_absolute, std::nullopt);
}

// Three takeoff rules times two onset rules is six combinations. Onset sorts before takeoff and
// varies fastest, so variant k uses onset k % 2 and takeoff k / 2; a cap of 4 stops after takeoff
// index 1.
TEST(SpreadRun, FirstAxisVariesFastestAndTheCapStopsShort) {
    const std::vector<std::string> onsets = {"onset.threshold.noise_relative",
                                             "onset.threshold.absolute_force"};
    const std::vector<std::string> takeoffs = {"takeoff.threshold.absolute_force",
                                               "takeoff.threshold.longest_run",
                                               "takeoff.threshold.descending_crossing"};
    SpreadRequest request = sweep_of({rules("takeoff", takeoffs), rules("onset", onsets)});
    request.maximum_combinations = 4;
    const SpreadResponse response = swept(synthetic_jump(), request);
    EXPECT_EQ(response.combinations_requested, 6u);
    EXPECT_EQ(response.combinations_run, 4u);
    EXPECT_TRUE(response.capped);
    ASSERT_EQ(response.variants.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(response.variants[k].method_ids[1], onsets[k % 2]);
        EXPECT_EQ(response.variants[k].method_ids[2], takeoffs[k / 2]);
        EXPECT_EQ(response.variants[k].label,
                  "onset " + onsets[k % 2] + ", takeoff " + takeoffs[k / 2]);
    }
    // Index 0 of method_ids is the weighing rule, which no axis varies here; indexes 1 and 2 are
    // onset and takeoff.
    EXPECT_EQ(response.variants[0].method_ids[0], "bwepoch.fixed_window");
    // Every combination that ran is counted once, either as a success or as a failure.
    EXPECT_EQ(response.succeeded + response.failed, 4u);
    // Both spine steps were varied: only the weighing rule is held.
    ASSERT_EQ(response.held_fixed.size(), 1u);
    EXPECT_EQ(response.held_fixed[0].construct, "system_weight");
    ASSERT_EQ(response.axes_varied.size(), 2u);
    // Varied axes are reported by construct, so the "onset" slot appears as movement_onset, with
    // the count of its two rules.
    EXPECT_EQ(response.axes_varied[0].construct, "movement_onset");
    EXPECT_EQ(response.axes_varied[0].rules_varied, 2u);
    EXPECT_EQ(response.axes_varied[1].construct, "takeoff");
}

// A cap of zero still runs one combination; it is reported as capped only when more than one
// combination was requested.
TEST(SpreadRun, CapOfZeroRunsOne) {
    SpreadRequest request = sweep_of({numbers("onset", "k", {2, 5})});
    request.maximum_combinations = 0;
    SpreadResponse response = swept(synthetic_jump(), request);
    EXPECT_EQ(response.combinations_run, 1u);
    EXPECT_TRUE(response.capped);
    request.axes = {numbers("onset", "k", {2})};
    response = swept(synthetic_jump(), request);
    EXPECT_EQ(response.combinations_run, 1u);
    EXPECT_FALSE(response.capped);
}

// The rule axis is ordered before its setting and k sorts to 2, 5, so the variant labels read
// "onset <rule>, k 2" and then "k 5". Each setting is recorded as a pair of name and formatted
// value.
TEST(SpreadRun, SettingsWriteIntoTheChoiceAndLabelTheVariant) {
    SpreadRequest request = sweep_of({numbers("onset", "k", {5, 2}),
                                      rules("onset", {"onset.threshold.noise_relative"})});
    const SpreadResponse response = swept(synthetic_jump(), request);
    ASSERT_EQ(response.variants.size(), 2u);
    EXPECT_EQ(response.variants[0].label, "onset onset.threshold.noise_relative, k 2");
    EXPECT_EQ(response.variants[1].label, "onset onset.threshold.noise_relative, k 5");
    EXPECT_EQ(response.variants[1].settings,
              (std::vector<std::pair<std::string, std::string>>{
                  {"onset", "onset.threshold.noise_relative"}, {"k", "5"}}));
    // The band edge 800 - k x 1 N is left at 1100 for both; 30 ms before it.
    EXPECT_EQ(response.variants[0].value, 1.07);
    EXPECT_EQ(response.variants[1].value, 1.07);
    // Both values are 1.07, so the spread is 0, and the percent is 0 because the median 1.07 is
    // above the epsilon that summarise checks.
    EXPECT_EQ(response.figures.spread_absolute, 0.0);
    EXPECT_EQ(response.figures.spread_percent_of_median, 0.0);
}

// The gravity axis is labelled by its parameter alone, without the "global." prefix, and its value
// feeds the flight-time jump-height formula.
TEST(SpreadRun, GravityAxisIsStatedAndMovesTheJumpHeight) {
    SpreadRequest request = sweep_of(
        {numbers("global", "gravity_meters_per_second_squared", {9.9, 9.7})},
        "jump_height_from_flight_time_meters");
    const SpreadResponse response = swept(synthetic_jump(), request);
    ASSERT_EQ(response.variants.size(), 2u);
    EXPECT_EQ(response.variants[0].label, "gravity_meters_per_second_squared 9.7");
    ASSERT_TRUE(response.variants[0].value && response.variants[1].value);
    // h = g t^2 / 8 with t = 0.3 s: proportional to gravity.
    EXPECT_NEAR(*response.variants[0].value, 9.7 * 0.09 / 8, 1e-12);
    EXPECT_NEAR(*response.variants[1].value, 9.9 * 0.09 / 8, 1e-12);
    // The baseline uses the standard 9.80665 m/s^2, which lies between the two swept values.
    EXPECT_NEAR(*response.baseline_value, 9.80665 * 0.09 / 8, 1e-12);
    EXPECT_EQ(response.figures.minimum, response.variants[0].value);
    // With two values, summarise takes the one at index 2 / 2 = 1 as the median, so the median is
    // the larger value, from gravity 9.9.
    EXPECT_EQ(response.figures.median, response.variants[1].value);
}

// A rule axis on onset releases the hand-placed onset index, so variants use the rule's own onset;
// the weighing start stays placed even though weighing is also swept.
TEST(SpreadRun, RuleAxisReleasesHandPlacedLandmarksButNotTheWeighingStart) {
    SpreadRequest request = sweep_of({rules("onset", {"onset.threshold.noise_relative"}),
                                      rules("weighing", {"bwepoch.fixed_window"})});
    request.request.onset.manual_index = 1200;
    request.request.weighing.manual_index = 0;
    const SpreadResponse baseline_only = swept(synthetic_jump(), sweep_of({}));
    const SpreadResponse response = swept(synthetic_jump(), request);
    EXPECT_EQ(response.released_landmarks, (std::vector<std::string>{"onset"}));
    // The baseline keeps the hand-placed onset at index 1200, which this fixture reports as 1.2 s.
    EXPECT_EQ(response.baseline_value, 1.2);  // the hand-placed index
    EXPECT_EQ(response.variants[0].value, baseline_only.variants[0].value);
}

// An unknown rule id becomes a failed variant with code method_not_implemented and no signals; it
// does not refuse the whole sweep.
TEST(SpreadRun, RefusedCombinationStaysAsAVariant) {
    SpreadRequest request =
        sweep_of({rules("onset", {"onset.threshold.noise_relative", "no.such.rule"})});
    const SpreadResponse response = swept(synthetic_jump(), request);
    ASSERT_EQ(response.variants.size(), 2u);
    EXPECT_EQ(response.succeeded, 1u);
    EXPECT_EQ(response.failed, 1u);
    ASSERT_TRUE(response.variants[1].failure_reason);
    EXPECT_EQ(response.variants[1].failure_reason->code, core::RefusalCode::method_not_implemented);
    EXPECT_TRUE(response.variants[1].signals.empty());
    // The figures cover only the one success, so minimum and maximum are both 1.07 and there is no
    // spread.
    EXPECT_EQ(response.figures.minimum, 1.07);
    EXPECT_EQ(response.figures.maximum, 1.07);
    EXPECT_EQ(response.figures.spread_absolute, std::nullopt);
}

TEST(SpreadRun, DisagreeingVariantsStayOutOfTheHeadline) {
    // A 0.5 s flight after the same propulsion: the flight-time height
    // (9.80665 x 0.25 / 8 = 0.306 m) is almost three times the takeoff-frame
    // height (net impulse 120 N s gives 1.471 m/s, 0.110 m), so the two routes
    // disagree by far more than 20 percent.
    core::Trial trial =
        testing::stretches({{1100, 0.0}, {200, 500.0}, {300, 1400.0}, {500, 0.0}, {500, 800.0}});
    // testing::quiet is applied to samples 0 to 1100 at 800 N, the span before the propulsion
    // stretches.
    testing::quiet(trial, 0, 1100, 800.0);
    const SpreadResponse response = swept(
        trial, sweep_of({numbers("onset", "k", {2, 5})}, "jump_height_from_takeoff_meters"));
    // Both k values give the same takeoff-frame height near 0.110 m, and each variant carries a
    // disagrees signal.
    EXPECT_EQ(response.succeeded, 2u);
    ASSERT_TRUE(response.figures.minimum);
    EXPECT_NEAR(*response.figures.minimum, 0.1103, 1e-3);
    for (const Variant& variant : response.variants) {
        EXPECT_TRUE(std::any_of(variant.signals.begin(), variant.signals.end(),
                                [](const QualitySignal& s) {
                                    return s.status == QualityStatus::disagrees;
                                }));
    }
    // The figures still cover both successes, but the summary over variants without signals counts
    // none, and both appear in excluded_by_a_signal.
    EXPECT_EQ(response.over_rules_without_signals.counted, 0u);
    EXPECT_EQ(response.over_rules_without_signals.figures.minimum, std::nullopt);
    EXPECT_EQ(response.excluded_by_a_signal, 2u);
}

TEST(SpreadRun, HeldFixedListsTheUnvariedRules) {
    SpreadRequest request = sweep_of({numbers("onset", std::nullopt, {1, 2, 3})},
                                     "jump_height_from_takeoff_meters");
    request.request.derived["jump_height.takeoff_frame"] = choice("");
    SpreadResponse response = swept(synthetic_jump(), request);
    // A setting axis without a parameter only multiplies the combinations.
    EXPECT_EQ(response.combinations_run, 3u);
    EXPECT_EQ(response.variants[2].label, "baseline");
    std::vector<std::string> held;
    for (const HeldRule& rule : response.held_fixed) {
        held.push_back(rule.construct + " " + rule.method_id);
    }
    // The derived choice that names no rule is skipped.
    EXPECT_EQ(held, (std::vector<std::string>{"system_weight bwepoch.fixed_window",
                                              "movement_onset onset.threshold.noise_relative",
                                              "takeoff takeoff.threshold.absolute_force"}));

    // A bound jump-height rule is held once, though the baseline's value also
    // names it as the rule that computed it.
    request.request.derived["jump_height.takeoff_frame"] =
        choice("jumpheight.takeoff.impulse_momentum");
    // Once onset is swept by a rule axis it drops out of the held list, and the named jump-height
    // rule joins it.
    request.axes = {rules("onset", {"onset.threshold.noise_relative"})};
    response = swept(synthetic_jump(), request);
    held.clear();
    for (const HeldRule& rule : response.held_fixed) {
        held.push_back(rule.construct + " " + rule.method_id);
    }
    EXPECT_EQ(held,
              (std::vector<std::string>{"system_weight bwepoch.fixed_window",
                                        "takeoff takeoff.threshold.absolute_force",
                                        "jump_height.takeoff_frame "
                                        "jumpheight.takeoff.impulse_momentum"}));
}

// Values as small as 1e-10 print as zero, keeping a negative sign, while 2e-9 prints in full.
// 3.0000000001 prints as "3", but 2.9999999999 keeps its digits, and 1e23 prints every integer
// digit of the nearest double rather than an exponent.
TEST(SpreadText, SettingNumbers) {
    const std::vector<std::pair<double, std::string>> cases = {
        {2.0, "2"},          {0.5, "0.5"},     {1e-10, "0"},   {2e-9, "0.000000002"},
        {-1e-10, "-0"},      {-3.0, "-3"},     {3.0000000001, "3"},
        {2.9999999999, "2.9999999999"},       {1e23, "99999999999999991611392"},
        {0.1, "0.1"}, {-2.5, "-2.5"}, {-0.0, "-0"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(core::format_number(x), text) << x;
}

// The spread is the maximum minus the minimum, and the percent is that spread times 100 over the
// absolute median. Fewer than two values give no spread, and an empty list gives no figures at
// all.
TEST(SpreadSummary, Figures) {
    struct Case {
        std::vector<double> values;
        std::optional<double> minimum, maximum, median, spread, percent;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {{4.0}, 4.0, 4.0, 4.0, std::nullopt, std::nullopt},
        // Sorted 1 2 3 4: the median is index 4 / 2 = 2, so 3; 3 x 100 / 3 = 100.
        {{3, 1, 2, 4}, 1.0, 4.0, 3.0, 3.0, 100.0},
        // The median 1e-17 is not above the epsilon: no percent.
        {{0.0, 1e-17}, 0.0, 1e-17, 1e-17, 1e-17, std::nullopt},
        // Sorted -4 -2: median -2, 2 x 100 / |-2| = 100.
        {{-2, -4}, -4.0, -2.0, -2.0, 2.0, 100.0},
    };
    for (const Case& c : cases) {
        const Summary s = spread::summarise(c.values);
        EXPECT_EQ(s.minimum, c.minimum);
        EXPECT_EQ(s.maximum, c.maximum);
        EXPECT_EQ(s.median, c.median);
        EXPECT_EQ(s.spread_absolute, c.spread);
        EXPECT_EQ(s.spread_percent_of_median, c.percent);
    }
}

// Needs the shared countermovement recording and is skipped, with the recording's absent message,
// when it cannot be loaded.
TEST(SpreadRecorded, OnsetRulesMoveTheTimeToTakeoff) {
    const auto trial = recorded_jump();
    if (!trial) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    SpreadRequest request = sweep_of({rules("onset", {"onset.threshold.noise_relative",
                                                      "onset.threshold.absolute_force"})},
                                     "time_to_takeoff_seconds");
    const SpreadResponse response = swept(*trial, request);
    EXPECT_EQ(response.combinations_run, 2u);
    EXPECT_EQ(response.succeeded + response.failed, 2u);
    EXPECT_TRUE(response.baseline_value.has_value());
    EXPECT_EQ(response.unit, "seconds");
    // Variant 0 uses the noise-relative onset rule, the same one the baseline holds, so its value
    // matches the baseline value.
    EXPECT_EQ(response.variants[0].value, response.baseline_value);
}

}  // namespace
}  // namespace tavrolin::analysis
