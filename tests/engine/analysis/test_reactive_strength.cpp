// Reactive strength from flight time, the flight-time ratio, the RPeM index
// and time to stabilisation, run through their binding rows on a synthetic
// countermovement jump whose figures can be worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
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
using fixture::run_row;

// 100 Hz, system weight 800 N, gravity 10 m/s2 (mass 80 kg): standing 800 N
// for samples 0-99, 400 N for 100-119, 1400 N from 120 to takeoff, flight
// (0 N) to 199, back at 800 N from 200 to 249. Onset 100, touchdown 200.
RunState countermovement_jump(std::size_t takeoff = 160) {
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    run.signal.samples.assign(250, 800.0);
    for (std::size_t i = 100; i < 120; ++i) run.signal.samples[i] = 400.0;
    for (std::size_t i = 120; i < takeoff; ++i) run.signal.samples[i] = 1400.0;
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

MethodChoice choice_of(std::string_view method_id) {
    MethodChoice choice;
    choice.method_id = std::string(method_id);
    return choice;
}

// A landmark an earlier row placed.
void place(RunState& run, const std::string& name, std::size_t sample) {
    run.placed[name] = PlacedSample{sample, {"an.earlier.rule"}, {}, {}, 4};
    run.derived[name] = choice_of("an.earlier.rule");
}

// Flight 0.4 s, time to takeoff 0.6 s, flight-time height g t^2 / 8 = 0.2 m.
TEST(ReactiveStrength, FlightTimeIndexAndRatioMatchTheHandCalculation) {
    const RunState run = countermovement_jump();
    const Ran index = run_row(run, choice_of("rsimod.jh_ft_over_ttt"));
    expect_close(reported(index.outcome, "reactive_strength_index_modified"), 0.2 / 0.6);
    EXPECT_EQ(index.context.globals_behind("reactive_strength_index_modified"),
              (std::vector<std::string>{"gravity_meters_per_second_squared"}));
    EXPECT_TRUE(index.context.entries_behind("reactive_strength_index_modified").empty());

    MethodChoice ratio_choice = choice_of("ratio.ft_over_ttt.cmj");
    // Any text names the vendor, the empty text too; it enters nothing.
    ratio_choice.options["vendor_name"] = "";
    const Ran ratio = run_row(run, ratio_choice);
    expect_close(reported(ratio.outcome, "reactive_strength_ratio"), 0.4 / 0.6);
    EXPECT_TRUE(ratio.outcome.bound.bound_parameters.empty());
    EXPECT_TRUE(ratio.outcome.bound.unread_parameters.empty());
    EXPECT_TRUE(ratio.context.globals_behind("reactive_strength_ratio").empty());
}

TEST(ReactiveStrength, FlightTimeRulesDecline) {
    struct Case {
        const char* name;
        const char* method_id;
        bool vendor;
        std::optional<std::size_t> onset;
        std::optional<std::size_t> touchdown;
        core::RefusalCode code;
        const char* message;
    };
    const Case cases[] = {
        {"no vendor", "ratio.ft_over_ttt.cmj", false, 100, 200,
         core::RefusalCode::required_parameter_unstated,
         "ratio.ft_over_ttt.cmj publishes no default for vendor_name, so it has to be stated"},
        {"onset after takeoff", "rsimod.jh_ft_over_ttt", true, 170, 200,
         core::RefusalCode::dependency_unresolved,
         "rsimod.jh_ft_over_ttt reads what movement_onset and takeoff placed, and that step "
         "placed nothing"},
        {"no touchdown", "rsimod.jh_ft_over_ttt", true, 100, std::nullopt,
         core::RefusalCode::dependency_unresolved,
         "rsimod.jh_ft_over_ttt measures to the return to the plate, and the athlete is off the "
         "plate for all 89 samples after takeoff, so this recording carries no landing"},
        {"ratio without touchdown", "ratio.ft_over_ttt.cmj", true, 100, std::nullopt,
         core::RefusalCode::dependency_unresolved,
         "ratio.ft_over_ttt.cmj measures to the return to the plate, and the athlete is off the "
         "plate for all 89 samples after takeoff, so this recording carries no landing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = countermovement_jump();
        run.onset = c.onset;
        run.touchdown = c.touchdown;
        run.place_spine();
        MethodChoice choice = choice_of(c.method_id);
        if (c.vendor) choice.options["vendor_name"] = "any";
        const Ran ran = run_row(run, choice);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// The velocity of the jump above, trapezoid from onset: -0.05 m/s a sample
// to -0.95 at 119, -0.9375 at 120, then +0.075 a sample: v[140 + j] =
// 0.5625 + 0.075 j and the takeoff velocity v[159] = 1.9875 m/s. Its height
// v^2 / 2g = 0.1975078125 m. From 140 to 159 the trapezoids of v add to
// 19 x 0.5625 + 0.075 x 180.5 = 24.225, times 0.01 s: d = 0.24225 m.
TEST(RpemIndex, EachVelocityTermDividesTheDistanceItsOwnWay) {
    constexpr double height = 0.1975078125;
    constexpr double v = 1.9875;
    constexpr double d = 0.24225;
    struct Case {
        const char* term;
        double expected;
    };
    const Case cases[] = {
        // Push-off duration d / (v / 2).
        {"mean_from_takeoff_velocity", height / (d / (0.5 * v))},
        // d over the mean velocity is the push-off time itself: 19 x 0.01 s.
        {"mean_over_push_off", height / 0.19},
        {"takeoff", height / (d / v)},
    };
    RunState run = countermovement_jump();
    place(run, "propulsion_phase_start", 140);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        MethodChoice choice = choice_of("index.rpem.umbresta");
        choice.options["velocity_term"] = c.term;
        const Ran ran = run_row(run, choice);
        const std::optional<double> index = reported(ran.outcome, "rpem_index_meters_per_second");
        ASSERT_TRUE(index.has_value());
        EXPECT_NEAR(*index, c.expected, 1e-12);
        EXPECT_EQ(ran.context.entries_behind("rpem_index_meters_per_second"),
                  (std::vector<std::string>{
                      "integration.rule.trapezoid", "integration.direction.forward",
                      "integration.start.detected_onset", "integration.anchor.single_point"}));
        EXPECT_EQ(ran.context.globals_behind("rpem_index_meters_per_second"),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{
                      {"integration_anchor", "integration.anchor.single_point"},
                      {"integration_direction", "integration.direction.forward"},
                      {"integration_rule", "integration.rule.trapezoid"},
                      {"integration_start", "integration.start.detected_onset"},
                      {"velocity_term", c.term},
                  }));
    }
}

TEST(RpemIndex, Declines) {
    struct Case {
        const char* name;
        std::optional<std::string> term;
        std::optional<std::size_t> propulsion;  // placed with a chosen rule
        bool propulsion_chosen;
        std::size_t takeoff;
        core::RefusalCode code;
        const char* message;
    };
    const Case cases[] = {
        {"no term", std::nullopt, 140, true, 160, core::RefusalCode::required_parameter_unstated,
         "index.rpem.umbresta publishes no default for velocity_term, so it has to be stated"},
        {"unknown term", "peak", 140, true, 160, core::RefusalCode::value_not_accepted,
         "velocity_term does not accept peak: it takes "
         "mean_from_takeoff_velocity, mean_over_push_off, takeoff"},
        {"no propulsion rule", "takeoff", std::nullopt, false, 160,
         core::RefusalCode::decision_not_made,
         "index.rpem.umbresta states every choice behind a number, and propulsion_phase_start "
         "is still open"},
        {"propulsion rule placed nothing", "takeoff", std::nullopt, true, 160,
         core::RefusalCode::dependency_unresolved,
         "index.rpem.umbresta reads what propulsion_phase_start placed, and that step placed "
         "nothing"},
        {"propulsion at the last sample on the plate", "takeoff", 159, true, 160,
         core::RefusalCode::trace_too_short,
         "index.rpem.umbresta was given samples 159 to 159, which selects none of the "
         "recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = countermovement_jump(c.takeoff);
        if (c.propulsion_chosen) run.derived["propulsion_phase_start"] = choice_of("a.rule");
        if (c.propulsion) place(run, "propulsion_phase_start", *c.propulsion);
        MethodChoice choice = choice_of("index.rpem.umbresta");
        if (c.term) choice.options["velocity_term"] = *c.term;
        const Ran ran = run_row(run, choice);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// Takeoff at 140 on the same jump: the push is cut short and the centre of
// mass leaves the plate below where it stood (the descent to 133 outweighs
// the rise after it), so the distance from onset is negative.
TEST(RpemIndex, DeclinesANegativePushOffDistance) {
    RunState run = countermovement_jump(140);
    place(run, "propulsion_phase_start", 100);
    MethodChoice choice = choice_of("index.rpem.umbresta");
    choice.options["velocity_term"] = "mean_from_takeoff_velocity";
    const Ran ran = run_row(run, choice);
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::no_crossing);
    EXPECT_EQ(refusal.detail.at("candidates_read"), 1.0);
    EXPECT_LT(refusal.detail.at("push_off_distance_meters"), 0.0);
    // Half the takeoff velocity v[139] = -0.9375 + 19 x 0.075 = 0.4875 m/s.
    EXPECT_NEAR(refusal.detail.at("velocity_meters_per_second"), 0.24375, 1e-12);
}

// Landing at 200 after an impact of 2000 N over 200-204, then 800 N.
RunState landed(std::size_t impact_end = 205) {
    RunState run = countermovement_jump();
    for (std::size_t i = 200; i < impact_end; ++i) run.signal.samples[i] = 2000.0;
    place(run, "landing", 200);
    return run;
}

TEST(TimeToStabilisation, MeasuresToTheLastSampleOfTheFirstDwell) {
    struct Case {
        const char* name;
        std::optional<double> band;
        std::optional<double> dwell;
        std::size_t impact_end;
        double expected;
    };
    const Case cases[] = {
        // First sample in the band 205; ten in a row end at 214.
        {"dwell of ten samples", std::nullopt, 0.1, 205, 0.14},
        // A one-sample dwell ends at the first sample inside the band.
        {"dwell of one sample", std::nullopt, 0.01, 205, 0.05},
        // In the band from landing on: (m - 1) x dt.
        {"quiet from landing", std::nullopt, 0.2, 200, 0.19},
        // A band of 0 % takes force exactly at system weight.
        {"band of zero", 0.0, 0.1, 205, 0.14},
        // A band of 150 % reaches 2000 N and takes the impact in: quiet
        // from landing on, 45 samples end at 244.
        {"wide band", 150.0, 0.45, 205, 0.44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunState run = landed(c.impact_end);
        MethodChoice choice = choice_of("tts.band_and_dwell.morvath");
        if (c.band) choice.parameters["band_pct"] = *c.band;
        if (c.dwell) choice.parameters["dwell_seconds"] = *c.dwell;
        const Ran ran = run_row(run, choice);
        expect_close(reported(ran.outcome, "time_to_stabilisation_seconds"), c.expected);
        EXPECT_TRUE(ran.context.globals_behind("time_to_stabilisation_seconds").empty());
    }
}

TEST(TimeToStabilisation, Declines) {
    struct Case {
        const char* name;
        std::optional<double> band;
        double dwell;
        std::size_t impact_end;
        bool landing;
        bool landing_chosen;
        core::RefusalCode code;
        const char* message;
    };
    constexpr const char* not_accepted_tail =
        ": it takes a band at or above zero percent of a positive system weight, a dwell of at "
        "least one sample";
    const std::string negative =
        std::string("band_pct does not accept -1") +
        not_accepted_tail;
    const std::string zero_dwell =
        std::string("band_pct does not accept 5") +
        not_accepted_tail;
    const Case cases[] = {
        {"negative band", -1.0, 0.1, 205, true, true, core::RefusalCode::value_not_accepted,
         negative.c_str()},
        // 0.004 s at 100 Hz is 0.4 samples, which rounds to none.
        {"dwell under half a sample", std::nullopt, 0.004, 205, true, true,
         core::RefusalCode::value_not_accepted, zero_dwell.c_str()},
        {"dwell longer than the recording after landing", std::nullopt, 1.0, 205, true, true,
         core::RefusalCode::no_crossing,
         "tts.band_and_dwell.morvath read 0 candidates and none of them qualifies against "
         "dwell_seconds = 1, seconds_recorded_after_landing = 0.5"},
        // The impact lasts to 239, leaving 10 quiet samples for a 20-sample dwell.
        {"no dwell long enough", std::nullopt, 0.2, 240, true, true,
         core::RefusalCode::no_crossing,
         "tts.band_and_dwell.morvath read 1 candidate and none of them qualifies against "
         "dwell_seconds = 0.2, longest_quiet_run_seconds = 0.1, system_weight_newtons = 800"},
        {"no landing rule", std::nullopt, 0.1, 205, false, false,
         core::RefusalCode::decision_not_made,
         "tts.band_and_dwell.morvath states every choice behind a number, and landing is still "
         "open"},
        {"landing rule placed nothing", std::nullopt, 0.1, 205, false, true,
         core::RefusalCode::dependency_unresolved,
         "tts.band_and_dwell.morvath reads what landing placed, and that step placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = countermovement_jump();
        for (std::size_t i = 200; i < c.impact_end; ++i) run.signal.samples[i] = 2000.0;
        if (c.landing) place(run, "landing", 200);
        if (c.landing_chosen) run.derived["landing"] = choice_of("a.landing.rule");
        MethodChoice choice = choice_of("tts.band_and_dwell.morvath");
        if (c.band) choice.parameters["band_pct"] = *c.band;
        choice.parameters["dwell_seconds"] = c.dwell;
        const Ran ran = run_row(run, choice);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_EQ(ran.outcome.bound.numeric_values.at("dwell_seconds"), c.dwell);
    }
}

}  // namespace
}  // namespace tavrolin::analysis
