// The braking start, propulsion start and propulsion end: where each rule
// places its landmark on one countermovement, and how each declines.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/slots/braking_phase_start/placed.hpp"
#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_row;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// 4 Hz, so sample s lies at exactly s / 4 s; W = 1000 N and g = 10 m/s^2,
// so the mass is 100 kg and a = (F - W) / 100. Onset at 2.
//
//   i   0    1    2    3    4    5    6    7    8    9    10   11   12   13   14
//   F   1000 1000 1000 800  600  600  800  1000 1400 1800 1800 1400 1000 600  0
//   a               0   -2   -4   -4   -2    0    4    8    8    4    0   -4  -10
// Trapezoid velocity from onset, v[i] = v[i-1] + (a[i-1] + a[i]) * 0.125:
//   v               0 -0.25 -1  -2 -2.75  -3 -2.5   -1    1  2.5    3  2.5 0.75
// Takeoff at 14; the trace stays at 0 N to sample 19.
RunState jump(std::vector<double> force, std::size_t onset, std::size_t takeoff) {
    RunState run;
    run.signal = core::Trial{std::move(force), 4.0};
    run.epoch = core::WeighingEpoch{0, 2, core::Level::of(1000.0), 0.0};
    run.gravity = 10.0;
    run.onset = onset;
    run.takeoff = takeoff;
    run.place_spine();
    return run;
}

RunState clean_jump() {
    std::vector<double> force = {1000, 1000, 1000, 800,  600,  600,  800, 1000,
                                 1400, 1800, 1800, 1400, 1000, 600,  0};
    force.resize(20, 0.0);
    return jump(std::move(force), 2, 14);
}

MethodChoice choice(std::string_view method_id, std::map<std::string, double> parameters = {},
                    std::map<std::string, std::string> options = {}) {
    MethodChoice c;
    c.method_id = std::string(method_id);
    for (auto& [name, value] : parameters) c.parameters[name] = value;
    for (auto& [name, text] : options) c.options[name] = text;
    return c;
}

// A landmark an earlier row placed, as the pipeline records it.
void place_earlier(RunState& run, std::string_view landmark, std::string_view construct,
                   std::string_view method_id, std::size_t sample) {
    run.placed[std::string(landmark)] =
        PlacedSample{sample, {std::string(method_id)}, {"movement_onset"}, {}, 4};
    run.derived[std::string(construct)] = choice(method_id);
}

using Placed = std::vector<std::pair<std::string_view, std::size_t>>;

TEST(PhaseLandmarks, EachRulePlacesItsSampleOnACleanJump) {
    struct Case {
        const char* method_id;
        std::map<std::string, double> parameters;
        std::map<std::string, std::string> options;
        const char* key;
        const char* landmark;
        std::size_t sample;
    };
    const Case cases[] = {
        // First minimum of v over [2, 14): v[7] = -3.
        {"phase.braking_start.zero_net_force", {}, {{"search_signal", "velocity_argmin"}},
         "braking_phase_start_seconds", "braking_phase_start", 7},
        // Peak 1800 N first at 9, minimum before it first at 4; walking down
        // from 9, F[7] = 1000 is the first at or below W.
        {"phase.braking_start.zero_net_force", {}, {{"search_signal", "force_bw_crossing"}},
         "braking_phase_start_seconds", "braking_phase_start", 7},
        // The earlier of the two 600 N minima before the peak at 9.
        {"phase.braking_start.min_force", {}, {}, "braking_phase_start_seconds",
         "braking_phase_start", 4},
        // v[9] = -1 <= 0 < v[10] = 1.
        {"phase.propulsion_start.zero_velocity", {}, {}, "propulsion_phase_start_seconds",
         "propulsion_phase_start", 10},
        {"phase.propulsion_start.velocity_threshold", {}, {}, "propulsion_phase_start_seconds",
         "propulsion_phase_start", 10},
        // v[10] = 1 is not above 1; v[11] = 2.5 is.
        {"phase.propulsion_start.velocity_threshold", {{"threshold_mps", 1.0}}, {},
         "propulsion_phase_start_seconds", "propulsion_phase_start", 11},
        // The first of the two 1800 N samples.
        {"phase.propulsion_start.peak_grf", {}, {}, "propulsion_phase_start_seconds",
         "propulsion_phase_start", 9},
        // From the crossing at 10, F[10] = 1800 N >= 0, so a >= -g at once.
        {"phase.propulsive.accel_above_neg_g", {}, {}, "propulsion_phase_start_seconds",
         "propulsion_phase_start", 10},
        // First maximum of v over [2, 14): v[12] = 3.
        {"phase.propulsion_end.peak_com_velocity", {}, {{"search_signal", "velocity_argmax"}},
         "propulsion_phase_end_seconds", "propulsion_phase_end", 12},
        {"phase.propulsion_end.takeoff", {}, {}, "propulsion_phase_end_seconds",
         "propulsion_phase_end", 14},
    };
    const RunState run = clean_jump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method_id);
        const Ran ran = run_row(run, choice(c.method_id, c.parameters, c.options));
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(reported(ran.outcome, c.key), static_cast<double>(c.sample) / 4.0);
        EXPECT_EQ(ran.outcome.placed(), (Placed{{c.landmark, c.sample}}));
        EXPECT_TRUE(ran.warnings.empty());
    }
    // The end at takeoff reads takeoff alone.
    RunState no_onset = clean_jump();
    no_onset.onset.reset();
    const Ran ran = run_row(no_onset, choice("phase.propulsion_end.takeoff"));
    EXPECT_EQ(ran.outcome.placed(), (Placed{{"propulsion_phase_end", 14}}));
    EXPECT_EQ(ran.names_read, (std::vector<std::string>{"takeoff"}));
}

// Falling through W from the peak after the braking start: from the peak at
// 9, F[12] = 1000 N is the first at or below W.
TEST(PhaseLandmarks, PropulsionEndByForceSearchesFromTheBrakingStart) {
    RunState run = clean_jump();
    place_earlier(run, "braking_phase_start", "braking_phase_start",
                  "phase.braking_start.zero_net_force", 7);
    const Ran ran = run_row(run, choice("phase.propulsion_end.peak_com_velocity", {},
                                        {{"search_signal", "force_bw_crossing"}}));
    EXPECT_FALSE(ran.outcome.refusal.has_value());
    EXPECT_EQ(reported(ran.outcome, "propulsion_phase_end_seconds"), 3.0);
    EXPECT_EQ(ran.outcome.placed(), (Placed{{"propulsion_phase_end", 12}}));
    EXPECT_EQ(ran.names_read, (std::vector<std::string>{"braking_phase_start", "movement_onset",
                                                        "takeoff", "weighing_epoch"}));
    EXPECT_EQ(ran.rules_read,
              (std::vector<std::string>{"bwepoch.fixed_window", "onset.threshold.noise_relative",
                                        "takeoff.threshold.absolute_force",
                                        "phase.braking_start.zero_net_force"}));
}

// Only the threshold rule puts gravity behind its quantity; every velocity
// rule records the integration it used, and nothing rests on operators.
TEST(PhaseLandmarks, VelocityRulesRecordTheirIntegration) {
    const RunState run = clean_jump();
    const std::vector<NamedText> integration = {
        {"integration_anchor", "integration.anchor.single_point"},
        {"integration_direction", "integration.direction.forward"},
        {"integration_rule", "integration.rule.trapezoid"},
        {"integration_start", "integration.start.detected_onset"},
    };
    {
        const Ran ran = run_row(run, choice("phase.propulsion_start.zero_velocity"));
        EXPECT_EQ(ran.outcome.bound.bound_parameters, integration);
        EXPECT_TRUE(ran.context.globals_behind("propulsion_phase_start_seconds").empty());
        EXPECT_TRUE(ran.context.entries_behind("propulsion_phase_start_seconds").empty());
    }
    {
        const Ran ran = run_row(run, choice("phase.propulsion_start.velocity_threshold"));
        std::vector<NamedText> bound = integration;
        bound.emplace_back("threshold_mps", "0.01");
        EXPECT_EQ(ran.outcome.bound.bound_parameters, bound);
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("threshold_mps"),
                  core::ParameterSource::assumed);
        EXPECT_EQ(ran.context.globals_behind("propulsion_phase_start_seconds"),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
    }
    {
        // Read on force alone: no integration to record.
        const Ran ran = run_row(run, choice("phase.braking_start.zero_net_force", {},
                                            {{"search_signal", "force_bw_crossing"}}));
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{{"search_signal", "force_bw_crossing"}}));
    }
}

// Velocity that falls, then recovers without ever turning positive before
// takeoff at 8:
//   F  1000 1000 1000 600 600 1400 1000 1000 | 0 ...
//   v            0   -0.5 -1.5 -1.5 -1   -1
// The first minimum is at 4; no crossing, so the search falls back to 5.
RunState never_positive() {
    std::vector<double> force = {1000, 1000, 1000, 600, 600, 1400, 1000, 1000};
    force.resize(12, 0.0);
    return jump(std::move(force), 2, 8);
}

// A plate offset after the velocity turns positive at 6 (v[5] = 0,
// v[6] = 0.625):
//   F  1000 1000 1000 600 600 2600 -100 1000 1000 | 0 ...
//   v            0   -0.5 -1.5   0  0.625 -0.75 -0.75
// F[6] < 0 means a[6] = -11 < -g, so the push starts at 7.
RunState plate_offset() {
    std::vector<double> force = {1000, 1000, 1000, 600, 600, 2600, -100, 1000, 1000};
    force.resize(12, 0.0);
    return jump(std::move(force), 2, 9);
}

TEST(PhaseLandmarks, TheAccelerationRuleGoesOnWhereTheVelocityRuleStops) {
    {
        const RunState run = never_positive();
        const core::Refusal refusal =
            refusal_of(run_row(run, choice("phase.propulsion_start.zero_velocity")).outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::no_crossing);
        EXPECT_EQ(refusal.message,
                  "phase.propulsion_start.zero_velocity read 1 candidate and none of them "
                  "qualifies against returned_seconds = 1.25, search_anchor_seconds = 1");
        const Ran ran = run_row(run, choice("phase.propulsive.accel_above_neg_g"));
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(ran.outcome.placed(), (Placed{{"propulsion_phase_start", 5}}));
    }
    {
        const RunState run = plate_offset();
        EXPECT_EQ(run_row(run, choice("phase.propulsion_start.zero_velocity")).outcome.placed(),
                  (Placed{{"propulsion_phase_start", 6}}));
        const Ran ran = run_row(run, choice("phase.propulsive.accel_above_neg_g"));
        EXPECT_EQ(reported(ran.outcome, "propulsion_phase_start_seconds"), 1.75);
        EXPECT_EQ(ran.outcome.placed(), (Placed{{"propulsion_phase_start", 7}}));
    }
}

// Force that never rises above W between onset and takeoff at 6:
//   F  1000 1000 700 600 800 900 | 0 ...
// Peak 900 N at 5, minimum 600 N at 3.
TEST(PhaseLandmarks, APeakAtOrBelowSystemWeight) {
    std::vector<double> force = {1000, 1000, 700, 600, 800, 900};
    force.resize(10, 0.0);
    const RunState run = jump(std::move(force), 2, 6);
    const core::Refusal refusal = refusal_of(
        run_row(run, choice("phase.braking_start.zero_net_force", {},
                            {{"search_signal", "force_bw_crossing"}}))
            .outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::no_crossing);
    EXPECT_EQ(refusal.detail, (core::Detail{{"candidates_read", 1.0},
                                            {"returned_seconds", 1.25},
                                            {"search_anchor_seconds", 0.75}}));
    // The force minimum still stands before the (sub-weight) peak.
    EXPECT_EQ(run_row(run, choice("phase.braking_start.min_force")).outcome.placed(),
              (Placed{{"braking_phase_start", 3}}));
}

TEST(PhaseLandmarks, SearchesThatFindNothingReportNoValue) {
    struct Case {
        const char* name;
        RunState run;
        const char* method_id;
        std::map<std::string, std::string> options;
    };
    RunState takeoff_after_onset = clean_jump();
    takeoff_after_onset.takeoff = 3;
    RunState reversed = clean_jump();
    reversed.onset = 14;
    reversed.takeoff = 2;
    RunState peak_at_onset = clean_jump();
    peak_at_onset.onset = 9;
    RunState takeoff_at_the_end = clean_jump();
    takeoff_at_the_end.takeoff = 20;
    const Case cases[] = {
        {"takeoff one after onset", takeoff_after_onset, "phase.braking_start.zero_net_force",
         {{"search_signal", "velocity_argmin"}}},
        {"takeoff one after onset", takeoff_after_onset, "phase.propulsion_start.zero_velocity",
         {}},
        {"takeoff one after onset", takeoff_after_onset,
         "phase.propulsion_start.velocity_threshold", {}},
        {"takeoff one after onset", takeoff_after_onset,
         "phase.propulsion_end.peak_com_velocity", {{"search_signal", "velocity_argmax"}}},
        {"onset after takeoff", reversed, "phase.propulsion_start.peak_grf", {}},
        {"the force peak at onset", peak_at_onset, "phase.braking_start.zero_net_force",
         {{"search_signal", "force_bw_crossing"}}},
        // Takeoff at n: the force search needs takeoff inside the trace.
        {"takeoff past the last sample", takeoff_at_the_end,
         "phase.propulsion_end.peak_com_velocity", {{"search_signal", "force_bw_crossing"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.method_id);
        RunState run = c.run;
        place_earlier(run, "braking_phase_start", "braking_phase_start",
                      "phase.braking_start.min_force", 4);
        const Ran ran = run_row(run, choice(c.method_id, {}, c.options));
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        ASSERT_EQ(ran.outcome.quantities().size(), 1u);
        EXPECT_FALSE(ran.outcome.quantities()[0].second.has_value());
        EXPECT_TRUE(ran.outcome.placed().empty());
    }
}

// A force sample without a number leaves every velocity from it on without
// one, and takes away the peak a force search looks for: each search that
// reads it declines naming it, whichever of NaN and the infinities it holds.
// With F[8] without a number, every velocity search reads [2, 14); from the
// braking start at 4, the force search reads [4, 14) for its peak at 9. The
// walk down from that peak stops at F[12] = 1000 N, and the push search at
// the crossing, 10, so a sample without a number at takeoff, 14, changes
// neither.
TEST(PhaseLandmarks, AForceSampleWithoutANumberDeclinesEverySearchReadingIt) {
    struct Case {
        const char* method_id;
        std::map<std::string, std::string> options;
        std::size_t at;
        const char* message;  // none: placed as on the clean jump
        std::optional<std::size_t> placed = std::nullopt;
    };
    const Case cases[] = {
        {"phase.braking_start.zero_net_force", {{"search_signal", "velocity_argmin"}}, 8,
         "phase.braking_start.zero_net_force reads samples 2 through 13, and 1 of 12 samples "
         "carry no number; the first is sample 8"},
        {"phase.propulsion_start.zero_velocity", {}, 8,
         "phase.propulsion_start.zero_velocity reads samples 2 through 13, and 1 of 12 samples "
         "carry no number; the first is sample 8"},
        {"phase.propulsion_start.velocity_threshold", {}, 8,
         "phase.propulsion_start.velocity_threshold reads samples 2 through 13, and 1 of 12 "
         "samples carry no number; the first is sample 8"},
        {"phase.propulsive.accel_above_neg_g", {}, 8,
         "phase.propulsive.accel_above_neg_g reads samples 2 through 13, and 1 of 12 samples "
         "carry no number; the first is sample 8"},
        {"phase.propulsion_end.peak_com_velocity", {{"search_signal", "velocity_argmax"}}, 8,
         "phase.propulsion_end.peak_com_velocity reads samples 2 through 13, and 1 of 12 samples "
         "carry no number; the first is sample 8"},
        {"phase.propulsion_end.peak_com_velocity", {{"search_signal", "force_bw_crossing"}}, 6,
         "phase.propulsion_end.peak_com_velocity reads samples 4 through 13, and 1 of 10 samples "
         "carry no number; the first is sample 6"},
        {"phase.propulsion_end.peak_com_velocity", {{"search_signal", "force_bw_crossing"}}, 14,
         nullptr, 12},
        // The force peak, and the lowest force and the crossing before it.
        {"phase.propulsion_start.peak_grf", {}, 8,
         "phase.propulsion_start.peak_grf reads samples 2 through 13, and 1 of 12 samples carry "
         "no number; the first is sample 8"},
        {"phase.braking_start.zero_net_force", {{"search_signal", "force_bw_crossing"}}, 8,
         "phase.braking_start.zero_net_force reads samples 2 through 13, and 1 of 12 samples "
         "carry no number; the first is sample 8"},
        {"phase.propulsive.accel_above_neg_g", {}, 14, nullptr, 10},
    };
    for (const double value : {nan, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.method_id) + " at " + std::to_string(c.at) + " holding " +
                         std::to_string(value));
            RunState run = clean_jump();
            run.signal.samples[c.at] = value;
            place_earlier(run, "braking_phase_start", "braking_phase_start",
                          "phase.braking_start.min_force", 4);
            const Ran ran = run_row(run, choice(c.method_id, {}, c.options));
            if (!c.message) {
                EXPECT_FALSE(ran.outcome.refusal.has_value());
                EXPECT_EQ(ran.outcome.placed().size(), 1u);
                EXPECT_EQ(ran.outcome.placed().at(0).second, *c.placed);
                continue;
            }
            EXPECT_TRUE(ran.outcome.quantities().empty());
            EXPECT_TRUE(ran.outcome.placed().empty());
            const core::Refusal refusal = refusal_of(ran.outcome);
            EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
            EXPECT_EQ(refusal.message, c.message);
        }
    }
}

TEST(PhaseLandmarks, Declines) {
    struct Case {
        const char* name;
        RunState run;
        MethodChoice choice;
        core::RefusalCode code;
        const char* message;
    };
    RunState no_onset = clean_jump();
    no_onset.onset.reset();
    RunState no_spine = clean_jump();
    no_spine.onset.reset();
    no_spine.takeoff.reset();
    RunState reversed = clean_jump();
    reversed.onset = 14;
    reversed.takeoff = 2;
    RunState nan_force = clean_jump();
    nan_force.signal.samples[5] = nan;
    nan_force.signal.samples[6] = nan;
    RunState peak_at_onset = clean_jump();
    peak_at_onset.onset = 9;
    RunState braking_chosen = clean_jump();
    braking_chosen.derived["braking_phase_start"] = choice("phase.braking_start.min_force");
    RunState short_push = clean_jump();
    short_push.takeoff = 3;
    const auto force_end = [] {
        return choice("phase.propulsion_end.peak_com_velocity", {},
                      {{"search_signal", "force_bw_crossing"}});
    };
    const Case cases[] = {
        {"onset missing", no_onset, choice("phase.propulsion_start.zero_velocity"),
         core::RefusalCode::dependency_unresolved,
         "phase.propulsion_start.zero_velocity reads what movement_onset placed, and that step "
         "placed nothing"},
        {"onset and takeoff missing", no_spine, choice("phase.braking_start.min_force"),
         core::RefusalCode::dependency_unresolved,
         "phase.braking_start.min_force reads what movement_onset and takeoff placed, and that "
         "step placed nothing"},
        {"takeoff missing", no_spine, choice("phase.propulsion_end.takeoff"),
         core::RefusalCode::dependency_unresolved,
         "phase.propulsion_end.takeoff reads what takeoff placed, and that step placed nothing"},
        // The span is named as the landmarks gave it.
        {"onset after takeoff", reversed, choice("phase.braking_start.min_force"),
         core::RefusalCode::trace_too_short,
         "phase.braking_start.min_force was given samples 14 to 2, which selects none of the "
         "recording"},
        {"force samples without a number", nan_force, choice("phase.braking_start.min_force"),
         core::RefusalCode::trace_too_short,
         "phase.braking_start.min_force reads samples 2 through 13, and 2 of 12 samples carry "
         "no number; the first is sample 5"},
        {"the force peak at onset", peak_at_onset, choice("phase.braking_start.min_force"),
         core::RefusalCode::trace_too_short,
         "phase.braking_start.min_force was given samples 9 to 9, which selects none of the "
         "recording"},
        {"no velocity crossing at all", short_push, choice("phase.propulsive.accel_above_neg_g"),
         core::RefusalCode::no_crossing,
         "phase.propulsive.accel_above_neg_g(concentric_start_velocity_meters_per_second = 0) "
         "found no crossing within the search bound of 0.75 s"},
        {"no braking-start rule chosen", clean_jump(), force_end(),
         core::RefusalCode::decision_not_made,
         "phase.propulsion_end.peak_com_velocity states every choice behind a number, and "
         "braking_phase_start is still open"},
        {"the braking-start rule placed nothing", braking_chosen, force_end(),
         core::RefusalCode::dependency_unresolved,
         "phase.propulsion_end.peak_com_velocity reads what braking_phase_start placed, and that "
         "step placed nothing"},
        // A faulty option declines before a missing landmark is noticed.
        {"no search signal and no declared default", no_spine,
         choice("phase.braking_start.zero_net_force"),
         core::RefusalCode::required_parameter_unstated,
         "phase.braking_start.zero_net_force publishes no default for search_signal, so it has "
         "to be stated"},
        {"a search signal the rule does not take", no_spine,
         choice("phase.braking_start.zero_net_force", {}, {{"search_signal", "velocity_argmax"}}),
         core::RefusalCode::value_not_accepted,
         "search_signal does not accept velocity_argmax: it takes velocity_argmin, "
         "force_bw_crossing"},
        {"propulsion end without a search signal", clean_jump(),
         choice("phase.propulsion_end.peak_com_velocity"),
         core::RefusalCode::required_parameter_unstated,
         "phase.propulsion_end.peak_com_velocity publishes no default for search_signal, so it "
         "has to be stated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run_row(c.run, c.choice);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        EXPECT_TRUE(ran.outcome.placed().empty());
        const core::Refusal refusal = core::under(refusal_of(ran.outcome), c.choice.method_id);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

TEST(PhaseLandmarks, BrakingStartLookupRecordsItsRead) {
    RunState run = clean_jump();
    {
        const DerivedContext context = run.context();
        EXPECT_EQ(slots::braking_phase_start::placed(context), std::nullopt);
        EXPECT_EQ(context.names_read(), (std::vector<std::string>{"braking_phase_start"}));
    }
    place_earlier(run, "braking_phase_start", "braking_phase_start",
                  "phase.braking_start.min_force", 4);
    EXPECT_EQ(slots::braking_phase_start::placed(run.context()), std::optional<std::size_t>(4));
    run.placed["braking_phase_start"].sample.reset();
    EXPECT_EQ(slots::braking_phase_start::placed(run.context()), std::nullopt);
}

}  // namespace
}  // namespace tavrolin::analysis
