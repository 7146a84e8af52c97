// Jump heights measured from standing, and those whose published method does
// not say which rise they denote, run through their binding rows on a trace
// worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::choice_with;
using fixture::expect_close;
using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_default;
using fixture::run_row;

// The standing-frame rules (double integration, rise plus flight, heel rise) report under
// STANDING; the flight-phase apex and the smaller-of-two rule report under UNDECLARED, as the
// cases below check by exact key.
constexpr std::string_view STANDING = "jump_height_from_standing_meters";
constexpr std::string_view UNDECLARED = "jump_height_undeclared_frame_meters";

// 100 Hz, system weight 800 N, gravity 10 m/s2 (mass 80 kg): 800 N for
// samples 0-99, 400 N for 100-119, 1400 N for 120-159, 0 N for 160-199,
// 800 N from 200 to 249; onset 100, takeoff 160, touchdown 200.
// Velocity from onset: v[100 + j] = -0.05 j (j <= 19), v[120 + j] =
// -0.9375 + 0.075 j (j <= 39), v[160 + i] = 1.975 - 0.1 i (i <= 39).
// Displacement (trapezoids of v x 0.01 s): X[159] = (-9.025 - 0.94375 +
// 20.475) x 0.01 = 0.1050625 m; X[170] = X[159] + (1.98125 + 20.25 - 5.5) x
// 0.01 = 0.272375 m; the apex X[180] = X[159] + (1.98125 + 19.475 + 0.025) x
// 0.01 = 0.319875 m (v changes sign between 179 and 180, where the trapezoid
// is still rising).
RunState countermovement_jump() {
    // Each test builds a fresh copy of this trace and edits only that copy, so one case's edits
    // never reach another.
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    // Unlisted samples stay at 800 N. With 250 samples, 250 - 160 - 1 = 89 lie after takeoff, the
    // count quoted when touchdown is absent.
    run.signal.samples.assign(250, 800.0);
    for (std::size_t i = 100; i < 120; ++i) run.signal.samples[i] = 400.0;
    for (std::size_t i = 120; i < 160; ++i) run.signal.samples[i] = 1400.0;
    for (std::size_t i = 160; i < 200; ++i) run.signal.samples[i] = 0.0;
    // The epoch covers samples 0 up to 100, all at 800 N, matching the stated 800 N level; with
    // gravity 10 that is the 80 kg mass behind every hand calculation.
    run.epoch = core::WeighingEpoch{0, 100, core::Level::of(800.0), 0.0};
    run.onset = 100;
    run.takeoff = 160;
    run.touchdown = 200;
    run.gravity = 10.0;
    run.gravity_source = core::ParameterSource::stated;
    // Called last, after every landmark and gravity are set; helpers and tests that later change
    // onset, takeoff or touchdown do so on the already placed run.
    run.place_spine();
    return run;
}

// Only the touchdown changes: 170 and 190 end the flight early, 150 lies before takeoff, and
// nullopt leaves a recording with no landing.
RunState with_touchdown(std::optional<std::size_t> touchdown) {
    RunState run = countermovement_jump();
    run.touchdown = touchdown;
    return run;
}

// The message is compared word for word, so rewording a rule's refusal breaks these tests; a
// declining rule must also report no quantity.
void expect_declines(const Ran& ran, core::RefusalCode code, const std::string& message) {
    EXPECT_TRUE(ran.outcome.quantities().empty());
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, code);
    EXPECT_EQ(refusal.message, message);
}

// Every case runs one rule on a hand-worked trace and compares its single value with the number
// traced in the comments.
TEST(StandingFrameHeights, MatchTheHandCalculation) {
    struct Case {
        const char* what;
        RunState run;
        MethodChoice choice;
        std::string_view key;
        double height;
    };
    // Only unweighting after onset: the centre of mass never rises above
    // standing, so the apex is the value at onset.
    RunState sinking = countermovement_jump();
    // From onset to takeoff the force stays at 400 N, a = -5 m/s2, so velocity only falls and no
    // later sample rises above the onset position: the apex is 0.
    for (std::size_t i = 100; i < 160; ++i) sinking.signal.samples[i] = 400.0;
    // The malleolus-to-toe length is stated outright, so no foot length is needed.
    const MethodChoice heel_measured =
        choice_with("jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
                    {{"malleolus_to_toe_length_m", 0.1},
                     {"sole_thickness_m", 0.02},
                     {"ankle_height_m", 0.08}});
    // Only the foot length is stated; the rule scales it by 0.787 to the malleolus-to-toe length,
    // as the worked case below shows.
    const MethodChoice heel_from_foot =
        choice_with("jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
                    {{"foot_length_m", 0.25},
                     {"sole_thickness_m", 0.02},
                     {"ankle_height_m", 0.08}});
    // Both apex rules give 0.319875 here because the apex at 180 lies inside both searches; a
    // touchdown at 170 cuts both searches short of the apex, leaving X[170].
    const Case cases[] = {
        {"apex from onset", countermovement_jump(),
         fixture::default_choice("jumpheight.standing.double_integration"), STANDING, 0.319875},
        {"apex from onset, never above standing", sinking,
         fixture::default_choice("jumpheight.standing.double_integration"), STANDING, 0.0},
        // The stated touchdown sample is inside the search: X[170].
        {"apex from onset, touchdown at 170", with_touchdown(170),
         fixture::default_choice("jumpheight.standing.double_integration"), STANDING, 0.272375},
        {"apex in flight", countermovement_jump(),
         fixture::default_choice("jumpheight.flight_phase_displacement.vald_impdis"), UNDECLARED,
         0.319875},
        {"apex in flight, touchdown at 170", with_touchdown(170),
         fixture::default_choice("jumpheight.flight_phase_displacement.vald_impdis"), UNDECLARED,
         0.272375},
        // X[159] + 1.9875^2 / 20 = 0.1050625 + 0.1975078125.
        {"rise to takeoff plus flight", countermovement_jump(),
         fixture::default_choice("jumpheight.standing.tov_plus_displacement"), STANDING,
         0.3025703125},
        // 10 x 0.4^2 / 8 + (0.88 x 0.1 + 0.02 - 0.08).
        {"heel rise, measured foot", countermovement_jump(), heel_measured, STANDING, 0.228},
        // 0.2 + (0.88 x (0.787 x 0.25) + 0.02 - 0.08).
        {"heel rise, scaled foot", countermovement_jump(), heel_from_foot, STANDING, 0.31314},
        // min(0.2, 0.1975078125): the takeoff-velocity height.
        {"smaller of two, velocity", countermovement_jump(),
         fixture::default_choice("jumpheight.min_of_ft_and_tov.labanalysis"), UNDECLARED,
         0.1975078125},
        // Flight of 0.3 s: 10 x 0.09 / 8 = 0.1125 is the smaller.
        {"smaller of two, flight", with_touchdown(190),
         fixture::default_choice("jumpheight.min_of_ft_and_tov.labanalysis"), UNDECLARED, 0.1125},
    };
    // Each case must succeed with exactly one quantity, under the expected key, within
    // expect_close of the hand value, with nothing placed and no warnings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = run_row(c.run, c.choice);
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        ASSERT_EQ(ran.outcome.quantities().size(), 1u);
        EXPECT_EQ(ran.outcome.quantities()[0].first, c.key);
        expect_close(ran.outcome.quantities()[0].second, c.height);
        EXPECT_TRUE(ran.outcome.placed().empty());
        EXPECT_TRUE(ran.warnings.empty());
    }
}

// The smaller of two heights is one of the spine's heights to the last bit;
// with a sample without a number in the push, which is the smaller is
// unknown, so the rule declines naming it rather than keep the flight time.
TEST(UndeclaredFrameHeights, SmallerOfTwoIsOneOfTheSpineHeights) {
    // The comparisons below use EXPECT_EQ, not expect_close: the reported value must be
    // bit-identical to the spine rule's.
    const char* id = "jumpheight.min_of_ft_and_tov.labanalysis";
    const RunState jump = countermovement_jump();
    // Touchdown at 200 gives a 0.4 s flight and 0.2 m, above the 0.1975078125 m from the takeoff
    // velocity, so the impulse-momentum height is the one expected.
    EXPECT_EQ(reported(run_default(jump, id).outcome, UNDECLARED),
              reported(run_default(jump, "jumpheight.takeoff.impulse_momentum").outcome,
                       "jump_height_from_takeoff_meters"));
    const RunState short_flight = with_touchdown(190);
    // Touchdown at 190 shortens the flight to 0.3 s and 0.1125 m, now the smaller, so the
    // flight-time height is expected.
    EXPECT_EQ(reported(run_default(short_flight, id).outcome, UNDECLARED),
              reported(run_default(short_flight, "jumpheight.takeoff.flight_time").outcome,
                       "jump_height_from_flight_time_meters"));
    RunState gap = countermovement_jump();
    // A NaN inside the push; the message counts all 60 samples from 100 through 159, not just
    // those up to the gap.
    gap.signal.samples[130] = std::numeric_limits<double>::quiet_NaN();
    expect_declines(run_default(gap, id), core::RefusalCode::trace_too_short,
                    "jumpheight.min_of_ft_and_tov.labanalysis reads samples 100 through 159, and "
                    "1 of 60 samples carry no number; the first is sample 130");
}

TEST(UndeclaredFrameHeights, TheReaderStatesTheFrame) {
    const RunState run = countermovement_jump();
    for (const char* frame : {"takeoff", "standing"}) {
        SCOPED_TRACE(frame);
        MethodChoice choice = fixture::default_choice("jumpheight.frame");
        choice.method_from_registry_default = false;
        choice.options["frame"] = frame;
        const Ran ran = run_row(run, choice);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{{"frame", frame}}));
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("frame"), core::ParameterSource::stated);
    }
    // A value outside the two frames is refused, and the refusal lists the accepted values in the
    // order takeoff, standing.
    MethodChoice apex = fixture::default_choice("jumpheight.frame");
    apex.options["frame"] = "apex";
    const core::Refusal refusal = refusal_of(run_row(run, apex).outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
    EXPECT_EQ(refusal.available, (std::vector<std::string>{"takeoff", "standing"}));
    EXPECT_EQ(refusal.message, "frame does not accept apex: it takes takeoff, standing");
    // With no frame option at all, the rule has no default to fall back on and refuses.
    expect_declines(run_default(run, "jumpheight.frame"),
                    core::RefusalCode::required_parameter_unstated,
                    "jumpheight.frame publishes no default for frame, so it has to be stated");
}

// Each case expects no quantity, a specific refusal code and the exact sentence the rule writes.
TEST(StandingFrameHeights, DeclineWithTheirOwnSentences) {
    struct Case {
        const char* what;
        RunState run;
        MethodChoice choice;
        core::RefusalCode code;
        std::string message;
    };
    // The double-integration refusal below reads only 100 through 130, 31 samples, stopping at the
    // first sample without a number.
    RunState gap = countermovement_jump();
    gap.signal.samples[130] = std::numeric_limits<double>::quiet_NaN();
    const char* heel = "jumpheight.standing.flight_time_anthropometric_correction.pelsk2020";
    // Each missing heel-rule parameter gets its own refusal naming it; when neither length is
    // stated, the message names foot_length_m.
    const Case cases[] = {
        // A touchdown stated before takeoff is refused where it is read.
        {"flight apex, touchdown before takeoff", with_touchdown(150),
         fixture::default_choice("jumpheight.flight_phase_displacement.vald_impdis"),
         core::RefusalCode::value_not_accepted,
         "touchdown_index does not accept 150: it takes a sample after the takeoff at sample "
         "160"},
        {"apex over a gap", gap, fixture::default_choice("jumpheight.standing.double_integration"),
         core::RefusalCode::trace_too_short,
         "jumpheight.standing.double_integration reads samples 100 through 130, and 1 of 31 "
         "samples carry no number; the first is sample 130"},
        {"heel rise without the foot", countermovement_jump(),
         choice_with(heel, {{"sole_thickness_m", 0.02}, {"ankle_height_m", 0.08}}),
         core::RefusalCode::required_parameter_unstated,
         std::string(heel) + " publishes no default for foot_length_m, so it has to be stated"},
        {"heel rise without the sole", countermovement_jump(),
         choice_with(heel, {{"malleolus_to_toe_length_m", 0.1}, {"ankle_height_m", 0.08}}),
         core::RefusalCode::required_parameter_unstated,
         std::string(heel) + " publishes no default for sole_thickness_m, so it has to be stated"},
        {"heel rise without the ankle", countermovement_jump(),
         choice_with(heel, {{"malleolus_to_toe_length_m", 0.1}, {"sole_thickness_m", 0.02}}),
         core::RefusalCode::required_parameter_unstated,
         std::string(heel) + " publishes no default for ankle_height_m, so it has to be stated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_declines(run_row(c.run, c.choice), c.code, c.message);
    }
}

// Three broken spines are tried against the four rules that read both onset and takeoff; each gets
// the dependency_unresolved sentence naming both steps.
TEST(StandingFrameHeights, DeclineForMissingLandmarks) {
    const char* through_landmarks[] = {
        "jumpheight.standing.double_integration", "jumpheight.standing.tov_plus_displacement",
        "jumpheight.flight_phase_displacement.vald_impdis",
        "jumpheight.min_of_ft_and_tov.labanalysis"};
    struct Spine {
        const char* name;
        std::optional<std::size_t> onset;
        std::optional<std::size_t> takeoff;
    };
    // Onset equal to takeoff is refused with the same sentence as a missing landmark.
    for (const Spine& spine : {Spine{"no onset", std::nullopt, 160},
                               Spine{"no takeoff", 100, std::nullopt},
                               Spine{"onset at takeoff", 160, 160}}) {
        RunState run = countermovement_jump();
        run.onset = spine.onset;
        run.takeoff = spine.takeoff;
        for (const char* id : through_landmarks) {
            SCOPED_TRACE(std::string(spine.name) + ", " + id);
            expect_declines(run_default(run, id), core::RefusalCode::dependency_unresolved,
                            std::string(id) +
                                " reads what movement_onset and takeoff placed, and that step "
                                "placed nothing");
        }
    }
    const MethodChoice heel =
        choice_with("jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
                    {{"malleolus_to_toe_length_m", 0.1},
                     {"sole_thickness_m", 0.02},
                     {"ankle_height_m", 0.08}});
    // The heel rule's message names only takeoff, so only a missing takeoff is tried for it.
    RunState no_takeoff = countermovement_jump();
    no_takeoff.takeoff.reset();
    expect_declines(run_row(no_takeoff, heel), core::RefusalCode::dependency_unresolved,
                    heel.method_id + " reads what takeoff placed, and that step placed nothing");
    // n - takeoff - 1 = 250 - 160 - 1 samples after takeoff.
    const RunState no_touchdown = with_touchdown(std::nullopt);
    // Each rule that measures to the landing refuses alike and offers landing as the missing
    // input.
    for (const MethodChoice& choice :
         {fixture::default_choice("jumpheight.standing.double_integration"),
          fixture::default_choice("jumpheight.flight_phase_displacement.vald_impdis"),
          fixture::default_choice("jumpheight.min_of_ft_and_tov.labanalysis"), heel}) {
        SCOPED_TRACE(choice.method_id);
        const Ran ran = run_row(no_touchdown, choice);
        expect_declines(ran, core::RefusalCode::dependency_unresolved,
                        choice.method_id +
                            " measures to the return to the plate, and the athlete is off the "
                            "plate for all 89 samples after takeoff, so this recording carries "
                            "no landing");
        EXPECT_EQ(refusal_of(ran.outcome).available, (std::vector<std::string>{"landing"}));
    }
    // Without a touchdown the rise to takeoff plus the flight still stands.
    EXPECT_TRUE(reported(
        run_default(no_touchdown, "jumpheight.standing.tov_plus_displacement").outcome, STANDING));
}

// What each height binds: the integrated ones say how they integrated, the
// heel rise only its own parameters; none rests on an operator entry.
TEST(StandingFrameHeights, RecordTheirChoices) {
    // Sorted names: the bound parameters are expected in this order, not in the order the rule
    // reads them.
    const std::vector<std::string> integration = {"integration_anchor", "integration_direction",
                                                  "integration_rule", "integration_start"};
    struct Case {
        MethodChoice choice;
        std::string_view key;
        std::vector<std::string> bound;
    };
    // The heel rule also binds foot_angle_sine and malleolus_fraction_of_foot_length, which the
    // choice never states, and foot_length_m stays out of the bound list.
    const Case cases[] = {
        {fixture::default_choice("jumpheight.standing.double_integration"), STANDING,
         integration},
        {fixture::default_choice("jumpheight.standing.tov_plus_displacement"), STANDING,
         integration},
        {fixture::default_choice("jumpheight.flight_phase_displacement.vald_impdis"), UNDECLARED,
         integration},
        {fixture::default_choice("jumpheight.min_of_ft_and_tov.labanalysis"), UNDECLARED,
         integration},
        {choice_with("jumpheight.standing.flight_time_anthropometric_correction.pelsk2020",
                     {{"malleolus_to_toe_length_m", 0.1},
                      {"foot_length_m", 0.3},
                      {"sole_thickness_m", 0.02},
                      {"ankle_height_m", 0.08}}),
         STANDING,
         {"ankle_height_m", "foot_angle_sine", "malleolus_fraction_of_foot_length",
          "sole_thickness_m"}},
    };
    const RunState run = countermovement_jump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.method_id);
        const Ran ran = run_row(run, c.choice);
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_TRUE(ran.context.entries_behind(c.key).empty());
        EXPECT_EQ(ran.context.globals_behind(c.key),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
        // Names only, in the order the outcome lists them; the bound values are not checked here.
        std::vector<std::string> bound;
        for (const auto& [name, text] : ran.outcome.bound.bound_parameters) bound.push_back(name);
        EXPECT_EQ(bound, c.bound);
    }
    // A measured malleolus-to-toe length leaves a stated foot length unread.
    EXPECT_EQ(run_row(run, cases[4].choice).outcome.bound.unread_parameters,
              (std::vector<std::string>{"foot_length_m"}));
}

}  // namespace
}  // namespace tavrolin::analysis
