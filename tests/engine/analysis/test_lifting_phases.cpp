// The start and the end of the lift, run through their binding rows on a
// synthetic trace whose velocity can be integrated by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_row;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* VELOCITY_START = "phase.lift.start.velocity_zero_crossing";
constexpr const char* VISUAL_START = "phase.lift.start.visual_inspection.dead_start";
constexpr const char* NET_FORCE_END = "phase.lift.end.net_force_zero";
constexpr const char* DISPLACEMENT_END = "phase.lift.end.peak_displacement.brisov2012_PD";
constexpr const char* ABSOLUTE_END = "phase.lift.end.absolute_force_zero.yandel2008";

MethodChoice choice_of(std::string_view method_id) {
    MethodChoice choice;
    choice.method_id = std::string(method_id);
    return choice;
}

// 100 Hz, system weight 800 N, g 10 m/s2 (80 kg): standing to 99, 400 N for
// 100-119, 1400 N for 120-149, 700 N for 150 to takeoff, `flight` N to
// 199, 800 N to 249. Onset 100, takeoff 160, touchdown 200. Velocity from
// onset: -0.05 m/s a sample to -0.95 at 119 (its minimum), -0.9375 at 120,
// then +0.075 a sample, first above zero at 133 (0.0375 m/s).
RunState lift(std::size_t takeoff = 160, double flight = 0.0) {
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    run.signal.samples.assign(250, 800.0);
    for (std::size_t i = 100; i < 120; ++i) run.signal.samples[i] = 400.0;
    for (std::size_t i = 120; i < 150 && i < takeoff; ++i) run.signal.samples[i] = 1400.0;
    for (std::size_t i = 150; i < takeoff; ++i) run.signal.samples[i] = 700.0;
    for (std::size_t i = takeoff; i < 200; ++i) run.signal.samples[i] = flight;
    run.epoch = core::WeighingEpoch{0, 100, core::Level::of(800.0), 0.0};
    run.onset = 100;
    run.takeoff = takeoff;
    run.touchdown = 200;
    run.gravity = 10.0;
    run.gravity_source = core::ParameterSource::stated;
    run.place_spine();
    return run;
}

void place(RunState& run, const std::string& name, std::size_t sample) {
    run.placed[name] = PlacedSample{sample, {"an.earlier.rule"}, {}, {}, 4};
    run.derived[name] = choice_of("an.earlier.rule");
}

// Placed at the sample (its time reported), or reported without a value.
void expect_placed(const Ran& ran, std::string_view landmark, std::optional<std::size_t> sample) {
    ASSERT_FALSE(ran.outcome.refusal.has_value()) << ran.outcome.refusal->text();
    const std::string key = std::string(landmark) + "_seconds";
    if (!sample) {
        EXPECT_TRUE(ran.outcome.placed().empty());
        EXPECT_EQ(reported(ran.outcome, key), std::nullopt);
        return;
    }
    ASSERT_EQ(ran.outcome.placed().size(), 1u);
    EXPECT_EQ(ran.outcome.placed()[0].first, landmark);
    EXPECT_EQ(ran.outcome.placed()[0].second, *sample);
    const std::optional<double> seconds = reported(ran.outcome, key);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, static_cast<double>(*sample) / 100.0, 1e-12);
}

void expect_refusal(const Ran& ran, core::RefusalCode code, const std::string& message) {
    EXPECT_TRUE(ran.outcome.quantities().empty());
    EXPECT_TRUE(ran.outcome.placed().empty());
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, code);
    EXPECT_EQ(refusal.message, message);
}

TEST(LiftingPhaseStart, VelocityCrossingPlacesTheFirstPositiveSample) {
    struct Case {
        const char* name;
        bool rises_from_onset;
        std::optional<std::size_t> onset;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"after the velocity minimum", false, 100, 133},
        // Force above weight from onset on: the minimum is onset itself (0 m/s)
        // and the next sample is already positive.
        {"never below zero", true, 100, 101},
        // Onset after takeoff is an empty search, not a missing landmark.
        {"onset after takeoff", false, 170, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = lift();
        if (c.rises_from_onset) {
            for (std::size_t i = 100; i < 120; ++i) run.signal.samples[i] = 1400.0;
        }
        run.onset = c.onset;
        run.place_spine();
        const Ran ran = run_row(run, choice_of(VELOCITY_START));
        expect_placed(ran, "lifting_phase_start", c.expected);
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{
                      {"integration_anchor", "integration.anchor.single_point"},
                      {"integration_direction", "integration.direction.forward"},
                      {"integration_rule", "integration.rule.trapezoid"},
                      {"integration_start", "integration.start.detected_onset"},
                  }));
        EXPECT_TRUE(ran.context.entries_behind("lifting_phase_start_seconds").empty());
    }
}

TEST(LiftingPhaseStart, VelocityCrossingDeclines) {
    struct Case {
        const char* name;
        std::size_t takeoff;
        std::optional<std::size_t> onset;
        bool has_takeoff;
        core::RefusalCode code;
        const char* message;
    };
    const Case cases[] = {
        // Takeoff at 125: the velocity is still -0.6375 m/s at 124, so the
        // search stops at the sample after the minimum at 119.
        {"never rises above zero", 125, 100, true, core::RefusalCode::no_crossing,
         "phase.lift.start.velocity_zero_crossing read 1 candidate and none of them qualifies "
         "against returned_seconds = 1.2, search_anchor_seconds = 1.19"},
        {"no takeoff", 160, 100, false, core::RefusalCode::dependency_unresolved,
         "phase.lift.start.velocity_zero_crossing reads what takeoff placed, and that step "
         "placed nothing"},
        {"neither", 160, std::nullopt, false, core::RefusalCode::dependency_unresolved,
         "phase.lift.start.velocity_zero_crossing reads what movement_onset and takeoff placed, "
         "and that step placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = lift(c.takeoff);
        run.onset = c.onset;
        if (!c.has_takeoff) run.takeoff.reset();
        run.place_spine();
        expect_refusal(run_row(run, choice_of(VELOCITY_START)), c.code, c.message);
    }
}

TEST(LiftingPhaseStart, VisualInspectionReadsTheHandPlacedInstant) {
    struct Case {
        const char* name;
        std::optional<std::size_t> index;
        std::optional<std::size_t> placed;
        const char* message;
    };
    const Case cases[] = {
        {"at the first sample", 0, 0, ""},
        {"inside the recording", 137, 137, ""},
        {"at the sample count", 250, std::nullopt,
         "phase.lift.start.visual_inspection.dead_start was given samples 250 to 250, which "
         "selects none of the recording"},
        // Refused by name even though onset and takeoff are known.
        {"unstated", std::nullopt, std::nullopt,
         "phase.lift.start.visual_inspection.dead_start publishes no default for manual_index, "
         "so it has to be stated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodChoice choice = choice_of(VISUAL_START);
        choice.manual_index = c.index;
        const Ran ran = run_row(lift(), choice);
        EXPECT_TRUE(ran.names_read.empty());
        if (c.placed) {
            expect_placed(ran, "lifting_phase_start", c.placed);
            continue;
        }
        expect_refusal(ran,
                       c.index ? core::RefusalCode::trace_too_short
                               : core::RefusalCode::required_parameter_unstated,
                       c.message);
    }
}

TEST(LiftingPhaseEnd, EachRuleFindsItsEnd) {
    struct Case {
        const char* name;
        const char* method_id;
        std::optional<double> deadband;
        std::optional<std::size_t> lift_start;
        std::optional<std::size_t> landing;
        double flight;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        // From the 1400 N peak at 120, the 700 N at 150 is at or below 800 N.
        {"net force to weight", NET_FORCE_END, std::nullopt, std::nullopt, std::nullopt, 0.0,
         150},
        // 150 N of dead band sets the level at 650 N: only takeoff's 0 N reaches it.
        {"net force with a dead band", NET_FORCE_END, 150.0, std::nullopt, std::nullopt, 0.0,
         160},
        {"net force from a placed start", NET_FORCE_END, std::nullopt, 140, std::nullopt, 0.0,
         150},
        // A start at takeoff leaves nothing to search.
        {"net force from a start at takeoff", NET_FORCE_END, std::nullopt, 160, std::nullopt, 0.0,
         std::nullopt},
        // The velocity is positive from 133 to takeoff, so the highest point
        // before takeoff is the last sample on the plate.
        {"peak displacement", DISPLACEMENT_END, std::nullopt, std::nullopt, std::nullopt, 0.0,
         159},
        {"peak displacement from a start after takeoff", DISPLACEMENT_END, std::nullopt, 165,
         std::nullopt, 0.0, std::nullopt},
        // Up to the touchdown at 200: the first 0 N after the peak is takeoff.
        {"absolute force", ABSOLUTE_END, std::nullopt, std::nullopt, std::nullopt, 0.0, 160},
        // A landing before takeoff still lets the search reach takeoff + 1.
        {"absolute force with an early landing", ABSOLUTE_END, std::nullopt, std::nullopt, 130,
         0.0, 160},
        // A plate reading 5 N in flight never falls to 0 N.
        {"absolute force never at zero", ABSOLUTE_END, std::nullopt, std::nullopt, std::nullopt,
         5.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = lift(160, c.flight);
        if (c.lift_start) place(run, "lifting_phase_start", *c.lift_start);
        if (c.landing) place(run, "landing", *c.landing);
        MethodChoice choice = choice_of(c.method_id);
        if (c.deadband) choice.parameters["deadband_n"] = *c.deadband;
        const Ran ran = run_row(run, choice);
        expect_placed(ran, "lifting_phase_end", c.expected);
        // The start of the search is read first from the placed start.
        EXPECT_NE(std::find(ran.names_read.begin(), ran.names_read.end(), "lifting_phase_start"),
                  ran.names_read.end());
    }
}

TEST(LiftingPhaseEnd, WithoutAReturnToTheLevel) {
    struct Case {
        const char* name;
        const char* method_id;
        std::size_t takeoff;
        std::optional<std::size_t> lift_start;
        std::optional<std::size_t> touchdown;
    };
    const Case cases[] = {
        // Takeoff at the last sample, no landing nor touchdown: the limit is
        // the sample count itself.
        {"absolute force to the end of the trace", ABSOLUTE_END, 249, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = lift(c.takeoff);
        run.touchdown = c.touchdown;
        run.place_spine();
        if (c.lift_start) place(run, "lifting_phase_start", *c.lift_start);
        expect_placed(run_row(run, choice_of(c.method_id)), "lifting_phase_end", std::nullopt);
    }
}

TEST(LiftingPhaseEnd, Declines) {
    struct Case {
        const char* name;
        const char* method_id;
        std::optional<std::size_t> lift_start;
        std::optional<std::size_t> onset;
        bool has_takeoff;
        core::RefusalCode code;
        const char* message;
        std::optional<std::size_t> nan_at = std::nullopt;
    };
    const Case cases[] = {
        // A force sample without a number leaves the displacement from it on
        // without one, where the peak is searched.
        {"displacement without a number", DISPLACEMENT_END, std::nullopt, 100, true,
         core::RefusalCode::trace_too_short,
         "phase.lift.end.peak_displacement.brisov2012_PD reads samples 100 through 159, and 1 of "
         "60 samples carry no number; the first is sample 130",
         130},
        // From 155 the highest force is 700 N, already at or below weight.
        {"peak already at the level", NET_FORCE_END, 155, 100, true,
         core::RefusalCode::no_crossing,
         "phase.lift.end.net_force_zero read 1 candidate and none of them qualifies against "
         "returned_seconds = 1.55, search_anchor_seconds = 1.55"},
        {"no onset", DISPLACEMENT_END, std::nullopt, std::nullopt, true,
         core::RefusalCode::dependency_unresolved,
         "phase.lift.end.peak_displacement.brisov2012_PD reads what movement_onset placed, and "
         "that step placed nothing"},
        {"no onset nor takeoff", ABSOLUTE_END, std::nullopt, std::nullopt, false,
         core::RefusalCode::dependency_unresolved,
         "phase.lift.end.absolute_force_zero.yandel2008 reads what movement_onset and takeoff "
         "placed, and that step placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = lift();
        run.onset = c.onset;
        if (!c.has_takeoff) run.takeoff.reset();
        run.place_spine();
        if (c.nan_at) run.signal.samples[*c.nan_at] = NaN;
        if (c.lift_start) place(run, "lifting_phase_start", *c.lift_start);
        MethodChoice choice = choice_of(c.method_id);
        choice.parameters["deadband_n"] = 0.0;
        const Ran ran = run_row(run, choice);
        expect_refusal(ran, c.code, c.message);
        if (std::string_view(c.method_id) != NET_FORCE_END) {
            // A dead band stated for a rule that reads none is listed unread.
            EXPECT_EQ(ran.outcome.bound.unread_parameters,
                      (std::vector<std::string>{"deadband_n"}));
        }
    }
}

}  // namespace
}  // namespace tavrolin::analysis
