// Peak power estimated from the flight-time jump height and the system mass:
// the falling-body formula and the population regressions.

#include <gtest/gtest.h>

#include <cmath>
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

// Name of the single quantity every case expects both methods to report, compared with the first
// entry of the outcome's quantities.
constexpr std::string_view KEY = "peak_power_watts";
constexpr const char* DURNAP = "power.peak_from_height.durnap";
constexpr const char* REGRESSION = "power.peak_from_height.regression";

// 100 Hz; takeoff at 100 and touchdown at 150, a flight of 0.5 s; system
// weight 784.532 N, 80 kg at standard gravity, which the request leaves
// assumed. Only the spine landmarks and the weighing level are read.
RunState half_second_flight() {
    // A fresh run per call, so one case's edits to the signal or landmarks never reach the next
    // case.
    RunState run;
    run.signal.sample_rate_hz = 100.0;
    // Every sample starts at the system weight, so the level stated below matches the trace.
    run.signal.samples.assign(200, 784.532);
    // Samples 100 to 149 are zeroed, a 50-sample flight that matches the takeoff and touchdown set
    // below.
    for (std::size_t i = 100; i < 150; ++i) run.signal.samples[i] = 0.0;
    // The weighing level equals the full weight, so the mass is 784.532 / 9.80665 = 80 kg; a level
    // of zero here is what leaves the run without system mass later.
    run.epoch = core::WeighingEpoch{0, 50, core::Level::of(784.532), 0.0};
    run.onset = 60;
    run.takeoff = 100;
    run.touchdown = 150;
    run.place_spine();
    return run;
}

// Starts from the fixture's default choice and marks the method as explicitly chosen; the
// population option is set only when one is passed, so omitting it yields the
// required_parameter_unstated refusal tested below.
MethodChoice choice_of(const char* method_id, std::optional<std::string> population = {}) {
    MethodChoice choice = fixture::default_choice(method_id);
    choice.method_from_registry_default = false;
    if (population) choice.options["population"] = *population;
    return choice;
}

// Fails the calling test immediately when no value was reported. The tolerance is relative, 1e-12
// of the expected value, so an expected 0 would demand exact equality.
void expect_close(std::optional<double> value, double expected) {
    ASSERT_TRUE(value.has_value());
    EXPECT_NEAR(*value, expected, std::abs(expected) * 1e-12);
}

// h = 9.80665 x 0.5^2 / 8 = 0.3064578125 m; m = 784.532 / 9.80665 = 80 kg.
TEST(PeakPowerFromHeight, MatchTheHandCalculation) {
    struct Case {
        const char* what;
        MethodChoice choice;
        double watts;
    };
    // Each expected wattage is the hand arithmetic written above it, carried to full double
    // precision.
    const Case cases[] = {
        // sqrt(0.3064578125) x (80 x sqrt(4.9)) x 9.81
        // = 0.55358632... x 177.08754897 x 9.81.
        {"falling body", choice_of(DURNAP), 961.706127184235},
        // 61.9 x 30.64578125 cm + 36.0 x 80 - 1822.0 = 1896.97386 + 2880 - 1822.
        {"velquar1991", choice_of(REGRESSION, "velquar1991"), 2954.973859375},
        // In metres: 1925.72 x 0.3064578125 + 14.74 x 80 - 666.3
        // = 590.15193869 + 1179.2 - 666.3.
        {"ruvanto2002", choice_of(REGRESSION, "ruvanto2002"), 1103.0519386875},
        // 83.1 x 30.64578125 + 42.0 x 80 - 2488.0 = 2546.66442 + 3360 - 2488.
        {"zentova2006_female_elite_volleyball",
         choice_of(REGRESSION, "zentova2006_female_elite_volleyball"), 3418.664421875},
    };
    // Each case reruns the same 0.5 s flight, so only the method and population differ between the
    // expected values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The run must succeed with exactly one quantity under KEY and no warnings.
        const Ran ran = run_row(half_second_flight(), c.choice);
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        ASSERT_EQ(ran.outcome.quantities().size(), 1u);
        EXPECT_EQ(ran.outcome.quantities()[0].first, KEY);
        expect_close(ran.outcome.quantities()[0].second, c.watts);
        EXPECT_TRUE(ran.warnings.empty());
    }
}

// The estimate names the flight-time height rule it rests on and the gravity
// behind it, and binds gravity with the source the run gave it.
TEST(PeakPowerFromHeight, RecordTheHeightRuleAndGravity) {
    // The falling-body method and a regression population must record the same height rule, the
    // same gravity global and the same three landmarks. Onset is set in the fixture but is not
    // among the names read.
    for (const MethodChoice& choice : {choice_of(DURNAP), choice_of(REGRESSION, "pemolid2004")}) {
        SCOPED_TRACE(choice.method_id);
        const Ran ran = run_row(half_second_flight(), choice);
        EXPECT_EQ(ran.context.entries_behind(KEY),
                  (std::vector<std::string>{"jumpheight.takeoff.flight_time"}));
        EXPECT_EQ(ran.context.globals_behind(KEY),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
        // The fixture states no gravity, so standard gravity is bound and marked assumed.
        EXPECT_EQ(ran.outcome.bound.numeric_values.at("gravity"), STANDARD_GRAVITY);
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("gravity"),
                  core::ParameterSource::assumed);
        EXPECT_EQ(ran.names_read,
                  (std::vector<std::string>{"takeoff", "touchdown", "weighing_epoch"}));
    }
}

// A gravity of 9.81 changes the mass and the height, never the formula's own
// 9.81 factor: h = 9.81 x 0.25 / 8 = 0.3065625, m = 784.532 / 9.81.
TEST(PeakPowerFromHeight, GravityMovesMassAndHeight) {
    // 2.2135943621178655 is sqrt(4.9), the factor the falling-body case writes as 80 x sqrt(4.9).
    // Only the height and the mass take g = 9.81 here; the trailing 9.81 is the formula's fixed
    // factor.
    const double expected = std::sqrt(0.3065625) * ((784.532 / 9.81) * 2.2135943621178655) * 9.81;
    RunState stated_for_run = half_second_flight();
    stated_for_run.gravity = 9.81;
    stated_for_run.gravity_source = core::ParameterSource::stated;
    // Gravity stated on the method's own parameters, the second route to the same value.
    MethodChoice own = choice_of(DURNAP);
    own.parameters["gravity"] = 9.81;
    // Gravity stated on the run and gravity stated on the method must give the same watts, and
    // both bind gravity as stated.
    for (const auto& [run, choice] : {std::pair{stated_for_run, choice_of(DURNAP)},
                                      std::pair{half_second_flight(), own}}) {
        const Ran ran = run_row(run, choice);
        expect_close(reported(ran.outcome, KEY), expected);
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("gravity"),
                  core::ParameterSource::stated);
    }
    // Pins the computed expectation to a literal, so an edit to the expression above cannot pass
    // unnoticed.
    expect_close(expected, 961.5419074789568);
}

// A touchdown stated before takeoff gives a negative flight and the same
// height, so both estimates still report.
// A stated touchdown outside the flight has no flight time to give a height.
TEST(PeakPowerFromHeight, TouchdownOutsideTheFlightIsRefused) {
    struct Case {
        std::size_t touchdown;
        std::string message;
    };
    // 50 lies before the takeoff at 100, and 200 lies one past the last sample, 199, of the
    // 200-sample trace; each gets its own message.
    const Case cases[] = {
        {50, "touchdown_index does not accept 50: it takes a sample after the takeoff at sample "
             "100"},
        {200, "touchdown_index does not accept 200: it takes a sample of this recording, from 0 "
              "to 199"},
    };
    for (const Case& c : cases) {
        RunState run = half_second_flight();
        run.touchdown = c.touchdown;
        // Both methods must refuse with the same message text, and each refusal carries its own
        // method id.
        for (const MethodChoice& choice : {choice_of(DURNAP), choice_of(REGRESSION, "velquar1991")}) {
            SCOPED_TRACE(choice.method_id + " at " + std::to_string(c.touchdown));
            const Ran ran = run_row(run, choice);
            EXPECT_TRUE(ran.outcome.quantities().empty());
            const core::Refusal refusal = refusal_of(ran.outcome);
            EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
            EXPECT_EQ(refusal.method_id, choice.method_id);
            EXPECT_EQ(refusal.message, c.message);
        }
    }
}

TEST(PeakPowerFromHeight, DeclineWithTheirOwnSentences) {
    struct Case {
        const char* what;
        RunState run;
        MethodChoice choice;
        core::RefusalCode code;
        std::string message;
    };
    // Three broken runs: no touchdown, no takeoff, and a weighing level of zero, which keeps the
    // 0.3064578125 m height but leaves no mass.
    RunState no_touchdown = half_second_flight();
    no_touchdown.touchdown.reset();
    RunState no_takeoff = half_second_flight();
    no_takeoff.takeoff.reset();
    RunState weightless = half_second_flight();
    weightless.epoch.level = core::Level::of(0.0);
    // Appended to each method id to form the expected message; DURNAP + no_landing compiles
    // because one operand is a std::string, while the literal-only messages need std::string(...)
    // around the id.
    const std::string no_landing =
        " measures to the return to the plate, and the athlete is off the plate for all 99 "
        "samples after takeoff, so this recording carries no landing";
    const Case cases[] = {
        {"no touchdown, falling body", no_touchdown, choice_of(DURNAP),
         core::RefusalCode::dependency_unresolved, DURNAP + no_landing},
        {"no touchdown, regression", no_touchdown, choice_of(REGRESSION, "velquar1991"),
         core::RefusalCode::dependency_unresolved, REGRESSION + no_landing},
        {"no takeoff", no_takeoff, choice_of(DURNAP), core::RefusalCode::dependency_unresolved,
         std::string(DURNAP) + " reads what takeoff placed, and that step placed nothing"},
        // The population is refused before the missing landing is noticed.
        {"no population, no touchdown", no_touchdown, choice_of(REGRESSION),
         core::RefusalCode::required_parameter_unstated,
         std::string(REGRESSION) + " publishes no default for population, so it has to be stated"},
        {"no system mass, falling body", weightless, choice_of(DURNAP),
         core::RefusalCode::value_not_accepted,
         "jump_height_meters does not accept 0.3064578125: it takes a height at or above zero, "
         "over a system of positive mass"},
        {"no system mass, regression", weightless, choice_of(REGRESSION, "ruvanto2002"),
         core::RefusalCode::value_not_accepted,
         "jump_height_meters does not accept 0.3064578125: it takes a finite height over a "
         "system of positive mass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = run_row(c.run, c.choice);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
    // An unknown population is refused as value_not_accepted, and the refusal lists the ten
    // accepted populations in registry order.
    const core::Refusal unknown =
        refusal_of(run_row(half_second_flight(), choice_of(REGRESSION, "students")).outcome);
    EXPECT_EQ(unknown.code, core::RefusalCode::value_not_accepted);
    EXPECT_EQ(unknown.available,
              (std::vector<std::string>{
                  "velquar1991", "oskavel1999_squat_jump", "oskavel1999_countermovement",
                  "ruvanto2002", "pemolid2004", "zentova2006_male_sport_science",
                  "zentova2006_female_elite_volleyball", "zentova2006_female_medium_volleyball",
                  "zentova2006_female_sport_science", "zentova2006_female_university"}));
}

}  // namespace
}  // namespace tavrolin::analysis
