/*
 * Runs the whole analysis pipeline on a synthetic jump from `spine_request()` and checks what
 * comes back. It covers landmark indices, levels and metrics, the order of bound methods and what
 * each rests on, refusals that end a run and declined rules kept beside computed values,
 * hand-placed indices, counts of non-finite samples, derived choices that replace defaults, and
 * that runs leave no state behind. `analysed` and `refused` unwrap the variant that `run` returns.
 * `metric_named`, `keys_of` and `ids_of` turn a response into lookups and ordered lists, so a test
 * checks order as well as content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/document.hpp"
#include "analysis/ids.hpp"
#include "analysis/pipeline.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"
#include "spine_fixtures.hpp"

namespace tavrolin::analysis {
namespace {

using testing::choice;
using testing::spine_request;
using testing::synthetic_jump;

// Expects a response. On a refusal it records a non-fatal failure with the refusal's message and
// returns an empty response, so the test keeps going and its later checks fail one by one.
AnalysisResponse analysed(const core::Trial& trial, const AnalysisRequest& request) {
    auto result = run(trial, request);
    if (auto* refusal = std::get_if<core::Refusal>(&result)) {
        ADD_FAILURE() << refusal->message;
        return {};
    }
    // Moving the variant into `std::get` moves the response out instead of copying its lists.
    return std::get<AnalysisResponse>(std::move(result));
}

// Returns nullopt when the run produced a response, so callers must assert `has_value` for a run
// that was expected to refuse.
std::optional<core::Refusal> refused(const core::Trial& trial, const AnalysisRequest& request) {
    auto result = run(trial, request);
    if (!std::holds_alternative<core::Refusal>(result)) return std::nullopt;
    return std::get<core::Refusal>(result);
}

// Linear search that returns the first metric with the key. On a miss it records a failure and
// returns a function-local static default Metric, so the reference stays valid and the caller's
// `.value` checks can still run.
const Metric& metric_named(const AnalysisResponse& response, std::string_view key) {
    for (const Metric& metric : response.metrics) {
        if (metric.key == key) return metric;
    }
    ADD_FAILURE() << "no metric " << key;
    static const Metric none;
    return none;
}

// Keeps the response's metric order, so comparing against `SPINE_KEYS` checks order as well as
// membership.
std::vector<std::string> keys_of(const AnalysisResponse& response) {
    std::vector<std::string> keys;
    for (const Metric& metric : response.metrics) keys.emplace_back(metric.key);
    return keys;
}

// Bound method ids in the order the response lists them. Several tests slice this list by
// position, so the order is part of what they assert.
std::vector<std::string> ids_of(const AnalysisResponse& response) {
    std::vector<std::string> ids;
    for (const BoundMethod& method : response.bound_methods) ids.push_back(method.method_id);
    return ids;
}

// Options that go with `takeoff.threshold.longest_run` wherever a test swaps it in for the takeoff
// rule.
const TextMap LONGEST_RUN_OPTIONS = {{"comparison", "signed"},
                                     {"short_run_handling", "rank_then_filter"}};

// The metric keys of the spine request in reported order. Later tests edit it by position: 6 and 7
// are takeoff velocity and net impulse, and 9 is the flight-time jump height.
const std::vector<std::string> SPINE_KEYS = {
    "system_weight_newtons",           "system_mass_kilograms",
    "onset_time_seconds",              "takeoff_time_seconds",
    "time_to_takeoff_seconds",         "flight_time_seconds",
    "takeoff_velocity_meters_per_second", "net_impulse_newton_seconds",
    "jump_height_from_takeoff_meters", "jump_height_from_flight_time_meters",
    "reactive_strength_index_modified",
};

// Synthetic trace at 1000 Hz: 2400 samples over 2.4 s, with a weighing window of samples 0 to 1000
// at 800 N with a standard deviation of 1 N.
TEST(Pipeline, SpineIndicesLevelsAndMetrics) {
    const AnalysisResponse response = analysed(synthetic_jump(), spine_request());
    EXPECT_EQ(response.samples_carrying_no_number, 0u);
    EXPECT_EQ(response.weighing_start_index, 0u);
    EXPECT_EQ(response.weighing_end_index, 1000u);
    // The band's edge, 800 - 5 x 1 = 795 N, is left at 1100; 30 ms before it.
    EXPECT_EQ(response.onset_index, 1070u);
    // First sample below 20 N after the weighing window.
    EXPECT_EQ(response.takeoff_index, 1600u);
    // First sample above 20 N whose run reaches system weight.
    EXPECT_EQ(response.touchdown_index, 1900u);
    // Levels are compared exactly. The band is the weight plus and minus the same 5 N, so 795 and
    // 805, and the takeoff threshold is a fixed 20 N that does not depend on the weight.
    EXPECT_EQ(response.levels.system_weight_newtons, 800.0);
    EXPECT_EQ(response.levels.weighing_standard_deviation_newtons, 1.0);
    EXPECT_EQ(response.levels.onset_band_lower_newtons, 795.0);
    EXPECT_EQ(response.levels.onset_band_upper_newtons, 805.0);
    EXPECT_EQ(response.levels.takeoff_threshold_newtons, 20.0);
    EXPECT_EQ(response.weighing_epoch_tied_window_count, 1u);

    EXPECT_EQ(keys_of(response), SPINE_KEYS);
    EXPECT_EQ(metric_named(response, "system_weight_newtons").value, 800.0);
    // Mass is weight over standard gravity, the default when no gravity is stated, and it matches
    // the division to the last bit.
    EXPECT_EQ(metric_named(response, "system_mass_kilograms").value, 800.0 / 9.80665);
    // Seconds are index over rate: 1070 / 1000 = 1.07 and 1600 / 1000 = 1.6. Differences of these,
    // such as 1.6 - 1.07, are not exact in binary, hence the tolerances just below.
    EXPECT_EQ(metric_named(response, "onset_time_seconds").value, 1.07);
    EXPECT_EQ(metric_named(response, "takeoff_time_seconds").value, 1.6);
    EXPECT_NEAR(*metric_named(response, "time_to_takeoff_seconds").value, 0.53, 1e-12);
    // Flight runs from takeoff 1600 to touchdown 1900: 300 samples, or 0.3 s.
    EXPECT_NEAR(*metric_named(response, "flight_time_seconds").value, 0.3, 1e-12);
    // -300 N x 0.2 s + 600 N x 0.3 s = 120 N.s, less the trapezoid's half
    // samples at the steps.
    const double impulse = *metric_named(response, "net_impulse_newton_seconds").value;
    EXPECT_NEAR(impulse, 120.0, 0.5);
    const double velocity = *metric_named(response, "takeoff_velocity_meters_per_second").value;
    // Takeoff velocity is net impulse over system mass, checked to 1e-3 against the impulse read
    // back from the response.
    EXPECT_NEAR(velocity, impulse / (800.0 / 9.80665), 1e-3);
    // v^2 / 2g against g t^2 / 8 = 9.80665 x 0.09 / 8 = 0.1103248 m.
    EXPECT_NEAR(*metric_named(response, "jump_height_from_takeoff_meters").value,
                velocity * velocity / (2.0 * 9.80665), 1e-6);
    EXPECT_NEAR(*metric_named(response, "jump_height_from_flight_time_meters").value, 0.1103248,
                1e-7);
    EXPECT_EQ(metric_named(response, "system_weight_newtons").note,
              "Includes any external load. System weight is not bodyweight.");
    // A spine landmark's time names no `computed_by`, while a default rule's metric names the rule
    // that produced it.
    EXPECT_EQ(metric_named(response, "onset_time_seconds").computed_by, std::nullopt);
    EXPECT_EQ(metric_named(response, "flight_time_seconds").computed_by,
              "flight_time.takeoff_to_touchdown");
    // The heights agree and nothing sits at a search floor.
    EXPECT_TRUE(response.signals.empty());
    EXPECT_TRUE(response.warnings.empty());
    EXPECT_TRUE(response.refusals.empty());
    EXPECT_TRUE(response.regions.empty());
    // Gravity is the only global bound on this run, because nothing else global was stated.
    ASSERT_EQ(response.bound_globals.size(), 1u);
    EXPECT_EQ(response.bound_globals[0].name, "gravity_meters_per_second_squared");
}

// Only the weighing rule and one onset operator are listed as registry backed, so the
// `registry_backed` flags below pick out exactly those two entries by position.
TEST(Pipeline, BoundMethodsInOrderWithTheirOperators) {
    AnalysisRequest request = spine_request();
    request.registry_backed_ids = {"bwepoch.fixed_window", "onset.op.direction"};
    AnalysisResponse response = analysed(synthetic_jump(), request);
    const std::vector<std::string> spine = {
        "filter.none",
        "bwepoch.fixed_window",
        "onset.threshold.noise_relative",
        "onset.op.backward_offset_fixed",
        "onset.op.crossing_selection",
        "onset.op.direction",
        "onset.op.persistence",
        "onset.op.search_floor_at_weighing_epoch_end",
        "takeoff.threshold.absolute_force",
        "takeoff.op.crossing_selection",
        "takeoff.op.residual_comparison",
        "takeoff.op.search_floor_at_weighing_epoch_end",
    };
    std::vector<std::string> expected = spine;
    for (const char* id : {"time_to_takeoff.onset_to_takeoff", "flight_time.takeoff_to_touchdown",
                           "impulse.net_vertical.as_performance_determinant",
                           "jumpheight.takeoff.flight_time", "jumpheight.takeoff.impulse_momentum",
                           "rsimod.jh_tov_over_ttt"}) {
        expected.emplace_back(id);
    }
    EXPECT_EQ(ids_of(response), expected);
    // Conditioning nobody chose is a default, not the caller's choice.
    EXPECT_EQ(response.bound_methods[0].method_source, core::ParameterSource::assumed);
    EXPECT_EQ(response.bound_methods[1].method_source, core::ParameterSource::stated);
    EXPECT_TRUE(response.bound_methods[1].registry_backed);
    EXPECT_TRUE(response.bound_methods[5].registry_backed);
    EXPECT_FALSE(response.bound_methods[2].registry_backed);
    EXPECT_EQ(response.bound_methods.back().method_source, core::ParameterSource::assumed);

    // Onset rests on the weighing it read, then the onset rule and its operators.
    EXPECT_EQ(metric_named(response, "onset_time_seconds").rests_on.contributing_method_ids,
              std::vector<std::string>(spine.begin(), spine.begin() + 8));
    std::vector<std::string> takeoff_chain = {spine[0], spine[1]};
    takeoff_chain.insert(takeoff_chain.end(), spine.begin() + 8, spine.end());
    EXPECT_EQ(metric_named(response, "takeoff_time_seconds").rests_on.contributing_method_ids,
              takeoff_chain);
    EXPECT_EQ(metric_named(response, "system_mass_kilograms").rests_on.globals_read,
              std::vector<std::string>{"gravity_meters_per_second_squared"});

    // A composed rule is recorded under the entry it composes onto.
    request.onset = choice("onset.threshold.last_within_band");
    request.takeoff = choice("takeoff.threshold.longest_run", {},
                             LONGEST_RUN_OPTIONS);
    response = analysed(synthetic_jump(), request);
    const std::vector<std::string> all = ids_of(response);
    // Positions 2 to 11 skip conditioning and weighing and take the ten onset and takeoff entries.
    // The takeoff side now floors its search at trial start and adds short-run handling.
    const std::vector<std::string> composed(all.begin() + 2, all.begin() + 12);
    EXPECT_EQ(composed, (std::vector<std::string>{"onset.threshold.noise_relative",
                                                  "onset.op.backtrack_to_tolerance",
                                                  "onset.op.backward_offset_fixed",
                                                  "onset.op.crossing_selection",
                                                  "onset.op.search_upper_bound",
                                                  "takeoff.threshold.absolute_force",
                                                  "takeoff.op.crossing_selection",
                                                  "takeoff.op.residual_comparison",
                                                  "takeoff.op.search_floor_at_trial_start",
                                                  "takeoff.op.short_run_handling"}));
    // The last sample inside the band before the dip, 30 ms back.
    EXPECT_EQ(response.onset_index, 1069u);
}

// Each case makes one change to the spine request that must make `run` return a lone refusal
// instead of a response. A null message means only the code is checked.
TEST(Pipeline, FatalRefusalsComeBackAlone) {
    struct Case {
        const char* name;
        // Each case's edit is a captureless lambda, which converts to this plain function pointer.
        void (*change)(AnalysisRequest&);
        core::RefusalCode code;
        const char* message;
    };
    const Case cases[] = {
        {"a weighing rule in the onset slot",
         [](AnalysisRequest& r) { r.onset.method_id = "bwepoch.fixed_window"; },
         core::RefusalCode::method_not_implemented,
         "'bwepoch.fixed_window' was passed as the movement_onset method, and the rules for that "
         "step are onset.threshold.noise_relative, onset.threshold.relative_to_system_weight, "
         "onset.threshold.absolute_force, onset.threshold.last_within_band, "
         "onset.threshold.adaptive_trailing_window"},
        {"a conditioning rule this build does not run",
         [](AnalysisRequest& r) {
             // `filter.moving_average.boxcar` is refused by name, and the message lists
             // `filter.none` as the only conditioning rule accepted.
             r.conditioning["conditioned_force_signal"] = choice("filter.moving_average.boxcar");
         },
         core::RefusalCode::method_not_implemented,
         "'filter.moving_average.boxcar' was passed as the conditioned_force_signal method, and "
         "the rules for that step are filter.none"},
        {"conditioning that refuses its option",
         [](AnalysisRequest& r) {
             r.conditioning["conditioned_force_signal"] =
                 choice("filter.none", {}, {{"passband_edge", "10"}});
         },
         core::RefusalCode::value_not_accepted, nullptr},
        {"a weighing window longer than the trace",
         [](AnalysisRequest& r) { r.weighing.parameters["duration"] = 10.0; },
         core::RefusalCode::trace_too_short,
         "weighing epoch of 10 s starting at 0 s does not fit in a trace of 2.4 s"},
        {"a derived construct the table does not hold",
         [](AnalysisRequest& r) { r.derived["conditioned_force_signal"] = choice("filter.none"); },
         core::RefusalCode::method_not_implemented, nullptr},
        {"a derived method of another construct",
         [](AnalysisRequest& r) { r.derived["phase_model"] = choice("force.peak.gross"); },
         core::RefusalCode::method_not_implemented,
         "'force.peak.gross' was passed as the phase_model method, and the rules for that step "
         "are phase.model.unweighting_single.dovrin2018, "
         "phase.model.unloading_yielding_split.quorval2020, phase.anchor.time_epochs.vantrebel, "
         "phase.model.squat_jump_distinct, vocab.downward_upward"},
    };
    const core::Trial trial = synthetic_jump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisRequest request = spine_request();
        c.change(request);
        // `ASSERT` here ends this test on the first case that does not refuse, so a later case
        // never dereferences an empty optional.
        const std::optional<core::Refusal> refusal = refused(trial, request);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->code, c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(refusal->message, c.message);
        }
    }

    // A derived step that the table does not hold is refused under the step's own name.
    // `available` then lists the 36 step names that can be chosen instead.
    AnalysisRequest request = spine_request();
    request.derived["conditioned_force_signal"] = choice("filter.none");
    const core::Refusal unknown_step = *refused(trial, request);
    EXPECT_EQ(unknown_step.method_id, "conditioned_force_signal");
    EXPECT_EQ(unknown_step.available.size(), 36u);
    EXPECT_EQ(unknown_step.available.front(), "braking_phase_start");

    // The weighing's refusal is placed under its rule and slot.
    request = spine_request();
    request.weighing.options.erase("dispersion");
    const core::Refusal unstated = *refused(trial, request);
    EXPECT_EQ(unstated.code, core::RefusalCode::required_parameter_unstated);
    EXPECT_EQ(unstated.method_id, "bwepoch.fixed_window");
    EXPECT_EQ(unstated.slot, "system_weight");
}

// A stated touchdown the recording does not hold after takeoff is refused by
// each rule that measures to it, and reported as no touchdown; weight, onset
// and takeoff still stand.
TEST(Pipeline, AStatedTouchdownOutsideTheFlightIsRefusedWhereItIsRead) {
    // On a 2400-sample trace the last sample is 2399. A touchdown at 2400 or beyond falls outside
    // the recording, and one at or before takeoff 1600 falls outside the flight. Each gets its own
    // accepted-range text.
    struct Case {
        std::size_t touchdown;
        const char* accepted;
    };
    // 2400 samples: the last is 2399. Takeoff is at 1600.
    const Case cases[] = {
        {2400, "a sample of this recording, from 0 to 2399"},
        {99999, "a sample of this recording, from 0 to 2399"},
        {1600, "a sample after the takeoff at sample 1600"},
        {1200, "a sample after the takeoff at sample 1600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.touchdown);
        AnalysisRequest request = spine_request();
        request.touchdown_index = c.touchdown;
        // Adding the landing rule makes three rules read the stated touchdown, so all three must
        // refuse it.
        request.derived["landing"] = choice("landing.threshold.tied_to_takeoff");
        const AnalysisResponse response = analysed(synthetic_jump(), request);
        // Refused by the rules that read it, it is no landmark of the jump.
        EXPECT_EQ(response.touchdown_index, std::nullopt);
        EXPECT_EQ(metric_named(response, "system_weight_newtons").value, 800.0);
        EXPECT_EQ(metric_named(response, "onset_time_seconds").value, 1.07);
        EXPECT_EQ(metric_named(response, "takeoff_time_seconds").value, 1.6);
        EXPECT_TRUE(metric_named(response, "jump_height_from_takeoff_meters").value.has_value());
        EXPECT_FALSE(metric_named(response, "flight_time_seconds").value.has_value());
        EXPECT_FALSE(metric_named(response, "jump_height_from_flight_time_meters").value);
        EXPECT_FALSE(metric_named(response, "landing_seconds").value.has_value());

        // Every refusal carries this same message whichever rule raised it, with only the stated
        // index and range text varying by case.
        const std::string message = "touchdown_index does not accept " +
                                    std::to_string(c.touchdown) + ": it takes " + c.accepted;
        std::vector<std::string> refused;
        for (const DeclinedRule& rule : response.refusals) {
            refused.push_back(rule.method_id);
            const core::Refusal refusal = rule.refusal.to_refusal();
            EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
            EXPECT_EQ(refusal.method_id, rule.method_id);
            EXPECT_EQ(refusal.message, message);
        }
        // Only the rules that read the touchdown decline, listed in this order. The impulse-based
        // jump height still has a value.
        EXPECT_EQ(refused, (std::vector<std::string>{"flight_time.takeoff_to_touchdown",
                                                     "jumpheight.takeoff.flight_time",
                                                     "landing.threshold.tied_to_takeoff"}));
    }
}

// Landmarks placed by hand take the place of what the rules would find, while the rules still bind
// and report their levels.
TEST(Pipeline, HandPlacedIndicesOverrideTheRules) {
    const core::Trial trial = synthetic_jump();
    AnalysisRequest request = spine_request();
    // A hand-placed weighing start of 50 moves the 1000-sample window to 50 to 1050, as checked
    // further down.
    request.weighing.manual_index = 50;
    request.onset.manual_index = 1050;
    request.takeoff.manual_index = 5000;  // past the end: placed on the last sample
    request.onset.parameters["k"] = 2.0;  // not read by a rule that does not run
    AnalysisResponse response = analysed(trial, request);
    EXPECT_EQ(response.onset_index, 1050u);
    // A takeoff index past the end is clamped to 2399. `manual_override` records the clamped 2399,
    // not the stated 5000.
    EXPECT_EQ(response.takeoff_index, 2399u);
    // The takeoff rule still ran: its threshold is the level and its search
    // from the last sample finds no return to the plate.
    EXPECT_EQ(response.levels.takeoff_threshold_newtons, 20.0);
    EXPECT_EQ(response.touchdown_index, std::nullopt);
    // A k in the onset's parameters sets the band whatever ran: 800 -+ 2 x 1.
    EXPECT_EQ(response.levels.onset_band_lower_newtons, 798.0);
    EXPECT_EQ(response.levels.onset_band_upper_newtons, 802.0);

    EXPECT_EQ(response.weighing_start_index, 50u);
    EXPECT_EQ(response.weighing_end_index, 1050u);
    const std::vector<BoundMethod>& bound = response.bound_methods;
    // Entries 1 to 3 are weighing, onset and takeoff, the only slots given a hand index here.
    // Every entry from 4 on must carry no override.
    ASSERT_GE(bound.size(), 4u);
    EXPECT_EQ(bound[1].manual_override, 50u);
    EXPECT_EQ(bound[2].method_id, "onset.threshold.noise_relative");
    EXPECT_EQ(bound[2].manual_override, 1050u);
    // The onset rule did not run, so it binds none of its parameters, not even the `k` that still
    // sets the band.
    EXPECT_TRUE(bound[2].bound_parameters.empty());
    EXPECT_EQ(bound[3].method_id, "takeoff.threshold.absolute_force");
    EXPECT_EQ(bound[3].manual_override, 2399u);
    for (std::size_t i = 4; i < bound.size(); ++i) {
        EXPECT_FALSE(bound[i].manual_override.has_value()) << bound[i].method_id;
    }
    // A hand-placed onset reads no other landmark: its time rests on no rule
    // but the conditioning and its own.
    EXPECT_EQ(metric_named(response, "onset_time_seconds").rests_on.contributing_method_ids,
              (std::vector<std::string>{"filter.none", "onset.threshold.noise_relative"}));

    // A stated touchdown is used as stated; a takeoff refusal is recorded even
    // when the takeoff is placed by hand.
    request = spine_request();
    request.takeoff.manual_index = 1600;
    request.takeoff.options.erase("comparison");
    request.touchdown_index = 1950;
    response = analysed(trial, request);
    EXPECT_EQ(response.takeoff_index, 1600u);
    EXPECT_EQ(response.touchdown_index, 1950u);
    EXPECT_NEAR(*metric_named(response, "flight_time_seconds").value, 0.35, 1e-12);
    // The default that read the stated touchdown records it among its values.
    const BoundMethod& flight = response.bound_methods[response.bound_methods.size() - 5];
    ASSERT_EQ(flight.method_id, "flight_time.takeoff_to_touchdown");
    EXPECT_EQ(flight.bound_parameters.back(), (NamedText{"touchdown_index", "1950"}));
    EXPECT_EQ(flight.parameter_sources.at("touchdown_index"), core::ParameterSource::stated);
    // That single refusal sits under slot `takeoff`, and the stated touchdown is the last global
    // bound.
    ASSERT_EQ(response.refusals.size(), 1u);
    EXPECT_EQ(response.refusals[0].slot, "takeoff");
    EXPECT_EQ(refusal_from_rule(response.refusals[0]).method_id,
              "takeoff.threshold.absolute_force");
    EXPECT_EQ(response.bound_globals.back().name, "touchdown_index");
}

// Declined rules are listed in `refusals` while the values that could be computed are still
// reported.
TEST(Pipeline, DeclinedRulesStayBesideTheComputedValues) {
    // Standing only: neither onset nor takeoff is found.
    core::Trial standing = testing::stretches({{2000, 0.0}});
    // `quiet` fills samples 0 to 2000 at 800 N, so the weighing works but nothing ever moves.
    testing::quiet(standing, 0, 2000, 800.0);
    AnalysisRequest request = spine_request();
    request.takeoff = choice("takeoff.threshold.longest_run", {},
                             LONGEST_RUN_OPTIONS);
    AnalysisResponse response = analysed(standing, request);
    EXPECT_EQ(response.onset_index, std::nullopt);
    EXPECT_EQ(response.takeoff_index, std::nullopt);
    EXPECT_EQ(response.touchdown_index, std::nullopt);
    ASSERT_EQ(response.refusals.size(), 2u);
    EXPECT_EQ(response.refusals[0].slot, "movement_onset");
    EXPECT_EQ(response.refusals[1].slot, "takeoff");
    const core::Refusal takeoff = refusal_from_rule(response.refusals[1]);
    EXPECT_EQ(takeoff.code, core::RefusalCode::no_crossing);
    EXPECT_EQ(takeoff.slot, "takeoff");
    // The defaults' refusals say nothing while there is no movement.
    EXPECT_EQ(response.warnings.size(), 2u);
    EXPECT_EQ(keys_of(response), SPINE_KEYS);
    EXPECT_EQ(metric_named(response, "system_weight_newtons").value, 800.0);
    for (std::size_t i = 2; i < response.metrics.size(); ++i) {
        EXPECT_FALSE(response.metrics[i].value.has_value()) << response.metrics[i].key;
    }
    // The takeoff landmark is placed without a sample; the metric rests on its rule.
    EXPECT_EQ(metric_named(response, "takeoff_time_seconds").rests_on.contributing_method_ids,
              (std::vector<std::string>{"filter.none", "takeoff.threshold.absolute_force",
                                        "takeoff.op.crossing_selection",
                                        "takeoff.op.residual_comparison",
                                        "takeoff.op.search_floor_at_trial_start",
                                        "takeoff.op.short_run_handling"}));

    // The recording ends in the air: a default that needs the landing declines
    // beside the values that were computed.
    const core::Trial in_the_air = [] {
        core::Trial trial =
            testing::stretches({{1100, 0.0}, {200, 500.0}, {300, 1400.0}, {300, 0.0}});
        testing::quiet(trial, 0, 1100, 800.0);
        return trial;
    }();
    response = analysed(in_the_air, spine_request());
    EXPECT_EQ(response.takeoff_index, 1600u);
    EXPECT_EQ(response.touchdown_index, std::nullopt);
    ASSERT_GE(response.refusals.size(), 1u);
    EXPECT_EQ(response.refusals[0].method_id, "flight_time.takeoff_to_touchdown");
    EXPECT_EQ(response.refusals[0].slot, "flight_time");
    // The first warning is the refusal's own text, so a declined default is reported in both
    // lists.
    EXPECT_EQ(response.warnings[0], response.refusals[0].refusal.text());
    EXPECT_FALSE(metric_named(response, "flight_time_seconds").value.has_value());
    EXPECT_TRUE(metric_named(response, "jump_height_from_takeoff_meters").value.has_value());
    // With no flight-time height there is no second route to compare with.
    ASSERT_EQ(response.signals.size(), 1u);
    EXPECT_EQ(response.signals[0].status, QualityStatus::incomparable);
}

// A hand onset equal to takeoff gives a single warning and a signal, and no refusal.
TEST(Pipeline, OnsetAtTakeoffIsWarnedAndSignalled) {
    AnalysisRequest request = spine_request();
    request.onset.manual_index = 1600;
    const AnalysisResponse response = analysed(synthetic_jump(), request);
    EXPECT_EQ(response.warnings, std::vector<std::string>{
                                     "onset is at or after takeoff, so every number bounded by "
                                     "onset is meaningless"});
    // The spine defaults that need onset before takeoff decline without trace.
    EXPECT_TRUE(response.refusals.empty());
    // Time to takeoff needs the onset before takeoff and is left without a value, while the flight
    // time, which does not read the onset, is still 0.3 s.
    EXPECT_FALSE(metric_named(response, "time_to_takeoff_seconds").value.has_value());
    EXPECT_NEAR(*metric_named(response, "flight_time_seconds").value, 0.3, 1e-12);
    ASSERT_FALSE(response.signals.empty());
    EXPECT_EQ(response.signals[0].status, QualityStatus::onset_not_before_takeoff);
    EXPECT_EQ(response.signals[0].value, 1.6);
}

// Sample 10 lies inside the weighing window, and sample 2200 lies after touchdown at 1900. Both
// count, wherever they are.
TEST(Pipeline, CountsSamplesWithoutNumbersAndDropsLevelsThatAreNotFinite) {
    core::Trial trial = synthetic_jump();
    trial.samples[10] = std::numeric_limits<double>::quiet_NaN();
    trial.samples[2200] = std::numeric_limits<double>::infinity();
    AnalysisRequest request = spine_request();
    request.weighing.options["centre"] = "median";
    const AnalysisResponse response = analysed(trial, request);
    EXPECT_EQ(response.samples_carrying_no_number, 2u);
    // A median would sort the NaN last and answer 801 N from the rest, where
    // the sample read as a number could have moved it: the weight, like the
    // standard deviation, has none.
    EXPECT_FALSE(response.levels.system_weight_newtons.has_value());
    EXPECT_FALSE(response.levels.weighing_standard_deviation_newtons.has_value());
    EXPECT_FALSE(response.levels.onset_band_lower_newtons.has_value());
    EXPECT_FALSE(response.levels.onset_band_upper_newtons.has_value());
    // The takeoff threshold is an absolute 20 N, so it survives a weight that is not finite.
    EXPECT_EQ(response.levels.takeoff_threshold_newtons, 20.0);
}

// Samples set after touchdown, where the spine reads nothing that changes,
// on a trace lengthened by `extra` standing samples. Numbers large enough to
// overflow a running sum still carry a number; the count is only of those
// that are NaN or infinite, wherever they lie.
TEST(Pipeline, CountsEverySampleWithoutANumberWhereverItLies) {
    constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    // Two of these add to more than the largest double, so a running sum would overflow. Each
    // sample is still finite and must not be counted.
    constexpr double HUGE_ = 1.7e308;
    struct Case {
        std::size_t extra;
        std::vector<std::pair<std::size_t, double>> set;
    };
    const Case cases[] = {
        {0, {}},
        {7, {}},
        {0, {{2300, NAN_}}},
        {0, {{2301, INF}, {2302, -INF}, {2399, NAN_}}},
        {0, {{2300, HUGE_}, {2332, HUGE_}}},
        {0, {{2300, HUGE_}, {2332, HUGE_}, {2304, -HUGE_}, {2336, -HUGE_}}},
        {0, {{2300, HUGE_}, {2332, HUGE_}, {2333, NAN_}}},
        {7, {{2406, NAN_}}},
        {7, {{2400, -INF}, {2350, INF}}},
        {31, {{2430, HUGE_}, {2429, HUGE_}}},
    };
    for (const Case& c : cases) {
        core::Trial trial = synthetic_jump();
        // The trace is lengthened with 800 N samples, so the extra samples are finite and the
        // spine landmarks do not move.
        trial.samples.resize(trial.samples.size() + c.extra, 800.0);
        for (const auto& [index, value] : c.set) trial.samples[index] = value;
        const auto expected = static_cast<std::size_t>(
            std::count_if(trial.samples.begin(), trial.samples.end(),
                          [](double x) { return !std::isfinite(x); }));
        EXPECT_EQ(analysed(trial, spine_request()).samples_carrying_no_number, expected)
            << "lengthened by " << c.extra << ", " << c.set.size() << " samples set";
    }
}

// Choosing `integration.rule.trapezoid` for `net_impulse` removes the impulse default from the
// bound methods.
TEST(Pipeline, AnIntegrationRuleReplacesTheImpulseDefault) {
    AnalysisRequest request = spine_request();
    request.derived["net_impulse"] = choice("integration.rule.trapezoid");
    const AnalysisResponse response = analysed(synthetic_jump(), request);
    std::vector<std::string> keys = SPINE_KEYS;
    // Takeoff velocity and net impulse, at positions 6 and 7, leave their default place and come
    // back at the end with net impulse first. That is why the second-to-last metric names the
    // trapezoid rule.
    keys.erase(keys.begin() + 6, keys.begin() + 8);
    keys.emplace_back("net_impulse_newton_seconds");
    keys.emplace_back("takeoff_velocity_meters_per_second");
    EXPECT_EQ(keys_of(response), keys);
    EXPECT_EQ(response.metrics[response.metrics.size() - 2].computed_by,
              "integration.rule.trapezoid");
    const std::vector<std::string> ids = ids_of(response);
    EXPECT_EQ(std::count(ids.begin(), ids.end(),
                         "impulse.net_vertical.as_performance_determinant"),
              0);
    EXPECT_EQ(ids.back(), "integration.rule.trapezoid");
}

// A derived flight-time jump height replaces the spine's flight-time height default, while the
// impulse height default stays.
TEST(Pipeline, DerivedChoicesReplaceTheDefaultsTheyBind) {
    AnalysisRequest request = spine_request();
    request.derived["jump_height.takeoff_frame"] = choice("jumpheight.takeoff.flight_time");
    request.derived["landing"] = choice("landing.threshold.tied_to_takeoff");
    const AnalysisResponse response = analysed(synthetic_jump(), request);
    std::vector<std::string> keys = SPINE_KEYS;
    // The comments on the appended keys name the derived table rows that place them. Landing comes
    // before the height, as in the table.
    keys.erase(keys.begin() + 9);  // the flight-time height moves to the derived phase
    keys.emplace_back("landing_seconds");  // row 32
    keys.emplace_back("jump_height_from_flight_time_meters");  // row 36
    EXPECT_EQ(keys_of(response), keys);
    const Metric& height = response.metrics.back();
    EXPECT_EQ(height.computed_by, "jumpheight.takeoff.flight_time");
    EXPECT_EQ(height.note, std::nullopt);
    EXPECT_NEAR(*height.value, 0.1103248, 1e-7);
    // Seconds are the reciprocal of the rate times the index.
    EXPECT_EQ(metric_named(response, "landing_seconds").value, (1.0 / 1000.0) * 1900.0);
    // Default 4 skipped, default 5 still ran; the derived rows follow in table order.
    const std::vector<std::string> ids = ids_of(response);
    // Of the six spine defaults, the flight-time height is missing. The two derived rows follow
    // after `rsimod`.
    const std::vector<std::string> tail(ids.end() - 7, ids.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"time_to_takeoff.onset_to_takeoff",
                                              "flight_time.takeoff_to_touchdown",
                                              "impulse.net_vertical.as_performance_determinant",
                                              "jumpheight.takeoff.impulse_momentum",
                                              "rsimod.jh_tov_over_ttt",
                                              "landing.threshold.tied_to_takeoff",
                                              "jumpheight.takeoff.flight_time"}));
}

// The whole response written as JSON text, so two responses compare as strings of their full
// document.
std::string document_of(const AnalysisResponse& response) {
    return core::write_json(core::Json(response));
}

// The interner keeps every text for the life of the process, so a run may
// intern only texts of a fixed set (ids, names): once a request has run, runs
// of it over other recordings, with other values stated, intern nothing more.
TEST(Pipeline, ARunAfterTheFirstInternsNothing) {
    // Four derived choices make the first run intern the ids and names of those rules.
    AnalysisRequest request = spine_request();
    request.derived["jump_height.takeoff_frame"] = choice("jumpheight.takeoff.flight_time");
    request.derived["landing"] = choice("landing.threshold.tied_to_takeoff");
    request.derived["propulsion_phase_start"] = choice("phase.propulsion_start.velocity_threshold");
    request.derived["net_impulse"] = choice("integration.rule.simpson");
    std::optional<std::size_t> kept;
    // Each loop run changes the standing length, stated mass, gravity and touchdown. The first
    // run's interned count is kept, and every later run must leave it unchanged. That includes the
    // first run, which compares its count with itself.
    for (const std::size_t standing : {1100, 1000, 1234, 1500}) {
        core::Trial other = testing::stretches(
            {{standing, 0.0}, {180, 520.0}, {310, 1390.0}, {290, 0.0}, {450, 800.0}});
        testing::quiet(other, 0, standing, 800.0);
        AnalysisRequest stated = request;
        stated.body_mass_kilograms = 60.0 + static_cast<double>(standing) / 100.0;
        stated.gravity_meters_per_second_squared = 9.8 + static_cast<double>(standing) / 1e5;
        stated.gravity_source = core::ParameterSource::stated;
        // 180 + 310 + 290 samples after standing is the first sample of the closing 800 N stretch,
        // so the touchdown lies inside the flight.
        stated.touchdown_index = standing + 180 + 310 + 290;
        static_cast<void>(analysed(other, stated));
        if (!kept) kept = interned_count();
        EXPECT_EQ(interned_count(), *kept) << standing;
    }
}

// A run leaves nothing behind for the next: each of these requests gives the
// same document after any other ran on the same thread as when it runs alone,
// and a result kept from an earlier run still gives its own document after
// the later runs (which share the lists its values rest on).
TEST(Pipeline, RunsInARowAreEachAsAlone) {
    AnalysisRequest derived = spine_request();
    derived.derived["jump_height.takeoff_frame"] = choice("jumpheight.takeoff.flight_time");
    derived.derived["landing"] = choice("landing.threshold.tied_to_takeoff");
    AnalysisRequest by_hand = spine_request();
    by_hand.onset.manual_index = 1150;
    by_hand.takeoff.manual_index = 1450;
    AnalysisRequest stated = derived;
    stated.touchdown_index = 1905;
    core::Trial holed = synthetic_jump();
    holed.samples[10] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<core::Trial, AnalysisRequest>> runs = {
        {synthetic_jump(), spine_request()},
        {synthetic_jump(), derived},
        {synthetic_jump(), by_hand},
        {holed, spine_request()},
        {synthetic_jump(), stated},
    };
    // The first pass records each run's document as if it ran alone. The responses are kept so
    // they can be written again later.
    std::vector<std::string> alone;
    std::vector<AnalysisResponse> kept;
    for (const auto& [trial, request] : runs) {
        kept.push_back(analysed(trial, request));
        alone.push_back(document_of(kept.back()));
    }
    // Two more rounds replay the runs in reverse order. `i-- > 0` counts down from the last index
    // to 0 without the unsigned index wrapping below zero inside the loop.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = runs.size(); i-- > 0;) {
            EXPECT_EQ(document_of(analysed(runs[i].first, runs[i].second)), alone[i]) << i;
        }
    }
    // Kept responses share their rests-on lists with the later runs. Writing them again must still
    // give the documents first recorded.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(document_of(kept[i]), alone[i]) << i;
    }
}

// Values resting on the same rules hold one list between them.
TEST(Pipeline, ValuesRestingOnTheSameRulesShareTheirList) {
    const AnalysisResponse response = analysed(synthetic_jump(), spine_request());
    std::size_t equal_pairs = 0;
    for (std::size_t i = 0; i < response.metrics.size(); ++i) {
        for (std::size_t j = i + 1; j < response.metrics.size(); ++j) {
            // A pointer to member walks both lists of `RestsOn` with one body.
            for (const auto list : {&RestsOn::contributing_method_ids, &RestsOn::globals_read}) {
                const IdList& a = response.metrics[i].rests_on.*list;
                const IdList& b = response.metrics[j].rests_on.*list;
                if (a.empty() || a != b) continue;
                ++equal_pairs;
                EXPECT_TRUE(a.shares(b))
                    << response.metrics[i].key << " " << response.metrics[j].key;
            }
        }
    }
    // At least one equal pair must exist, otherwise the sharing check above proves nothing.
    EXPECT_GT(equal_pairs, 0u);
}

}  // namespace
}  // namespace tavrolin::analysis
