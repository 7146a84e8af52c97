// The end of the landing and its split at the impact peak, run through their
// binding rows on a synthetic jump whose landing can be integrated by hand.

#include <gtest/gtest.h>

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
constexpr const char* LANDING_END = "phase.landing_end.zero_com_velocity";
constexpr const char* SUBDIVISION = "phase.landing_subdivision.impact_stabilising";

MethodChoice choice_of(std::string_view method_id) {
    MethodChoice choice;
    choice.method_id = std::string(method_id);
    return choice;
}

void place(RunState& run, const std::string& name, std::size_t sample) {
    run.placed[name] = PlacedSample{sample, {"an.earlier.rule"}, {}, {}, 4};
    run.derived[name] = choice_of("an.earlier.rule");
}

// 100 Hz, system weight 800 N, g 10 m/s2 (80 kg): standing to 99, 400 N for
// 100-119, 1400 N to takeoff, flight to 199, then 2000 N for 200-219 and
// 800 N to 249. Onset 100, touchdown 200. With takeoff at 160 the centre of
// mass leaves at v[159] = 1.9875 m/s (-0.05 m/s a sample to -0.95 at 119,
// -0.9375 at 120, then +0.075 a sample); from landing on, 2000 N gives
// (2000 - 800) / 80 = 15 m/s2, +0.15 m/s a sample.
RunState landing_jump(std::size_t takeoff = 160, double landing_force = 2000.0) {
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    run.signal.samples.assign(250, 800.0);
    for (std::size_t i = 100; i < 120; ++i) run.signal.samples[i] = 400.0;
    for (std::size_t i = 120; i < takeoff; ++i) run.signal.samples[i] = 1400.0;
    for (std::size_t i = takeoff; i < 200; ++i) run.signal.samples[i] = 0.0;
    for (std::size_t i = 200; i < 220; ++i) run.signal.samples[i] = landing_force;
    run.epoch = core::WeighingEpoch{0, 100, core::Level::of(800.0), 0.0};
    run.onset = 100;
    run.takeoff = takeoff;
    run.touchdown = 200;
    run.gravity = 10.0;
    run.gravity_source = core::ParameterSource::stated;
    run.place_spine();
    return run;
}

TEST(LandingPhaseEnd, PlacesWhereTheDescentStops) {
    struct Case {
        const char* name;
        std::size_t takeoff;
        std::optional<std::size_t> landing;
        std::size_t expected;
    };
    const Case cases[] = {
        // From the touchdown: -1.9875 + 0.15 k first reaches 0 at k = 14.
        {"from the touchdown", 160, std::nullopt, 214},
        // A landing rule's later sample wins over the touchdown: 205 + 14.
        {"from a placed landing", 160, 205, 219},
        // Takeoff at 133 leaves at v[132] = -0.0375 m/s, so the centre of
        // mass arrives rising: the landing ends at the landing sample itself.
        {"arriving rising", 133, std::nullopt, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = landing_jump(c.takeoff);
        if (c.landing) place(run, "landing", *c.landing);
        const Ran ran = run_row(run, choice_of(LANDING_END));
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        ASSERT_EQ(ran.outcome.placed().size(), 1u);
        EXPECT_EQ(ran.outcome.placed()[0].first, "landing_phase_end");
        EXPECT_EQ(ran.outcome.placed()[0].second, c.expected);
        EXPECT_NEAR(*reported(ran.outcome, "landing_phase_end_seconds"),
                    static_cast<double>(c.expected) / 100.0, 1e-12);
        EXPECT_TRUE(ran.warnings.empty());
        // Integrated from the first sample; the anchor is the method itself
        // and is not recorded, nor is anything behind the quantity.
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{
                      {"integration_direction", "integration.direction.forward"},
                      {"integration_rule", "integration.rule.trapezoid"},
                      {"integration_start", "integration.start.trial_start"},
                  }));
        EXPECT_TRUE(ran.context.entries_behind("landing_phase_end_seconds").empty());
        EXPECT_TRUE(ran.context.globals_behind("landing_phase_end_seconds").empty());
    }
}

TEST(LandingPhaseEnd, WarnsWhenTheRecordingEndsStillDescending) {
    struct Case {
        const char* name;
        double landing_force;
        std::optional<std::size_t> nan_at;
        const char* warning;
    };
    const Case cases[] = {
        // Standing weight from touchdown on: the arrival speed never changes.
        {"still sinking", 800.0, std::nullopt,
         "phase.landing_end.zero_com_velocity reached the end of the recording with the centre "
         "of mass still descending at -1.9875 m/s, so this recording holds no instant the "
         "landing ended at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = landing_jump(160, c.landing_force);
        if (c.nan_at) run.signal.samples[*c.nan_at] = NaN;
        const Ran ran = run_row(run, choice_of(LANDING_END));
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_TRUE(ran.outcome.placed().empty());
        EXPECT_EQ(reported(ran.outcome, "landing_phase_end_seconds"), std::nullopt);
        EXPECT_EQ(ran.warnings, (std::vector<std::string>{c.warning}));
    }
}

// A sample without a number at 205 leaves every later velocity without one:
// the recording's end is not where the landing was lost, and no speed is told.
TEST(LandingPhaseEnd, ASampleWithoutANumberDeclinesWithTheSamples) {
    RunState run = landing_jump(160, 2000.0);
    run.signal.samples[205] = NaN;
    const std::string n = std::to_string(run.signal.samples.size());
    const std::string last = std::to_string(run.signal.samples.size() - 1);
    const Ran ran = run_row(run, choice_of(LANDING_END));
    EXPECT_TRUE(ran.outcome.placed().empty());
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
    EXPECT_EQ(refusal.message, "phase.landing_end.zero_com_velocity reads samples 0 through " +
                                   last + ", and 1 of " + n +
                                   " samples carry no number; the first is sample 205");
    EXPECT_TRUE(ran.warnings.empty());
}

TEST(LandingPhaseEnd, Declines) {
    struct Case {
        const char* name;
        std::optional<std::size_t> onset;
        std::optional<std::size_t> touchdown;
        std::optional<std::size_t> landing;
        bool landing_chosen;
        core::RefusalCode code;
        const char* message;
    };
    const Case cases[] = {
        {"onset after takeoff", 170, 200, std::nullopt, false,
         core::RefusalCode::dependency_unresolved,
         "phase.landing_end.zero_com_velocity reads what an earlier step placed, and that step "
         "placed nothing"},
        {"no onset", std::nullopt, 200, std::nullopt, false,
         core::RefusalCode::dependency_unresolved,
         "phase.landing_end.zero_com_velocity reads what movement_onset placed, and that step "
         "placed nothing"},
        {"no landing rule and no touchdown", 100, std::nullopt, std::nullopt, false,
         core::RefusalCode::decision_not_made,
         "phase.landing_end.zero_com_velocity states every choice behind a number, and landing "
         "is still open"},
        {"the landing rule placed nothing", 100, std::nullopt, std::nullopt, true,
         core::RefusalCode::dependency_unresolved,
         "phase.landing_end.zero_com_velocity reads what landing placed, and that step placed "
         "nothing"},
        {"landing past the recording", 100, 200, 250, true, core::RefusalCode::trace_too_short,
         "phase.landing_end.zero_com_velocity was given samples 250 to 250, which selects none "
         "of the recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = landing_jump();
        run.onset = c.onset;
        run.touchdown = c.touchdown;
        run.place_spine();
        if (c.landing) place(run, "landing", *c.landing);
        if (c.landing_chosen) run.derived["landing"] = choice_of("a.landing.rule");
        const Ran ran = run_row(run, choice_of(LANDING_END));
        EXPECT_TRUE(ran.outcome.quantities().empty());
        EXPECT_TRUE(ran.outcome.placed().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_TRUE(ran.warnings.empty());
    }
}

// Landing at the touchdown 200, its end placed at 214.
RunState landed_with_impact(std::vector<double> impact) {
    RunState run = landing_jump();
    for (std::size_t i = 0; i < impact.size(); ++i) run.signal.samples[200 + i] = impact[i];
    place(run, "landing_phase_end", 214);
    return run;
}

TEST(LandingSubdivision, SplitsAtTheImpactPeak) {
    const Ran ran = run_row(landed_with_impact({1500, 2500, 2800, 3000, 3000, 2500}),
                            choice_of(SUBDIVISION));
    ASSERT_FALSE(ran.outcome.refusal.has_value());
    // The first of the two 3000 N samples.
    ASSERT_EQ(ran.outcome.placed().size(), 1u);
    EXPECT_EQ(ran.outcome.placed()[0].first, "landing_subdivision");
    EXPECT_EQ(ran.outcome.placed()[0].second, 203u);
    EXPECT_NEAR(*reported(ran.outcome, "landing_subdivision_seconds"), 2.03, 1e-12);
    EXPECT_EQ(ran.names_read,
              (std::vector<std::string>{"landing", "landing_phase_end", "touchdown"}));
}

TEST(LandingSubdivision, NoSplitInsideTheLanding) {
    struct Case {
        const char* name;
        std::vector<double> impact;
        bool end_placed;
        bool end_chosen;
        std::optional<core::RefusalCode> code;
        const char* message;
    };
    const Case cases[] = {
        // Force falling from the touchdown on: the peak is the landing sample.
        {"peak at the landing sample", {3000}, true, true, core::RefusalCode::no_crossing,
         "phase.landing_subdivision.impact_stabilising placed its split at 2 s, which is an end "
         "of the 2 s to 2.14 s interval it divides, so one of the two sub-phases holds the whole "
         "interval and the other holds none of it"},
        {"a sample without a number", {1500, NaN, 3000}, true, true, std::nullopt, ""},
        {"no landing-end rule", {1500, 3000}, false, false, core::RefusalCode::decision_not_made,
         "phase.landing_subdivision.impact_stabilising states every choice behind a number, and "
         "landing_phase_end is still open"},
        {"the landing-end rule placed nothing", {1500, 3000}, false, true,
         core::RefusalCode::dependency_unresolved,
         "phase.landing_subdivision.impact_stabilising reads what landing_phase_end placed, and "
         "that step placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = landed_with_impact(c.impact);
        if (!c.end_placed) run.placed.erase("landing_phase_end");
        if (!c.end_chosen) run.derived.erase("landing_phase_end");
        const Ran ran = run_row(run, choice_of(SUBDIVISION));
        EXPECT_TRUE(ran.outcome.placed().empty());
        if (!c.code) {
            EXPECT_FALSE(ran.outcome.refusal.has_value());
            EXPECT_EQ(reported(ran.outcome, "landing_subdivision_seconds"), std::nullopt);
            continue;
        }
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, *c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

}  // namespace
}  // namespace tavrolin::analysis
