// The phase models: which boundaries each reports on one countermovement, the
// time epoch from onset, and how the searching models decline.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::run_row;

constexpr double inf = std::numeric_limits<double>::infinity();

using Placed = std::vector<std::pair<std::string_view, std::size_t>>;
using Reported = std::vector<std::pair<std::string_view, std::optional<double>>>;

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

// 4 Hz (sample s at s / 4 s), W = 1000 N, g = 10 m/s^2, onset 2, takeoff 14:
//   i   0    1    2    3    4    5    6    7    8    9    10   11   12   13   14
//   F   1000 1000 1000 800  600  600  800  1000 1400 1800 1800 1400 1000 600  0
//   v               0 -0.25   -1   -2 -2.75   -3 -2.5   -1    1  2.5    3  2.5 0.75
// (v: trapezoid of (F - W) / 100 at 0.25 s from onset.)
std::vector<double> clean_force() {
    std::vector<double> force = {1000, 1000, 1000, 800,  600,  600,  800, 1000,
                                 1400, 1800, 1800, 1400, 1000, 600,  0};
    force.resize(20, 0.0);
    return force;
}

RunState clean_jump() { return jump(clean_force(), 2, 14); }

// Velocity that never turns positive before takeoff at 8 (v = 0, -0.5, -1.5,
// -1.5, -1, -1 from onset 2): its first minimum is at 4, and the crossing
// search falls back to 5.
RunState never_positive() {
    std::vector<double> force = {1000, 1000, 1000, 600, 600, 1400, 1000, 1000};
    force.resize(12, 0.0);
    return jump(std::move(force), 2, 8);
}

MethodChoice choice(std::string_view method_id, std::map<std::string, double> parameters = {}) {
    MethodChoice c;
    c.method_id = std::string(method_id);
    for (auto& [name, value] : parameters) c.parameters[name] = value;
    return c;
}

TEST(PhaseModels, EachModelReportsItsBoundaries) {
    struct Case {
        const char* name;
        RunState run;
        MethodChoice choice;
        Reported reported;
    };
    std::vector<double> dipped = clean_force();
    dipped[1] = 950.0;  // below 97.5 percent of W, before the bound onset
    const Case cases[] = {
        // Peak 1800 N first at 9; first below W from onset: 3; minimum of
        // [3, 9) at 4; back from 9, F[7] = 1000 is at or below W.
        {"unweighting", clean_jump(), choice("phase.model.unweighting_single.dovrin2018"),
         {{"unweighting_phase_start_seconds", 0.75}, {"unweighting_phase_end_seconds", 1.75}}},
        // Level 1000 x (2.5 / -100 + 1) = 975 N: first below it from sample 0
        // is 3; force minimum 4; velocity minimum 7; v turns positive at 10.
        {"unloading and yielding", clean_jump(),
         choice("phase.model.unloading_yielding_split.quorval2020"),
         {{"unloading_phase_start_seconds", 0.75},
          {"force_minimum_seconds", 1.0},
          {"peak_negative_velocity_seconds", 1.75},
          {"positive_velocity_seconds", 2.5},
          {"concentric_phase_end_seconds", 3.5}}},
        // The unloading search starts at the first sample, so a dip before
        // the bound onset opens the phase.
        {"a dip before onset", jump(dipped, 2, 14),
         choice("phase.model.unloading_yielding_split.quorval2020"),
         {{"unloading_phase_start_seconds", 0.25},
          {"force_minimum_seconds", 1.0},
          {"peak_negative_velocity_seconds", 1.75},
          {"positive_velocity_seconds", 2.5},
          {"concentric_phase_end_seconds", 3.5}}},
        // A drop of 0 percent makes the level W itself.
        {"a drop of 0 percent", jump(dipped, 2, 14),
         choice("phase.model.unloading_yielding_split.quorval2020",
                {{"unloading_drop_percent_of_system_weight", 0.0}}),
         {{"unloading_phase_start_seconds", 0.25},
          {"force_minimum_seconds", 1.0},
          {"peak_negative_velocity_seconds", 1.75},
          {"positive_velocity_seconds", 2.5},
          {"concentric_phase_end_seconds", 3.5}}},
        {"squat jump", clean_jump(), choice("phase.model.squat_jump_distinct"),
         {{"static_hold_end_seconds", 0.5}, {"squat_jump_propulsion_end_seconds", 3.5}}},
        {"downward and upward", clean_jump(), choice("vocab.downward_upward"),
         {{"downward_phase_start_seconds", 0.5},
          {"downward_phase_end_seconds", 2.5},
          {"upward_phase_end_seconds", 3.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run_row(c.run, c.choice);
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(ran.outcome.quantities(), c.reported);
        EXPECT_TRUE(ran.outcome.placed().empty());
    }
    // A dip to 980 N stays above 975 N, so only the level of W itself finds it.
    std::vector<double> shallow = clean_force();
    shallow[1] = 980.0;
    const Ran ran = run_row(jump(shallow, 2, 14),
                            choice("phase.model.unloading_yielding_split.quorval2020",
                                   {{"unloading_drop_percent_of_system_weight", 0.0}}));
    EXPECT_EQ(ran.outcome.quantities().at(0).second, 0.25);
}

TEST(PhaseModels, TheSquatJumpTakesOnsetAndTakeoffAsTheyLie) {
    RunState run = clean_jump();
    run.onset = 14;
    run.takeoff = 2;
    const Ran ran = run_row(run, choice("phase.model.squat_jump_distinct"));
    EXPECT_EQ(ran.outcome.quantities(),
              (Reported{{"static_hold_end_seconds", 3.5},
                        {"squat_jump_propulsion_end_seconds", 0.5}}));
}

// 1000 samples at 1000 Hz, onset 100.
TEST(PhaseModels, TheEpochEndFromOnset) {
    struct Case {
        double epoch_ms;
        std::optional<std::size_t> end;
    };
    const Case cases[] = {
        {200.0, 300},
        {0.4, 100},  // 0.4 samples round to none: the epoch ends at onset
        {2.5, 103},  // halves away from zero
        {899.0, 999},
        {900.0, std::nullopt},  // onset + 900 is past the last sample
        {1e30, std::nullopt},   // the count saturates rather than wraps
        {inf, std::nullopt},
    };
    RunState run;
    run.signal = core::Trial{std::vector<double>(1000, 1000.0), 1000.0};
    run.epoch = core::WeighingEpoch{0, 50, core::Level::of(1000.0), 0.0};
    run.onset = 100;
    run.place_spine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch_ms);
        const Ran ran =
            run_row(run, choice("phase.anchor.time_epochs.vantrebel", {{"epoch_ms", c.epoch_ms}}));
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        ASSERT_EQ(ran.outcome.quantities().size(), 1u);
        EXPECT_EQ(ran.outcome.quantities()[0].first, "time_epoch_end_seconds");
        if (c.end) {
            EXPECT_EQ(ran.outcome.quantities()[0].second, ran.context.seconds(*c.end));
            EXPECT_EQ(ran.outcome.placed(), (Placed{{"time_epoch_end", *c.end}}));
        } else {
            EXPECT_FALSE(ran.outcome.quantities()[0].second.has_value());
            EXPECT_TRUE(ran.outcome.placed().empty());
        }
    }
    // The default 200 ms, read without a takeoff.
    const Ran ran = run_row(run, choice("phase.anchor.time_epochs.vantrebel"));
    EXPECT_EQ(ran.outcome.placed(), (Placed{{"time_epoch_end", 300}}));
    EXPECT_EQ(ran.names_read, (std::vector<std::string>{"movement_onset"}));
}

TEST(PhaseModels, Declines) {
    struct Case {
        const char* name;
        RunState run;
        const char* method_id;
        core::RefusalCode code;
        const char* message;
    };
    RunState reversed = clean_jump();
    reversed.onset = 14;
    reversed.takeoff = 2;
    RunState no_takeoff = clean_jump();
    no_takeoff.takeoff.reset();
    RunState no_onset = clean_jump();
    no_onset.onset.reset();
    // Force never below W after onset: 1000, 1200, 1500, 1200 to takeoff at 6.
    std::vector<double> above = {1000, 1000, 1000, 1200, 1500, 1200};
    above.resize(10, 0.0);
    // The peak between onset and takeoff at 6 (900 N at 5) is below W; the
    // force minimum before it is 600 N at 3.
    std::vector<double> shallow = {1000, 1000, 700, 600, 800, 900};
    shallow.resize(10, 0.0);
    // One force sample without a number in the push, or before onset, where
    // the unloading model looks for its own start of movement.
    std::vector<double> gap_in_push = clean_force();
    gap_in_push[8] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> gap_before_onset = clean_force();
    gap_before_onset[1] = -inf;
    const Case cases[] = {
        {"a force sample without a number", jump(gap_in_push, 2, 14),
         "phase.model.unweighting_single.dovrin2018", core::RefusalCode::trace_too_short,
         "phase.model.unweighting_single.dovrin2018 reads samples 2 through 13, and 1 of 12 "
         "samples carry no number; the first is sample 8"},
        {"a force sample without a number", jump(gap_in_push, 2, 14),
         "phase.model.unloading_yielding_split.quorval2020", core::RefusalCode::trace_too_short,
         "phase.model.unloading_yielding_split.quorval2020 reads samples 0 through 13, and 1 of "
         "14 samples carry no number; the first is sample 8"},
        {"a force sample without a number before onset", jump(gap_before_onset, 2, 14),
         "phase.model.unloading_yielding_split.quorval2020", core::RefusalCode::trace_too_short,
         "phase.model.unloading_yielding_split.quorval2020 reads samples 0 through 13, and 1 of "
         "14 samples carry no number; the first is sample 1"},
        {"a force sample without a number", jump(gap_in_push, 2, 14), "vocab.downward_upward",
         core::RefusalCode::trace_too_short,
         "vocab.downward_upward reads samples 2 through 13, and 1 of 12 samples carry no number; "
         "the first is sample 8"},
        {"never below system weight", jump(above, 2, 6),
         "phase.model.unweighting_single.dovrin2018", core::RefusalCode::no_crossing,
         "phase.model.unweighting_single.dovrin2018 found no departure below system weight on "
         "this recording, so it placed no boundary"},
        {"a peak at or below system weight", jump(shallow, 2, 6),
         "phase.model.unweighting_single.dovrin2018", core::RefusalCode::no_crossing,
         "phase.model.unweighting_single.dovrin2018 read 1 candidate and none of them qualifies "
         "against boundary_position = 1, returned_seconds = 1.25, search_anchor_seconds = 0.75"},
        {"onset after takeoff", reversed, "phase.model.unweighting_single.dovrin2018",
         core::RefusalCode::no_crossing,
         "phase.model.unweighting_single.dovrin2018 found no interval to search between the "
         "landmarks it reads on this recording, so it placed no boundary"},
        {"onset after takeoff", reversed, "phase.model.unloading_yielding_split.quorval2020",
         core::RefusalCode::no_crossing,
         "phase.model.unloading_yielding_split.quorval2020 found no interval to search between "
         "the landmarks it reads on this recording, so it placed no boundary"},
        {"never below the unloading level", jump(above, 2, 6),
         "phase.model.unloading_yielding_split.quorval2020", core::RefusalCode::no_crossing,
         "phase.model.unloading_yielding_split.quorval2020 found no departure below the "
         "unloading level on this recording, so it placed no boundary"},
        // Velocity minimum at 4, no crossing after it: the fallback at 5.
        {"velocity never turns positive", never_positive(),
         "phase.model.unloading_yielding_split.quorval2020", core::RefusalCode::no_crossing,
         "phase.model.unloading_yielding_split.quorval2020 read 1 candidate and none of them "
         "qualifies against boundary_position = 3, returned_seconds = 1.25, "
         "search_anchor_seconds = 1"},
        {"velocity never turns positive", never_positive(), "vocab.downward_upward",
         core::RefusalCode::no_crossing,
         "vocab.downward_upward(downward_to_upward_velocity_meters_per_second = 0) found no "
         "crossing within the search bound of 2 s"},
        {"onset after takeoff", reversed, "vocab.downward_upward", core::RefusalCode::no_crossing,
         "vocab.downward_upward(downward_to_upward_velocity_meters_per_second = 0) found no "
         "crossing within the search bound of 0.5 s"},
        {"takeoff missing", no_takeoff, "phase.model.squat_jump_distinct",
         core::RefusalCode::dependency_unresolved,
         "phase.model.squat_jump_distinct reads what takeoff placed, and that step placed "
         "nothing"},
        {"onset missing", no_onset, "phase.anchor.time_epochs.vantrebel",
         core::RefusalCode::dependency_unresolved,
         "phase.anchor.time_epochs.vantrebel reads what movement_onset placed, and that step "
         "placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.method_id);
        const Ran ran = run_row(c.run, choice(c.method_id));
        EXPECT_TRUE(ran.outcome.quantities().empty());
        EXPECT_TRUE(ran.outcome.placed().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// The unloading model binds its drop and the integration of its velocity,
// also when it declines.
TEST(PhaseModels, TheUnloadingModelBindsItsDropAndIntegration) {
    const Ran ran =
        run_row(never_positive(), choice("phase.model.unloading_yielding_split.quorval2020"));
    EXPECT_EQ(ran.outcome.bound.bound_parameters,
              (std::vector<NamedText>{
                  {"integration_anchor", "integration.anchor.single_point"},
                  {"integration_direction", "integration.direction.forward"},
                  {"integration_rule", "integration.rule.trapezoid"},
                  {"integration_start", "integration.start.detected_onset"},
                  {"unloading_drop_percent_of_system_weight", "2.5"},
              }));
}

}  // namespace
}  // namespace tavrolin::analysis
