// The takeoff-frame jump heights beyond the two spine defaults: peak
// velocity, work-energy, the ankle-angle correction and the two drop-jump
// corrections, run through their binding rows on traces worked out by hand.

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

constexpr std::string_view KEY = "jump_height_from_takeoff_meters";

// 100 Hz, system weight 800 N, gravity 10 m/s2 (mass 80 kg): standing at
// 800 N for samples 0-99, 400 N for 100-119 (a = -5), 1400 N for 120-159
// (a = +7.5), flight at 0 N for 160-199 (a = -10), 800 N from 200 to 249.
// Onset 100, takeoff 160, touchdown 200. The default integration from onset:
// v[119] = -0.95, v[120] = -0.9375, v[159] = 1.9875, v[160] = 1.975,
// v[199] = -1.925, v[200] on = -1.975.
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

// A drop jump at 100 Hz, weight 800 N, gravity 10 m/s2: the plate is empty
// for samples 0-49, the athlete arrives at 50 (the arrival), pushes
// at 1400 N for 50-79 (a = +7.5), is off the plate at 0 N for 80-119
// (a = -10), lands at `final_landing_newtons` for 120-139 and stands at
// 800 N from 140 to 199, where the weighing epoch [150, 200) lies.
// Integrated from the arrival: V[79] = 2.175, V[80] = 2.1625 (takeoff),
// V[119] = -1.7375.
RunState drop_jump(double final_landing_newtons = 2000.0) {
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    run.signal.samples.assign(200, 800.0);
    for (std::size_t i = 0; i < 50; ++i) run.signal.samples[i] = 0.0;
    for (std::size_t i = 50; i < 80; ++i) run.signal.samples[i] = 1400.0;
    for (std::size_t i = 80; i < 120; ++i) run.signal.samples[i] = 0.0;
    for (std::size_t i = 120; i < 140; ++i) run.signal.samples[i] = final_landing_newtons;
    run.epoch = core::WeighingEpoch{150, 200, core::Level::of(800.0), 0.0};
    run.onset = 50;
    run.takeoff = 80;
    run.touchdown = 120;
    run.gravity = 10.0;
    run.gravity_source = core::ParameterSource::stated;
    run.place_spine();
    // The landing rule places the return from flight, at 120.
    run.placed["landing"] =
        PlacedSample{120, {"landing.threshold.absolute_force"}, {"takeoff"}, {}, 4};
    run.derived["landing"] = fixture::default_choice("landing.threshold.absolute_force");
    return run;
}

void expect_declines(const Ran& ran, core::RefusalCode code, const std::string& message) {
    EXPECT_TRUE(ran.outcome.quantities().empty());
    EXPECT_TRUE(ran.outcome.placed().empty());
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, code);
    EXPECT_EQ(refusal.message, message);
}

TEST(TakeoffFrameHeights, MatchTheHandCalculation) {
    struct Case {
        const char* what;
        RunState run;
        MethodChoice choice;
        double height;
    };
    // The push ends early: 1400 N for 120-149, then 400 N for 150-159, so
    // the velocity peaks at v[150] = 1.25 and falls to 0.8 at takeoff.
    // The foot angle of fractions 0.3 and 0.4 x 1, in degrees.
    const double foot_angle = std::atan2(0.3, 0.4) * 57.29577951308232;
    RunState early_peak = countermovement_jump();
    for (std::size_t i = 150; i < 160; ++i) early_peak.signal.samples[i] = 400.0;
    // The arrival is the correction's own: it stands whatever the landing
    // rule placed, and under the rule tied to takeoff it is found at the
    // takeoff threshold.
    RunState landing_placed_nothing = drop_jump();
    landing_placed_nothing.placed.erase("landing");
    RunState tied_landing = drop_jump();
    tied_landing.derived["landing"] = fixture::default_choice("landing.threshold.tied_to_takeoff");
    // A lone touch at 10 before the arrival is a contact of its own.
    RunState touched_before = drop_jump();
    touched_before.signal.samples[10] = 900.0;
    const Case cases[] = {
        // Highest velocity v[159] = 1.9875: 1.9875^2 / 20.
        {"peak velocity at takeoff", countermovement_jump(),
         fixture::default_choice("jumpheight.takeoff.peak_velocity.mirtel2018"), 0.1975078125},
        // 1.25^2 / 20, not the takeoff velocity's 0.8^2 / 20 = 0.032.
        {"peak velocity before takeoff", early_peak,
         fixture::default_choice("jumpheight.takeoff.peak_velocity.mirtel2018"), 0.078125},
        // P = (F - W) v: 20 j over 100-119, -562.5 + 45 j over 120-159.
        // Trapezoids: 3610 (to 119) - 91.25 (119-120) + 12285 (to 159)
        // = 15803.75 W x 0.01 s = 158.0375 J, over m g = 800 N.
        {"work-energy", countermovement_jump(),
         fixture::default_choice("jumpheight.takeoff.work_energy"), 0.197546875},
        // No box: the takeoff velocity is left as it is.
        {"box of 0 m", countermovement_jump(),
         choice_with("jumpheight.dj.box_height_as_drop_height", {{"box_height_m", 0.0}}),
         0.1975078125},
        {"negative box", countermovement_jump(),
         choice_with("jumpheight.dj.box_height_as_drop_height", {{"box_height_m", -1.0}}),
         0.1975078125},
        // Arrival -sqrt(0.05 x 20) = -1 m/s: (1.9875 - 1)^2 / 20.
        {"box of 0.05 m", countermovement_jump(),
         choice_with("jumpheight.dj.box_height_as_drop_height", {{"box_height_m", 0.05}}),
         0.0487578125},
        // V[139] = -1.7375 + 0.025 + 19 x 0.15 = 1.1375, V[140] on = 1.2125:
        // the drift over the epoch. (2.1625 - 1.2125)^2 / 20 = 0.95^2 / 20.
        {"drop jump, arrival from the standing", drop_jump(),
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"), 0.045125},
        {"drop jump, no landing placed", landing_placed_nothing,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"), 0.045125},
        {"drop jump, landing tied to takeoff", tied_landing,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"), 0.045125},
        {"drop jump, a touch before the arrival", touched_before,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"), 0.045125},
        // A foot angle of 45 degrees (all three fractions 1), the ankle
        // vertical over the toe at takeoff (45 + 45) and flat at landing
        // (-45 + 45): lift 0.1 m. G = 0.4^2 x 10 = 1.6;
        // (1 - 0.2 / 1.6)^2 x 0.2 = 0.875^2 x 0.2.
        {"ankle lift of 0.1 m", countermovement_jump(),
         choice_with("jumpheight.flight_time.ankle_angle_corrected",
                     {{"ankle_height_fraction_of_stature", 1.0},
                      {"foot_length_fraction_of_stature", 1.0},
                      {"malleolus_fraction_of_foot_length", 1.0},
                      {"ankle_to_toe_length_m", 0.1},
                      {"ankle_angle_at_takeoff_degrees", 45.0},
                      {"ankle_angle_at_landing_degrees", -45.0}}),
         0.153125},
        // The same lever from the stature: hypot(0.3 x 0.2, 0.2 x 0.4) = 0.1,
        // at a foot angle of atan2(0.3, 0.4); angles that put the ankle over
        // the toe at takeoff and flat at landing.
        {"ankle lever from the stature", countermovement_jump(),
         choice_with("jumpheight.flight_time.ankle_angle_corrected",
                     {{"ankle_height_fraction_of_stature", 0.3},
                      {"foot_length_fraction_of_stature", 0.4},
                      {"malleolus_fraction_of_foot_length", 1.0},
                      {"stature_m", 0.2},
                      {"ankle_angle_at_takeoff_degrees", 90.0 - foot_angle},
                      {"ankle_angle_at_landing_degrees", -foot_angle}}),
         0.153125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = run_row(c.run, c.choice);
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        ASSERT_EQ(ran.outcome.quantities().size(), 1u);
        EXPECT_EQ(ran.outcome.quantities()[0].first, KEY);
        expect_close(ran.outcome.quantities()[0].second, c.height);
        EXPECT_TRUE(ran.outcome.placed().empty());
        EXPECT_TRUE(ran.warnings.empty());
    }
}

// With the same angle at takeoff and landing the ankle correction is the
// flight-time height itself, to the last bit.
TEST(TakeoffFrameHeights, EqualAnklesGiveTheFlightTimeHeight) {
    const RunState run = countermovement_jump();
    const auto flight = reported(run_default(run, "jumpheight.takeoff.flight_time").outcome,
                                 "jump_height_from_flight_time_meters");
    for (const double angle : {-20.0, 0.0, 35.0}) {
        SCOPED_TRACE(angle);
        const Ran ran =
            run_row(run, choice_with("jumpheight.flight_time.ankle_angle_corrected",
                                     {{"stature_m", 1.8},
                                      {"ankle_angle_at_takeoff_degrees", angle},
                                      {"ankle_angle_at_landing_degrees", angle}}));
        EXPECT_EQ(reported(ran.outcome, KEY), flight);
    }
}

// A measured lever wins over one scaled from the stature; the stature is
// still read, so it is not reported as unread.
TEST(TakeoffFrameHeights, StatedLeverWinsOverStature) {
    const RunState run = countermovement_jump();
    const auto with_stature = [&](std::optional<double> stature) {
        MethodChoice choice = choice_with("jumpheight.flight_time.ankle_angle_corrected",
                                          {{"ankle_to_toe_length_m", 0.1},
                                           {"ankle_angle_at_takeoff_degrees", 30.0},
                                           {"ankle_angle_at_landing_degrees", 0.0}});
        if (stature) choice.parameters["stature_m"] = *stature;
        return run_row(run, choice);
    };
    const Ran both = with_stature(1.8);
    EXPECT_EQ(reported(both.outcome, KEY), reported(with_stature(std::nullopt).outcome, KEY));
    EXPECT_TRUE(both.outcome.bound.unread_parameters.empty());
}

TEST(TakeoffFrameHeights, DeclineWithTheirOwnSentences) {
    struct Case {
        const char* what;
        RunState run;
        MethodChoice choice;
        core::RefusalCode code;
        std::string message;
    };
    RunState nan_after_onset = countermovement_jump();
    nan_after_onset.signal.samples[130] = std::numeric_limits<double>::quiet_NaN();
    // A sample of the push without a number, an infinity among them: the
    // velocity has none, and the box the caller stated is not the cause.
    const auto push_without_a_number = [](double x) {
        RunState run = countermovement_jump();
        run.signal.samples[130] = x;
        return run;
    };
    const MethodChoice box = choice_with("jumpheight.dj.box_height_as_drop_height",
                                         {{"box_height_m", 0.05}});
    const std::string box_samples =
        "jumpheight.dj.box_height_as_drop_height reads samples 100 through 159, and 1 of 60 "
        "samples carry no number; the first is sample 130";
    // One in the standing after landing leaves the drift, and so the
    // corrected velocity, without one.
    RunState standing_without_a_number = drop_jump();
    standing_without_a_number.signal.samples[145] = std::numeric_limits<double>::quiet_NaN();
    RunState weighed_before = drop_jump();
    weighed_before.epoch = core::WeighingEpoch{0, 40, core::Level::of(800.0), 0.0};
    // The plate already loaded at the first sample: the recording began
    // after the arrival.
    RunState opens_loaded = drop_jump();
    opens_loaded.signal.samples[0] = 800.0;
    // A 10 ms touch at 30-31 and a contact of one sample before takeoff: at
    // 100 Hz, 15 ms of persistence needs two samples.
    RunState brief_contact = drop_jump();
    for (std::size_t i = 50; i < 79; ++i) brief_contact.signal.samples[i] = 0.0;
    brief_contact.signal.samples[30] = brief_contact.signal.samples[31] = 900.0;
    // The first sample carries no number, so it shows no unloaded plate.
    RunState opens_without_a_number = drop_jump();
    opens_without_a_number.signal.samples[0] = -std::numeric_limits<double>::infinity();
    // At the rule's 1500 N the contact before takeoff is not contact at all.
    RunState high_threshold = drop_jump();
    high_threshold.derived["landing"] =
        choice_with("landing.threshold.absolute_force", {{"threshold_n", 1500.0}});
    RunState no_landing_choice = drop_jump();
    no_landing_choice.placed.erase("landing");
    no_landing_choice.derived.erase("landing");
    // Landing tied to takeoff, and no takeoff threshold (or one without a
    // number) to find the arrival at.
    RunState tied_without_threshold = drop_jump();
    tied_without_threshold.derived["landing"] =
        fixture::default_choice("landing.threshold.tied_to_takeoff");
    tied_without_threshold.takeoff_threshold_newtons = std::nullopt;
    RunState tied_at_nan = tied_without_threshold;
    tied_at_nan.takeoff_threshold_newtons = std::numeric_limits<double>::quiet_NaN();
    RunState no_touchdown = countermovement_jump();
    no_touchdown.touchdown.reset();
    RunState touchdown_at_takeoff = countermovement_jump();
    touchdown_at_takeoff.touchdown = 160;
    const MethodChoice both_angles =
        choice_with("jumpheight.flight_time.ankle_angle_corrected",
                    {{"ankle_angle_at_takeoff_degrees", 10.0},
                     {"ankle_angle_at_landing_degrees", 0.0},
                     {"stature_m", 1.8}});
    const std::string no_arrival_at_20_n =
        "jumpheight.dj.dovrin_correction_factor measures from the athlete's arrival on the plate, "
        "and in the 80 samples before takeoff no contact at or above 20 N reaches takeoff from an "
        "unloaded plate, so this recording carries no arrival before takeoff";
    const std::string nothing_from_landing =
        "jumpheight.dj.dovrin_correction_factor reads what landing placed, and that step placed "
        "nothing";

    const Case cases[] = {
        {"a velocity without a number", nan_after_onset,
         fixture::default_choice("jumpheight.takeoff.peak_velocity.mirtel2018"),
         core::RefusalCode::trace_too_short,
         "jumpheight.takeoff.peak_velocity.mirtel2018 reads samples 100 through 130, and 1 of 31 "
         "samples carry no number; the first is sample 130"},
        {"takeoff one sample after onset", countermovement_jump(101),
         fixture::default_choice("jumpheight.takeoff.work_energy"),
         core::RefusalCode::trace_too_short,
         "jumpheight.takeoff.work_energy was given samples 100 to 100, which selects none of the "
         "recording"},
        // sqrt(0.2 x 20) = 2 m/s exceeds the 1.9875 m/s of the push.
        {"box too high", countermovement_jump(),
         choice_with("jumpheight.dj.box_height_as_drop_height", {{"box_height_m", 0.2}}),
         core::RefusalCode::value_not_accepted,
         "box_height_m does not accept 0.2: it takes a drop height below 0.1975 m, above which "
         "the arrival it implies exceeds the 1.9875 m/s this contact phase produced"},
        {"a push sample without a number", push_without_a_number(NAN), box,
         core::RefusalCode::trace_too_short, box_samples},
        {"a push sample of +inf", push_without_a_number(INFINITY), box,
         core::RefusalCode::trace_too_short, box_samples},
        {"a push sample of -inf", push_without_a_number(-INFINITY), box,
         core::RefusalCode::trace_too_short, box_samples},
        {"a standing sample without a number", standing_without_a_number,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::trace_too_short,
         "jumpheight.dj.dovrin_correction_factor reads samples 50 through 199, and 1 of 150 "
         "samples carry no number; the first is sample 145"},
        // Checked before the landmarks.
        {"no box height", [] {
             RunState run = countermovement_jump();
             run.onset.reset();
             return run;
         }(),
         fixture::default_choice("jumpheight.dj.box_height_as_drop_height"),
         core::RefusalCode::required_parameter_unstated,
         "jumpheight.dj.box_height_as_drop_height publishes no default for box_height_m, so it "
         "has to be stated"},
        {"a countermovement jump's weighing", weighed_before,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::value_not_accepted,
         "weighing_window_start_seconds does not accept 0: it takes a window inside the standing "
         "period after landing, so after the takeoff at 0.8000 s, which is where this rule's body "
         "weight and velocity reference come from"},
        {"a recording that opens loaded", opens_loaded,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::dependency_unresolved,
         no_arrival_at_20_n},
        {"a contact too brief to be the arrival", brief_contact,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::dependency_unresolved,
         no_arrival_at_20_n},
        {"a first sample without a number", opens_without_a_number,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::dependency_unresolved,
         no_arrival_at_20_n},
        {"the landing rule's own threshold", high_threshold,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::dependency_unresolved,
         "jumpheight.dj.dovrin_correction_factor measures from the athlete's arrival on the "
         "plate, and in the 80 samples before takeoff no contact at or above 1500 N reaches "
         "takeoff from an unloaded plate, so this recording carries no arrival before takeoff"},
        // A final landing of 2500 N (a = 21.25) leaves the standing at
        // V = 2.4625, more than the 2.1625 at takeoff.
        {"an arrival the push does not reverse", drop_jump(2500.0),
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::value_not_accepted,
         "landing does not accept 0.5: it takes an arrival the contact phase to the takeoff at "
         "0.8000 s reverses, rather than one leaving the athlete travelling at -0.3000 m/s there"},
        {"no landing method chosen", no_landing_choice,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::decision_not_made,
         "jumpheight.dj.dovrin_correction_factor states every choice behind a number, and landing "
         "is still open"},
        {"landing tied to takeoff without a takeoff threshold", tied_without_threshold,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::dependency_unresolved,
         nothing_from_landing},
        {"landing tied to a takeoff threshold without a number", tied_at_nan,
         fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         core::RefusalCode::dependency_unresolved,
         nothing_from_landing},
        {"no takeoff angle", countermovement_jump(),
         choice_with("jumpheight.flight_time.ankle_angle_corrected",
                     {{"ankle_angle_at_landing_degrees", 0.0}, {"stature_m", 1.8}}),
         core::RefusalCode::required_parameter_unstated,
         "jumpheight.flight_time.ankle_angle_corrected publishes no default for "
         "ankle_angle_at_takeoff_degrees, so it has to be stated"},
        {"no landing angle", countermovement_jump(),
         choice_with("jumpheight.flight_time.ankle_angle_corrected",
                     {{"ankle_angle_at_takeoff_degrees", 0.0}, {"stature_m", 1.8}}),
         core::RefusalCode::required_parameter_unstated,
         "jumpheight.flight_time.ankle_angle_corrected publishes no default for "
         "ankle_angle_at_landing_degrees, so it has to be stated"},
        {"neither lever nor stature", countermovement_jump(),
         choice_with("jumpheight.flight_time.ankle_angle_corrected",
                     {{"ankle_angle_at_takeoff_degrees", 10.0},
                      {"ankle_angle_at_landing_degrees", 0.0}}),
         core::RefusalCode::required_parameter_unstated,
         "jumpheight.flight_time.ankle_angle_corrected publishes no default for stature_m, so it "
         "has to be stated"},
        {"ankle, no touchdown", no_touchdown, both_angles,
         core::RefusalCode::dependency_unresolved,
         "jumpheight.flight_time.ankle_angle_corrected measures to the return to the plate, and "
         "the athlete is off the plate for all 89 samples after takeoff, so this recording "
         "carries no landing"},
        {"ankle, touchdown stated at takeoff", touchdown_at_takeoff, both_angles,
         core::RefusalCode::value_not_accepted,
         "touchdown_index does not accept 160: it takes a sample after the takeoff at sample 160"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_declines(run_row(c.run, c.choice), c.code, c.message);
    }
}

// Takeoff placed at 116, inside the unweighting, where the centre of mass
// still falls at v[115] = -15 x 0.05 = -0.75 m/s: squared, that velocity would
// give a height of 0.028125 m, so every height and index built on it declines.
TEST(TakeoffFrameHeights, NoHeightFromACentreOfMassStillFalling) {
    RunState run = countermovement_jump(116);
    run.placed["propulsion_phase_start"] =
        PlacedSample{105, {"phase.propulsive.accel_above_neg_g"}, {"movement_onset"}, {}, 4};
    MethodChoice rpem = fixture::default_choice("index.rpem.umbresta");
    rpem.options["velocity_term"] = "takeoff";
    const MethodChoice choices[] = {
        choice_with("jumpheight.dj.box_height_as_drop_height", {{"box_height_m", 0.2}}),
        fixture::default_choice("jumpheight.takeoff.impulse_momentum"),
        fixture::default_choice("jumpheight.takeoff.work_energy"),
        fixture::default_choice("rsimod.jh_tov_over_ttt"),
        fixture::default_choice("jumpheight.standing.tov_plus_displacement"),
        fixture::default_choice("jumpheight.min_of_ft_and_tov.labanalysis"),
        rpem,
    };
    for (const MethodChoice& choice : choices) {
        SCOPED_TRACE(choice.method_id);
        expect_declines(run_row(run, choice), core::RefusalCode::value_not_accepted,
                        "takeoff does not accept 1.16: it takes a takeoff the centre of mass "
                        "leaves rising, where this one leaves it travelling at -0.7500 m/s");
    }
}

TEST(TakeoffFrameHeights, DeclineForMissingSpineLandmarks) {
    struct Spine {
        const char* name;
        std::optional<std::size_t> onset;
        std::optional<std::size_t> takeoff;
    };
    const MethodChoice through_landmarks[] = {
        fixture::default_choice("jumpheight.takeoff.peak_velocity.mirtel2018"),
        fixture::default_choice("jumpheight.takeoff.work_energy"),
        choice_with("jumpheight.dj.box_height_as_drop_height", {{"box_height_m", 0.1}}),
    };
    for (const Spine& spine : {Spine{"no onset", std::nullopt, 160},
                               Spine{"no takeoff", 100, std::nullopt},
                               Spine{"onset at takeoff", 160, 160}}) {
        RunState run = countermovement_jump();
        run.onset = spine.onset;
        run.takeoff = spine.takeoff;
        for (const MethodChoice& choice : through_landmarks) {
            SCOPED_TRACE(std::string(spine.name) + ", " + choice.method_id);
            expect_declines(run_row(run, choice), core::RefusalCode::dependency_unresolved,
                            choice.method_id +
                                " reads what movement_onset and takeoff placed, and that step "
                                "placed nothing");
        }
    }
    RunState drop = drop_jump();
    drop.takeoff.reset();
    RunState jump = countermovement_jump();
    jump.takeoff.reset();
    const std::pair<RunState, MethodChoice> takeoff_only[] = {
        {drop, fixture::default_choice("jumpheight.dj.dovrin_correction_factor")},
        {jump, choice_with("jumpheight.flight_time.ankle_angle_corrected",
                           {{"ankle_angle_at_takeoff_degrees", 10.0},
                            {"ankle_angle_at_landing_degrees", 0.0},
                            {"stature_m", 1.8}})},
    };
    for (const auto& [run, choice] : takeoff_only) {
        SCOPED_TRACE(choice.method_id);
        expect_declines(run_row(run, choice), core::RefusalCode::dependency_unresolved,
                        choice.method_id + " reads what takeoff placed, and that step placed "
                                           "nothing");
    }
}

// What each height rests on and which integration choices it binds.
TEST(TakeoffFrameHeights, RecordWhatTheyRestOn) {
    const std::vector<std::string> from_onset = {
        "integration.rule.trapezoid", "integration.direction.forward",
        "integration.start.detected_onset", "integration.anchor.single_point"};
    const std::vector<std::string> from_arrival = {
        "integration.rule.trapezoid", "integration.direction.forward",
        "integration.start.detected_touchdown", "integration.anchor.single_point"};
    const std::vector<std::string> integration_choices = {
        "integration_anchor", "integration_direction", "integration_rule", "integration_start"};
    struct Case {
        RunState run;
        MethodChoice choice;
        std::vector<std::string> entries;
        std::vector<std::string> bound;
    };
    const Case cases[] = {
        {countermovement_jump(),
         fixture::default_choice("jumpheight.takeoff.peak_velocity.mirtel2018"),
         {},
         integration_choices},
        {countermovement_jump(), fixture::default_choice("jumpheight.takeoff.work_energy"),
         {},
         integration_choices},
        {countermovement_jump(),
         choice_with("jumpheight.dj.box_height_as_drop_height", {{"box_height_m", 0.05}}),
         from_onset,
         {"box_height_m", "integration_anchor", "integration_direction", "integration_rule",
          "integration_start"}},
        {drop_jump(), fixture::default_choice("jumpheight.dj.dovrin_correction_factor"),
         from_arrival,
         {"arrival_seconds"}},
        {countermovement_jump(),
         choice_with("jumpheight.flight_time.ankle_angle_corrected",
                     {{"ankle_angle_at_takeoff_degrees", 10.0},
                      {"ankle_angle_at_landing_degrees", 0.0},
                      {"stature_m", 1.8}}),
         {},
         {"ankle_angle_at_landing_degrees", "ankle_angle_at_takeoff_degrees",
          "ankle_height_fraction_of_stature", "foot_length_fraction_of_stature",
          "malleolus_fraction_of_foot_length"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.method_id);
        const Ran ran = run_row(c.run, c.choice);
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(ran.context.entries_behind(KEY), c.entries);
        EXPECT_EQ(ran.context.globals_behind(KEY),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
        std::vector<std::string> bound;
        for (const auto& [name, text] : ran.outcome.bound.bound_parameters) bound.push_back(name);
        EXPECT_EQ(bound, c.bound);
    }
    // The drop-jump correction reads takeoff and the epoch, not the landing
    // (the return from flight), and shows the arrival it found, at 50.
    const Ran dovrin =
        run_default(drop_jump(), "jumpheight.dj.dovrin_correction_factor");
    EXPECT_EQ(dovrin.names_read, (std::vector<std::string>{"takeoff", "weighing_epoch"}));
    EXPECT_EQ(dovrin.outcome.bound.numeric_values.at("arrival_seconds"), 0.5);
    EXPECT_EQ(dovrin.outcome.bound.parameter_sources.at("arrival_seconds"),
              core::ParameterSource::measured);
}

}  // namespace
}  // namespace tavrolin::analysis
