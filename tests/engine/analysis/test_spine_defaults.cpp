// The six spine default methods and the three integration rules, run through
// their binding rows on a synthetic countermovement jump whose numbers can be
// worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::expect_close;
using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_default;
using fixture::run_row;

// 100 Hz, system weight 800 N, gravity 10 m/s2 (so the mass is 80 kg):
// standing 800 N for samples 0-99, unweighting at 400 N for 100-119, a push
// at 1400 N for 120-159, flight (0 N) for 160-199, back at 800 N from 200.
// Onset 100, takeoff 160, touchdown 200.
RunState countermovement_jump(std::size_t takeoff = 160) {
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    run.signal.samples.assign(250, 800.0);
    for (std::size_t i = 100; i < 120; ++i) run.signal.samples[i] = 400.0;
    for (std::size_t i = 120; i < 160; ++i) run.signal.samples[i] = 1400.0;
    for (std::size_t i = takeoff; i < 200; ++i) run.signal.samples[i] = 0.0;
    run.epoch = core::WeighingEpoch{0, 100, core::Level::of(800.0), 0.0};
    run.onset = 100;
    run.takeoff = takeoff;
    run.touchdown = 200;
    run.gravity = 10.0;
    run.gravity_source = core::ParameterSource::stated;
    run.place_spine();
    return run;
}

// Within a few units in the last place of the hand figure.
TEST(SpineDefaults, MatchTheHandCalculation) {
    const RunState run = countermovement_jump();
    // Trapezoids of F - W from onset to takeoff - 1: 19 at -400 N, one at
    // (400 + 1400) / 2 - 800 = 100 N, 39 at +600 N; 15900 N x 0.01 s.
    constexpr double net_impulse = 159.0;
    // v = J / m = 159 / 80.
    constexpr double takeoff_velocity = 1.9875;
    // v^2 / 2g = 3.95015625 / 20.
    constexpr double height_from_velocity = 0.1975078125;
    // (160 - 100) x 0.01 s.
    constexpr double time_to_takeoff = 0.6;
    // g t^2 / 8 with t = (200 - 160) x 0.01 = 0.4 s: 10 x 0.16 / 8.
    constexpr double height_from_flight = 0.2;

    expect_close(reported(run_default(run, "time_to_takeoff.onset_to_takeoff").outcome,
                          "time_to_takeoff_seconds"),
                 time_to_takeoff);
    expect_close(reported(run_default(run, "flight_time.takeoff_to_touchdown").outcome,
                          "flight_time_seconds"),
                 0.4);
    const Ran impulse = run_default(run, "impulse.net_vertical.as_performance_determinant");
    ASSERT_EQ(impulse.outcome.quantities().size(), 2u);
    EXPECT_EQ(impulse.outcome.quantities()[0].first, "net_impulse_newton_seconds");
    expect_close(impulse.outcome.quantities()[0].second, net_impulse);
    EXPECT_EQ(impulse.outcome.quantities()[1].first, "takeoff_velocity_meters_per_second");
    expect_close(impulse.outcome.quantities()[1].second, takeoff_velocity);
    expect_close(reported(run_default(run, "jumpheight.takeoff.impulse_momentum").outcome,
                          "jump_height_from_takeoff_meters"),
                 height_from_velocity);
    expect_close(reported(run_default(run, "jumpheight.takeoff.flight_time").outcome,
                          "jump_height_from_flight_time_meters"),
                 height_from_flight);
    // Jump height over time to takeoff: 0.1975078125 / 0.6.
    expect_close(reported(run_default(run, "rsimod.jh_tov_over_ttt").outcome,
                          "reactive_strength_index_modified"),
                 height_from_velocity / time_to_takeoff);
}

TEST(SpineDefaults, TakeoffOneSampleAfterOnset) {
    const RunState run = countermovement_jump(101);
    for (const char* id : {"impulse.net_vertical.as_performance_determinant",
                           "integration.rule.trapezoid", "integration.rule.rectangle"}) {
        SCOPED_TRACE(id);
        // No trapezoid fits between onset and the last sample on the plate.
        EXPECT_EQ(reported(run_default(run, id).outcome, "net_impulse_newton_seconds"), 0.0);
    }
    expect_close(reported(run_default(run, "time_to_takeoff.onset_to_takeoff").outcome,
                          "time_to_takeoff_seconds"),
                 0.01);
    // The velocity at onset is zero: the centre of mass does not leave the
    // plate rising, so there is no height to divide.
    const Ran index = run_default(run, "rsimod.jh_tov_over_ttt");
    EXPECT_TRUE(index.outcome.quantities().empty());
    const core::Refusal refusal = refusal_of(index.outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
    EXPECT_EQ(refusal.message,
              "takeoff does not accept 1.01: it takes a takeoff the centre of mass leaves rising, "
              "where this one leaves it travelling at 0.0000 m/s");
}

// What the two values of row 34 rest on: the default integration and gravity
// behind the velocity, nothing behind the impulse.
TEST(SpineDefaults, RecordTheIntegrationBehindTheVelocity) {
    const RunState run = countermovement_jump();
    const Ran ran = run_default(run, "impulse.net_vertical.as_performance_determinant");
    const std::vector<std::string> defaults = {
        "integration.rule.trapezoid", "integration.direction.forward",
        "integration.start.detected_onset", "integration.anchor.single_point"};
    EXPECT_EQ(ran.context.entries_behind("takeoff_velocity_meters_per_second"), defaults);
    EXPECT_EQ(ran.context.globals_behind("takeoff_velocity_meters_per_second"),
              (std::vector<std::string>{"gravity_meters_per_second_squared"}));
    EXPECT_TRUE(ran.context.entries_behind("net_impulse_newton_seconds").empty());
    EXPECT_TRUE(ran.context.globals_behind("net_impulse_newton_seconds").empty());
    EXPECT_EQ(ran.outcome.bound.bound_parameters,
              (std::vector<NamedText>{
                  {"integration_anchor", "integration.anchor.single_point"},
                  {"integration_direction", "integration.direction.forward"},
                  {"integration_rule", "integration.rule.trapezoid"},
                  {"integration_start", "integration.start.detected_onset"},
              }));
    for (const auto& [name, source] : ran.outcome.bound.parameter_sources) {
        EXPECT_EQ(source, core::ParameterSource::assumed) << name;
    }
    EXPECT_EQ(ran.outcome.bound.method_source, core::ParameterSource::assumed);
    EXPECT_EQ(ran.names_read,
              (std::vector<std::string>{"movement_onset", "takeoff", "weighing_epoch"}));
    EXPECT_EQ(ran.rules_read,
              (std::vector<std::string>{"bwepoch.fixed_window", "onset.threshold.noise_relative",
                                        "takeoff.threshold.absolute_force"}));
    EXPECT_TRUE(ran.warnings.empty());
}

// The flight-time height takes gravity as a parameter: its own stated value
// wins, else the run's gravity with the run's source.
TEST(SpineDefaults, FlightTimeHeightReadsGravityAsAParameter) {
    struct Case {
        const char* name;
        std::optional<double> stated;
        core::ParameterSource run_source;
        double gravity;
        core::ParameterSource source;
    };
    const Case cases[] = {
        {"run gravity stated", std::nullopt, core::ParameterSource::stated, 10.0,
         core::ParameterSource::stated},
        {"run gravity assumed", std::nullopt, core::ParameterSource::assumed, 10.0,
         core::ParameterSource::assumed},
        {"own gravity", 9.0, core::ParameterSource::assumed, 9.0, core::ParameterSource::stated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = countermovement_jump();
        run.gravity_source = c.run_source;
        MethodChoice choice = fixture::default_choice("jumpheight.takeoff.flight_time");
        if (c.stated) choice.parameters["gravity"] = *c.stated;
        const Ran ran = run_row(run, choice);
        // g t^2 / 8 with t = 0.4 s.
        expect_close(reported(ran.outcome, "jump_height_from_flight_time_meters"),
                     c.gravity * 0.16 / 8.0);
        EXPECT_EQ(ran.outcome.bound.numeric_values.at("gravity"), c.gravity);
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("gravity"), c.source);
        EXPECT_EQ(ran.context.globals_behind("jump_height_from_flight_time_meters"),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
    }
}

// A stated gravity moves every velocity and height, but not the impulse.
TEST(SpineDefaults, ImpulseDoesNotDependOnGravity) {
    RunState standard = countermovement_jump();
    standard.gravity = STANDARD_GRAVITY;
    const RunState stated = countermovement_jump();
    for (const char* id : {"impulse.net_vertical.as_performance_determinant",
                           "integration.rule.trapezoid"}) {
        SCOPED_TRACE(id);
        const auto a = reported(run_default(standard, id).outcome, "net_impulse_newton_seconds");
        const auto b = reported(run_default(stated, id).outcome, "net_impulse_newton_seconds");
        ASSERT_TRUE(a && b);
        EXPECT_NEAR(*a, *b, 1e-10);
        EXPECT_NE(
            reported(run_default(standard, id).outcome, "takeoff_velocity_meters_per_second"),
            reported(run_default(stated, id).outcome, "takeoff_velocity_meters_per_second"));
    }
}

TEST(IntegrationRules, EachRuleIntegratesTheNetForceItsOwnWay) {
    const RunState run = countermovement_jump();
    // Trapezoid as row 34: 159 N.s. Rectangle sums F[j] - W for j = 100..158:
    // 20 x -400 + 39 x 600 = 15400 N, so 154 N.s.
    const double impulses[] = {159.0, 154.0};
    const char* ids[] = {"integration.rule.trapezoid", "integration.rule.rectangle"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ids[i]);
        const Ran ran = run_default(run, ids[i]);
        expect_close(reported(ran.outcome, "net_impulse_newton_seconds"), impulses[i]);
        // v = J / m with m = 80 kg.
        expect_close(reported(ran.outcome, "takeoff_velocity_meters_per_second"),
                     impulses[i] / 80.0);
        const std::vector<std::string> entries = {ids[i], "integration.direction.forward",
                                                  "integration.start.detected_onset",
                                                  "integration.anchor.single_point"};
        EXPECT_EQ(ran.context.entries_behind("net_impulse_newton_seconds"), entries);
        EXPECT_EQ(ran.context.entries_behind("takeoff_velocity_meters_per_second"), entries);
        EXPECT_TRUE(ran.context.globals_behind("net_impulse_newton_seconds").empty());
        // The rule is the method itself, so it is not among the bound values.
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{
                      {"integration_anchor", "integration.anchor.single_point"},
                      {"integration_direction", "integration.direction.forward"},
                      {"integration_start", "integration.start.detected_onset"},
                  }));
    }
}

TEST(IntegrationRules, SimpsonStartsWithATrapezoidStep) {
    // Takeoff two samples after onset: the one step up to takeoff - 1 is a
    // trapezoid under both rules.
    const RunState run = countermovement_jump(102);
    const auto simpson = reported(run_default(run, "integration.rule.simpson").outcome,
                                  "net_impulse_newton_seconds");
    const auto trapezoid = reported(run_default(run, "integration.rule.trapezoid").outcome,
                                    "net_impulse_newton_seconds");
    ASSERT_TRUE(simpson && trapezoid);
    EXPECT_EQ(*simpson, *trapezoid);
    // One trapezoid at 400 - 800 over 0.01 s.
    expect_close(simpson, -4.0);
}

// Landmarks the methods need and do not find decline the method; the run
// goes on.
TEST(SpineDefaults, DeclineForMissingLandmarks) {
    const char* through_landmarks[] = {
        "time_to_takeoff.onset_to_takeoff", "impulse.net_vertical.as_performance_determinant",
        "jumpheight.takeoff.impulse_momentum", "rsimod.jh_tov_over_ttt",
        "integration.rule.simpson"};
    struct Spine {
        const char* name;
        std::optional<std::size_t> onset;
        std::optional<std::size_t> takeoff;
    };
    const Spine spines[] = {{"no onset", std::nullopt, 160},
                            {"no takeoff", 100, std::nullopt},
                            {"onset at takeoff", 160, 160}};
    for (const Spine& spine : spines) {
        RunState run = countermovement_jump();
        run.onset = spine.onset;
        run.takeoff = spine.takeoff;
        for (const char* id : through_landmarks) {
            SCOPED_TRACE(std::string(spine.name) + ", " + id);
            const Ran ran = run_default(run, id);
            EXPECT_TRUE(ran.outcome.quantities().empty());
            const core::Refusal refusal = refusal_of(ran.outcome);
            EXPECT_EQ(refusal.code, core::RefusalCode::dependency_unresolved);
            EXPECT_EQ(refusal.available, (std::vector<std::string>{"movement_onset", "takeoff"}));
            EXPECT_EQ(refusal.message, std::string(id) +
                                           " reads what movement_onset and takeoff placed, and "
                                           "that step placed nothing");
        }
    }
    RunState run = countermovement_jump();
    run.takeoff.reset();
    for (const char* id : {"flight_time.takeoff_to_touchdown", "jumpheight.takeoff.flight_time"}) {
        SCOPED_TRACE(id);
        const core::Refusal refusal = refusal_of(run_default(run, id).outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::dependency_unresolved);
        EXPECT_EQ(refusal.message,
                  std::string(id) + " reads what takeoff placed, and that step placed nothing");
    }
}

// An athlete still in the air when the recording ends gives no flight time.
TEST(SpineDefaults, NoTouchdownMeansNoLandingInTheRecording) {
    struct Case {
        std::size_t takeoff;
        std::size_t samples_after_takeoff;
    };
    // n - takeoff - 1 with n = 250.
    for (const Case c : {Case{160, 89}, Case{249, 0}}) {
        RunState run = countermovement_jump(c.takeoff);
        run.touchdown.reset();
        for (const char* id :
             {"flight_time.takeoff_to_touchdown", "jumpheight.takeoff.flight_time"}) {
            SCOPED_TRACE(id);
            const Ran ran = run_default(run, id);
            EXPECT_TRUE(ran.outcome.quantities().empty());
            const core::Refusal refusal = refusal_of(ran.outcome);
            EXPECT_EQ(refusal.code, core::RefusalCode::dependency_unresolved);
            EXPECT_EQ(refusal.detail.at("samples_after_takeoff"),
                      static_cast<double>(c.samples_after_takeoff));
            EXPECT_EQ(refusal.available, (std::vector<std::string>{"landing"}));
            EXPECT_EQ(refusal.message,
                      std::string(id) +
                          " measures to the return to the plate, and the athlete is off the plate "
                          "for all " +
                          std::to_string(c.samples_after_takeoff) +
                          " samples after takeoff, so this recording carries no landing");
            // A declining method still reports what it bound.
            if (std::string_view(id) == "jumpheight.takeoff.flight_time") {
                EXPECT_EQ(ran.outcome.bound.numeric_values.at("gravity"), 10.0);
            }
        }
    }
}

// A stated touchdown that the method read is recorded among its bound values.
TEST(SpineDefaults, StatedTouchdownIsRecordedWhenRead) {
    const RunState run = countermovement_jump();
    Ran flight = run_default(run, "flight_time.takeoff_to_touchdown");
    record_stated_touchdown(flight.context, flight.outcome.bound, 200);
    EXPECT_EQ(flight.outcome.bound.bound_parameters,
              (std::vector<NamedText>{{"touchdown_index", "200"}}));
    EXPECT_EQ(flight.outcome.bound.numeric_values.at("touchdown_index"), 200.0);
    EXPECT_EQ(flight.outcome.bound.parameter_sources.at("touchdown_index"),
              core::ParameterSource::stated);
    // Reading the end of the jump through the landmarks does not read touchdown.
    Ran impulse = run_default(run, "jumpheight.takeoff.impulse_momentum");
    const std::size_t before = impulse.outcome.bound.bound_parameters.size();
    record_stated_touchdown(impulse.context, impulse.outcome.bound, 200);
    EXPECT_EQ(impulse.outcome.bound.bound_parameters.size(), before);
    // Nothing is stated: nothing is recorded.
    Ran unstated = run_default(run, "flight_time.takeoff_to_touchdown");
    record_stated_touchdown(unstated.context, unstated.outcome.bound, std::nullopt);
    EXPECT_TRUE(unstated.outcome.bound.bound_parameters.empty());
}

// A parameter the caller states that the method never reads is reported.
TEST(SpineDefaults, UnreadParametersAreReported) {
    const RunState run = countermovement_jump();
    MethodChoice choice = fixture::default_choice("time_to_takeoff.onset_to_takeoff");
    choice.method_from_registry_default = false;
    choice.parameters["k"] = 3.0;
    choice.options["phase"] = "braking";
    const Ran ran = run_row(run, choice);
    EXPECT_EQ(ran.outcome.bound.unread_parameters, (std::vector<std::string>{"k", "phase"}));
    EXPECT_EQ(ran.outcome.bound.method_source, core::ParameterSource::stated);
}

}  // namespace
}  // namespace tavrolin::analysis
