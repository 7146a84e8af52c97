// The landing rules place "landing"; the jump-type rules decide from the
// unweighting before the push whether the trial is a countermovement jump.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_default;
using fixture::run_row;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// 1000 Hz: standing at 800 N for samples 0-49, flight from 50, back on the
// plate at 500 N from `landing`, takeoff at 50.
RunState flight_then(std::size_t landing, std::size_t n = 200) {
    RunState run;
    run.signal = core::Trial{std::vector<double>(n, 800.0), 1000.0};
    for (std::size_t i = 50; i < n; ++i) run.signal.samples[i] = i < landing ? 0.0 : 500.0;
    run.epoch = core::WeighingEpoch{0, 40, core::Level::of(800.0), 0.0};
    run.onset = 10;
    run.takeoff = 50;
    run.place_spine();
    return run;
}

TEST(LandingTiedToTakeoff, PlacesTheReturnToThePlate) {
    RunState run = flight_then(100);
    run.touchdown = 100;
    const Ran ran = run_default(run, "landing.threshold.tied_to_takeoff");
    EXPECT_FALSE(ran.outcome.refusal.has_value());
    EXPECT_EQ(reported(ran.outcome, "landing_seconds"), 0.1);
    EXPECT_EQ(ran.outcome.placed(),
              (std::vector<std::pair<std::string_view, std::size_t>>{{"landing", 100}}));
    EXPECT_EQ(ran.names_read, (std::vector<std::string>{"takeoff", "touchdown"}));
    EXPECT_TRUE(ran.outcome.bound.bound_parameters.empty());
}

// An athlete who never returns within the recording: no value, no refusal.
TEST(LandingTiedToTakeoff, NoTouchdownReportsNoValue) {
    const RunState run = flight_then(1000);
    const Ran ran = run_default(run, "landing.threshold.tied_to_takeoff");
    EXPECT_FALSE(ran.outcome.refusal.has_value());
    ASSERT_EQ(ran.outcome.quantities().size(), 1u);
    EXPECT_EQ(ran.outcome.quantities()[0].first, "landing_seconds");
    EXPECT_FALSE(ran.outcome.quantities()[0].second.has_value());
    EXPECT_TRUE(ran.outcome.placed().empty());
}

// Both landing rules need a takeoff to land from.
TEST(Landing, DeclinesWithoutTakeoff) {
    for (const char* id : {"landing.threshold.tied_to_takeoff", "landing.threshold.absolute_force"}) {
        SCOPED_TRACE(id);
        RunState run = flight_then(100);
        run.takeoff.reset();
        const Ran ran = run_default(run, id);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::dependency_unresolved);
        EXPECT_EQ(refusal.message,
                  std::string(id) + " reads what takeoff placed, and that step placed nothing");
    }
}

// A stated touchdown the recording does not hold after takeoff places no
// landing: 200 samples, takeoff at 50.
TEST(LandingTiedToTakeoff, RefusesAStatedTouchdownOutsideTheFlight) {
    struct Case {
        std::size_t touchdown;
        const char* message;
    };
    const Case cases[] = {
        {200, "touchdown_index does not accept 200: it takes a sample of this recording, from 0 "
              "to 199"},
        {20, "touchdown_index does not accept 20: it takes a sample after the takeoff at sample "
             "50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.touchdown);
        RunState run = flight_then(100);
        run.touchdown = c.touchdown;
        const Ran ran = run_default(run, "landing.threshold.tied_to_takeoff");
        EXPECT_TRUE(ran.outcome.placed().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// 15 ms at 1000 Hz is 15 samples at or above 20 N, counted from the crossing
// sample; a sample below ends the candidate, and the next candidate needs a
// new crossing from below. A sample without a number among those the search
// reads, from takeoff through the run that confirms the landing, could hide
// a landing or cut its run short: the rule declines naming it.
TEST(LandingAbsoluteForce, NeedsASustainedRunFromACrossing) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, double>> changes;  // sample, force
        std::size_t landing;
        const char* message = nullptr;  // none: placed at `landing`
    };
    const Case cases[] = {
        {"clean", {}, 100},
        {"fourteen then a drop", {{114, 0.0}}, 115},
        {"no number right after the run", {{115, nan}}, 100},
        // The run from 100 is cut at 105; the next crossing, at 152, is
        // confirmed at 166.
        {"no number inside the run", {{105, nan}, {151, 0.0}}, 0,
         "landing.threshold.absolute_force reads samples 50 through 166, and 1 of 117 samples "
         "carry no number; the first is sample 105"},
        {"no number in the flight", {{70, nan}}, 0,
         "landing.threshold.absolute_force reads samples 50 through 114, and 1 of 65 samples "
         "carry no number; the first is sample 70"},
        {"no number at takeoff, before the first crossing", {{50, nan}}, 0,
         "landing.threshold.absolute_force reads samples 50 through 114, and 1 of 65 samples "
         "carry no number; the first is sample 50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = flight_then(100);
        for (const auto& [at, force] : c.changes) run.signal.samples[at] = force;
        const Ran ran = run_default(run, "landing.threshold.absolute_force");
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{{"persistence_ms", "15"}, {"threshold_n", "20"}}));
        if (c.message) {
            EXPECT_TRUE(ran.outcome.quantities().empty());
            EXPECT_TRUE(ran.outcome.placed().empty());
            const core::Refusal refusal = refusal_of(ran.outcome);
            EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
            EXPECT_EQ(refusal.message, c.message);
            continue;
        }
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(ran.outcome.placed(),
                  (std::vector<std::pair<std::string_view, std::size_t>>{{"landing", c.landing}}));
        EXPECT_EQ(reported(ran.outcome, "landing_seconds"),
                  (1.0 / 1000.0) * static_cast<double>(c.landing));
    }
}

// A recording that opens on an empty plate: the athlete steps on at sample
// 10, well before takeoff. The search starts after takeoff, so the step on
// is not the landing.
TEST(LandingAbsoluteForce, SearchesFromTheSampleAfterTakeoff) {
    RunState run = flight_then(100);
    for (std::size_t i = 0; i < 10; ++i) run.signal.samples[i] = 0.0;
    const Ran ran = run_default(run, "landing.threshold.absolute_force");
    ASSERT_FALSE(ran.outcome.refusal.has_value());
    EXPECT_EQ(ran.outcome.placed(),
              (std::vector<std::pair<std::string_view, std::size_t>>{{"landing", 100}}));
    EXPECT_EQ(ran.names_read, (std::vector<std::string>{"takeoff"}));
}

TEST(LandingAbsoluteForce, DeclinesWhenNothingRisesBackThroughTheThreshold) {
    const RunState run = flight_then(1000);
    MethodChoice choice = fixture::default_choice("landing.threshold.absolute_force");
    choice.parameters["threshold_n"] = 50.0;
    const Ran ran = run_row(run, choice);
    EXPECT_TRUE(ran.outcome.quantities().empty());
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::no_crossing);
    // The search bound is the whole trace: 200 samples at 1000 Hz.
    EXPECT_EQ(refusal.message,
              "landing.threshold.absolute_force(threshold_n = 50) found no crossing within the "
              "search bound of 0.2 s");
}

// Standing at 800 N, an unweighting down to `lowest`, a push to 1600 N that
// falls back to 0 N as the feet leave the plate at sample 60.
RunState jump_with_dip(double lowest) {
    RunState run;
    run.signal = core::Trial{std::vector<double>(80, 800.0), 1000.0};
    std::vector<double>& f = run.signal.samples;
    for (std::size_t i = 20; i < 30; ++i) f[i] = lowest;
    for (std::size_t i = 30; i < 40; ++i) f[i] = 1200.0;
    f[40] = 1600.0;
    for (std::size_t i = 41; i < 60; ++i) f[i] = 1600.0 - 80.0 * static_cast<double>(i - 40);
    for (std::size_t i = 60; i < 80; ++i) f[i] = 0.0;
    run.epoch = core::WeighingEpoch{0, 15, core::Level::of(800.0), 0.0};
    run.onset = 20;
    run.takeoff = 60;
    run.place_spine();
    return run;
}

TEST(JumpType, FixedThresholdDecidesFromTheUnweightingDip) {
    struct Case {
        double lowest;
        double unloading;
        double is_countermovement;
    };
    // 800 - 500 = 300 N is more than 250 N; 800 - 550 = 250 N is not.
    for (const Case c : {Case{500.0, 300.0, 1.0}, Case{550.0, 250.0, 0.0}}) {
        SCOPED_TRACE(c.lowest);
        const Ran ran = run_default(jump_with_dip(c.lowest), "qc.jump_type_autodetection.torvik");
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        ASSERT_EQ(ran.outcome.quantities().size(), 3u);
        EXPECT_EQ(ran.outcome.quantities()[0],
                  (std::pair<std::string_view, std::optional<double>>{
                      "jump_type_is_countermovement", c.is_countermovement}));
        EXPECT_EQ(ran.outcome.quantities()[1].second, c.unloading);
        EXPECT_EQ(ran.outcome.quantities()[2].second, 250.0);
        EXPECT_EQ(ran.names_read,
                  (std::vector<std::string>{"movement_onset", "takeoff", "weighing_epoch"}));
    }
}

// A squat jump rises from standing with no unweighting. Its force falls to
// almost nothing as the feet leave the plate, which is no unweighting either.
TEST(JumpType, SquatJumpIsNotACountermovementJump) {
    RunState run = jump_with_dip(800.0);
    run.signal.samples[22] = 798.0;  // plate noise after onset, before the push
    for (const char* id :
         {"qc.jump_type_autodetection.torvik", "qc.jump_type_autodetection.mass_scaled"}) {
        SCOPED_TRACE(id);
        run.body_mass_kilograms = 80.0;
        const Ran ran = run_default(run, id);
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(reported(ran.outcome, "jump_type_is_countermovement"), 0.0);
        // 800 - 798: the standing noise before the push.
        EXPECT_EQ(reported(ran.outcome, "jump_type_unweighting_newtons"), 2.0);
    }
}

// The dip is looked for within the movement: from the later of the weighing
// window's end and onset, or from onset where the window does not close
// before takeoff. Before it, the empty plate of an athlete stepping on, or one
// spike while standing, in the window or after it, would stand in for the
// dip.
TEST(JumpType, DipIsLookedForWithinTheMovement) {
    struct Case {
        const char* what;
        RunState run;
        std::vector<std::string> names_read;
    };
    RunState stepping_on = jump_with_dip(500.0);
    for (std::size_t i = 0; i < 5; ++i) stepping_on.signal.samples[i] = 0.0;
    stepping_on.epoch = core::WeighingEpoch{5, 15, core::Level::of(800.0), 0.0};
    stepping_on.place_spine();
    RunState standing_spike = jump_with_dip(500.0);
    standing_spike.signal.samples[8] = 3000.0;
    // After the window's end at 15, before onset at 20.
    RunState bump_after_weighing = jump_with_dip(500.0);
    for (std::size_t i = 15; i < 18; ++i) bump_after_weighing.signal.samples[i] = 2000.0;
    // No onset: the search starts at the window's end, as it always did.
    RunState no_onset_known = jump_with_dip(500.0);
    no_onset_known.onset.reset();
    no_onset_known.place_spine();
    // Weighed in the standing after landing, so the search starts at onset.
    RunState weighed_after = jump_with_dip(500.0);
    for (std::size_t i = 0; i < 5; ++i) weighed_after.signal.samples[i] = 0.0;
    weighed_after.signal.samples.resize(100, 800.0);
    weighed_after.epoch = core::WeighingEpoch{85, 100, core::Level::of(800.0), 0.0};
    weighed_after.place_spine();
    const Case cases[] = {
        {"stepping on", stepping_on, {"movement_onset", "takeoff", "weighing_epoch"}},
        {"a spike while standing", standing_spike, {"movement_onset", "takeoff", "weighing_epoch"}},
        {"a bump after the weighing", bump_after_weighing,
         {"movement_onset", "takeoff", "weighing_epoch"}},
        {"no onset known", no_onset_known, {"movement_onset", "takeoff", "weighing_epoch"}},
        {"weighed after the landing", weighed_after,
         {"movement_onset", "takeoff", "weighing_epoch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = run_default(c.run, "qc.jump_type_autodetection.torvik");
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        // 800 - 500 N.
        EXPECT_EQ(reported(ran.outcome, "jump_type_unweighting_newtons"), 300.0);
        EXPECT_EQ(reported(ran.outcome, "jump_type_is_countermovement"), 1.0);
        EXPECT_EQ(ran.names_read, c.names_read);
    }
    // Weighed after the landing and no onset: nothing to start from.
    RunState no_onset = weighed_after;
    no_onset.onset.reset();
    no_onset.place_spine();
    const Ran declined = run_default(no_onset, "qc.jump_type_autodetection.torvik");
    ASSERT_TRUE(declined.outcome.refusal.has_value());
    EXPECT_EQ(refusal_of(declined.outcome).message,
              "qc.jump_type_autodetection.torvik reads what movement_onset placed, and that "
              "step placed nothing");
}

TEST(JumpType, MassScaledThreshold) {
    struct Case {
        double mass;
        double threshold;
    };
    // At the anchor mass the threshold is the stated one; at 70 kg it is
    // 250 x (70 / 87.5)^0.667 = 250 x 0.8^0.667.
    for (const Case c : {Case{87.5, 250.0}, Case{70.0, 250.0 * std::pow(0.8, 0.667)}}) {
        SCOPED_TRACE(c.mass);
        RunState run = jump_with_dip(560.0);
        run.body_mass_kilograms = c.mass;
        const Ran ran = run_default(run, "qc.jump_type_autodetection.mass_scaled");
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(reported(ran.outcome, "jump_type_threshold_newtons"), c.threshold);
        // 240 N of unloading is under 250 N and over 250 x 0.8^0.667 = 215.7 N.
        EXPECT_EQ(reported(ran.outcome, "jump_type_is_countermovement"),
                  c.mass == 70.0 ? 1.0 : 0.0);
        EXPECT_EQ(ran.outcome.bound.numeric_values.at("body_mass_kilograms"), c.mass);
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("body_mass_kilograms"),
                  core::ParameterSource::stated);
    }
}

TEST(JumpType, Declines) {
    // Without a body mass, even when takeoff is missing too.
    RunState run = jump_with_dip(500.0);
    run.takeoff.reset();
    const Ran unweighed = run_default(run, "qc.jump_type_autodetection.mass_scaled");
    const core::Refusal mass = refusal_of(unweighed.outcome);
    EXPECT_EQ(mass.code, core::RefusalCode::required_parameter_unstated);
    EXPECT_EQ(mass.message,
              "qc.jump_type_autodetection.mass_scaled publishes no default for "
              "body_mass_kilograms, so it has to be stated");
    EXPECT_EQ(unweighed.outcome.bound.bound_parameters,
              (std::vector<NamedText>{{"anchor_mass_kg", "87.5"}, {"exponent", "0.667"},
                                      {"threshold_n", "250"}}));

    const core::Refusal no_takeoff =
        refusal_of(run_default(run, "qc.jump_type_autodetection.torvik").outcome);
    EXPECT_EQ(no_takeoff.code, core::RefusalCode::dependency_unresolved);

    // The highest force between onset and takeoff is the first sample read:
    // no dip before it. The refusal counts the samples read, from onset at 40
    // (the push's peak) to takeoff at 60, or none from onset at takeoff.
    const struct {
        std::size_t onset;
        const char* message;
    } searches[] = {
        {40, "qc.jump_type_autodetection.torvik read 20 candidates and none of them qualifies "
             "against takeoff_sample = 60"},
        {60, "qc.jump_type_autodetection.torvik read 0 candidates and none of them qualifies "
             "against takeoff_sample = 60"},
    };
    for (const auto& search : searches) {
        SCOPED_TRACE(search.onset);
        RunState falling = jump_with_dip(500.0);
        falling.onset = search.onset;
        falling.place_spine();
        const core::Refusal no_dip =
            refusal_of(run_default(falling, "qc.jump_type_autodetection.torvik").outcome);
        EXPECT_EQ(no_dip.code, core::RefusalCode::no_crossing);
        EXPECT_EQ(no_dip.message, search.message);
    }
}

}  // namespace
}  // namespace tavrolin::analysis
