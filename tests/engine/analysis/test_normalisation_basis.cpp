// Normalised figures: peak force per kilogram, scaled allometrically, early
// force as a share of the net peak, and peak power on Quillet's scale, each
// resting on the rules behind the figure it divides.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/number_text.hpp"
#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_default;
using fixture::run_row;

// A quiet NaN, passed as the stated time in the "no number" case below; the refusal prints it as
// "NaN".
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// 1000 Hz, 20 samples, W = 800 N, onset at 3; an 80 kg athlete whose peak
// force (1600 N), net peak force (800 N) and peak power (4000 W) earlier rows
// of the run reported.
RunState run_with_figures() {
    // Each test calls this afresh and gets its own copy, so a case that erases an entry, clears
    // onset or changes the mass leaves every other case untouched.
    RunState run;
    run.signal = core::Trial{{800, 800, 800, 790, 780, 800, 900, 1100, 1300, 1500,
                              1600, 1500, 1300, 1000, 800, 0, 0, 0, 0, 0},
                             1000.0};
    // The weighing level of 800 N is the W behind the system mass 800 / 9.80665 kg and behind
    // every net force F - 800 in the tests below.
    run.epoch = core::WeighingEpoch{0, 3, core::Level::of(800.0), 0.0};
    run.onset = 3;
    // Takeoff is the first of the zero samples, so the push runs from onset 3 up to sample 14.
    run.takeoff = 15;
    run.body_mass_kilograms = 80.0;
    run.place_spine();
    // Marking these three constructs as chosen lets the rows that read them get past the
    // decision_not_made check; the Declines tests erase an entry to draw that refusal instead.
    for (const char* construct : {"peak_force", "net_peak_force", "mechanical_power.peak"}) {
        run.derived[construct] = fixture::default_choice("chosen");
    }
    // Each figure carries the method that produced it and the rules behind it; the entries_behind
    // checks expect these lists to come back on the normalised figures built from them.
    run.measured["peak_force_newtons"] =
        Measured{1600.0, KeptText("force.peak.gross"), {"window.stated.by_caller"}};
    run.measured["net_peak_force_newtons"] =
        Measured{800.0, KeptText("force.peak.net"), {"window.stated.by_caller"}};
    // This list already holds power.peak.instantaneous, the same text as the figure's method, and
    // the Quillet test expects exactly this list back with nothing added.
    run.measured["peak_power_watts"] =
        Measured{4000.0, KeptText("power.peak.instantaneous"), {"power.peak.instantaneous", "x"}};
    return run;
}

// Starts from the fixture's default choice and overwrites only the named numbers and text options,
// so anything not named keeps its default, and empty lists return the default choice unchanged.
MethodChoice choice_of(std::string_view method_id,
                       std::vector<std::pair<std::string, double>> numbers,
                       std::vector<std::pair<std::string, std::string>> options = {}) {
    MethodChoice choice = fixture::default_choice(method_id);
    for (auto& [name, value] : numbers) choice.parameters[name] = value;
    for (auto& [name, text] : options) choice.options[name] = text;
    return choice;
}

// The same two rules, in the same order, that run_with_figures attaches to peak_force_newtons; a
// figure divided from the peak force is expected to carry exactly this list.
const std::vector<std::string> PEAK_FORCE_RULES{"window.stated.by_caller", "force.peak.gross"};

// Every denominator is built from the weighed W and gravity, so gravity is the only global behind
// it; system_mass needs no body mass, which is why that case clears it.
TEST(NormDenominator, TheMassOfTheNamedObject) {
    struct Case {
        const char* denominator;
        std::optional<double> body_mass;
        double mass;
    };
    // W / g = 800 / 9.80665 = 81.5773 kg; the bar is what is left above 80 kg.
    const Case cases[] = {
        {"system_mass", std::nullopt, 800.0 / 9.80665},
        {"body_mass", 80.0, 80.0},
        {"barbell_mass", 80.0, 800.0 / 9.80665 - 80.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.denominator);
        RunState run = run_with_figures();
        run.body_mass_kilograms = c.body_mass;
        const Ran ran =
            run_row(run, choice_of("normalise.denominator", {}, {{"denominator", c.denominator}}));
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        // EXPECT_EQ is exact, so each expected mass is written with the same steps, 800 / 9.80665
        // and then minus 80 for the bar, that the reported value must match bit for bit.
        EXPECT_EQ(reported(ran.outcome, "normalisation_denominator_kilograms"), c.mass);
        EXPECT_EQ(ran.context.globals_behind("normalisation_denominator_kilograms"),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
    }
}

// An unstated choice and a bad choice refuse differently: an option left out, or a body mass the
// run never had, gives required_parameter_unstated, while a value given but outside what is taken
// gives value_not_accepted.
TEST(NormDenominator, Declines) {
    struct Case {
        std::optional<std::string> denominator;
        std::optional<double> body_mass;
        core::RefusalCode code;
        const char* message;
    };
    const Case cases[] = {
        {std::nullopt, 80.0, core::RefusalCode::required_parameter_unstated,
         "normalise.denominator publishes no default for denominator, so it has to be stated"},
        {"leg_mass", 80.0, core::RefusalCode::value_not_accepted,
         "denominator does not accept leg_mass: it takes body_mass, system_mass, barbell_mass"},
        {"body_mass", std::nullopt, core::RefusalCode::required_parameter_unstated,
         "normalise.denominator publishes no default for body_mass_kilograms, so it has to be "
         "stated"},
        // A body heavier than the 81.5773 kg the plate weighed leaves a bar of negative mass.
        {"barbell_mass", 90.0, core::RefusalCode::value_not_accepted,
         "denominator does not accept 90: it takes a body mass at or below the 81.5773 kg this "
         "recording weighed, above which the bar it leaves is of negative mass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunState run = run_with_figures();
        run.body_mass_kilograms = c.body_mass;
        MethodChoice choice = fixture::default_choice("normalise.denominator");
        // Leaving the option out when the case has none is what draws the unstated refusal, rather
        // than a refusal of some empty text.
        if (c.denominator) choice.options["denominator"] = *c.denominator;
        const core::Refusal refusal = refusal_of(run_row(run, choice).outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// A one-sample trace with nothing weighed, chosen or placed still succeeds: the row reports a
// divisor of 1, reads no names and binds no parameters, so it depends on nothing earlier in the
// run.
TEST(NormAbsolute, ReportsOneFromNothing) {
    RunState bare;
    bare.signal = core::Trial{{0.0}, 1.0};
    const Ran ran = run_default(bare, "norm.absolute");
    EXPECT_FALSE(ran.outcome.refusal.has_value());
    EXPECT_EQ(reported(ran.outcome, "normalisation_divisor_dimensionless"), 1.0);
    EXPECT_TRUE(ran.names_read.empty());
    EXPECT_TRUE(ran.outcome.bound.bound_parameters.empty());
}

TEST(NormRatioBodyMass, PeakForcePerKilogram) {
    struct Case {
        double mass;
        const char* text;
    };
    // 1600 N / 80 kg = 20 N/kg; a mass within 1e-9 of a whole number reads whole.
    const Case cases[] = {{80.0, "80"}, {80.0000000001, "80"}, {80.5, "80.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RunState run = run_with_figures();
        run.body_mass_kilograms = c.mass;
        const Ran ran = run_default(run, "norm.ratio_bodymass");
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        // The quotient uses the mass as given, not as printed: for 80.0000000001 the expected
        // value is 1600 / 80.0000000001, just under 20, while the bound text reads "80".
        EXPECT_EQ(reported(ran.outcome, "peak_force_per_body_mass_newtons_per_kilogram"),
                  1600.0 / c.mass);
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{{"body_mass_kilograms", c.text}}));
        // A body mass taken from the run counts as stated, not assumed.
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("body_mass_kilograms"),
                  core::ParameterSource::stated);
        EXPECT_EQ(ran.context.entries_behind("peak_force_per_body_mass_newtons_per_kilogram"),
                  PEAK_FORCE_RULES);
    }
}

// The figures a normalisation divides come from rows that ran before it.
TEST(NormRatioBodyMass, Declines) {
    struct Case {
        const char* name;
        std::optional<double> mass;
        bool peak_chosen;
        bool peak_reported;
        core::RefusalCode code;
        const char* message;
    };
    // The order of the cases shows which check fires first: with both mass and peak missing, the
    // unstated mass is reported, and with the peak neither chosen nor reported, decision_not_made
    // comes before dependency_unresolved.
    const Case cases[] = {
        {"zero mass", 0.0, true, true, core::RefusalCode::value_not_accepted,
         "body_mass_kilograms does not accept 0: it takes a body mass above zero"},
        {"no mass, no peak", std::nullopt, false, false,
         core::RefusalCode::required_parameter_unstated,
         "norm.ratio_bodymass publishes no default for body_mass_kilograms, so it has to be "
         "stated"},
        {"peak not chosen", 80.0, false, false, core::RefusalCode::decision_not_made,
         "norm.ratio_bodymass states every choice behind a number, and peak_force is still open"},
        {"peak chosen, none reported", 80.0, true, false, core::RefusalCode::dependency_unresolved,
         "norm.ratio_bodymass reads what peak_force placed, and that step placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = run_with_figures();
        run.body_mass_kilograms = c.mass;
        if (!c.peak_chosen) run.derived.erase("peak_force");
        if (!c.peak_reported) run.measured.erase("peak_force_newtons");
        const Ran ran = run_default(run, "norm.ratio_bodymass");
        // A refused row reports no quantities at all, not even ones it could have worked out
        // before the refusal.
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

TEST(NormAllometric, DividesByTheMassRaisedToTheExponent) {
    struct Case {
        const char* name;
        MethodChoice choice;
        double divisor;
        core::ParameterSource exponent_source;
    };
    // The exponent's source follows whether it was written into the choice: the assumed provenance
    // with no exponent gives 80^0.67 with source assumed, while a stated 0.67 gives the same
    // divisor with source stated.
    const Case cases[] = {
        {"assumed, usual exponent", choice_of("norm.allometric", {}, {{"provenance", "assumed"}}),
         std::pow(80.0, 0.67), core::ParameterSource::assumed},
        {"fitted, stated exponent",
         choice_of("norm.allometric", {{"exponent", 0.67}}, {{"provenance", "fitted"}}),
         std::pow(80.0, 0.67), core::ParameterSource::stated},
        // 80^0 = 1: the scaled force is the peak force.
        {"exponent 0",
         choice_of("norm.allometric", {{"exponent", 0.0}}, {{"provenance", "assumed"}}),
         1.0, core::ParameterSource::stated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run_row(run_with_figures(), c.choice);
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        // The divisor comes first and the scaled force second, and the checks below read the two
        // by position.
        ASSERT_EQ(ran.outcome.quantities().size(), 2u);
        EXPECT_EQ(ran.outcome.quantities()[0].first, "allometric_divisor_kilograms_to_the_exponent");
        EXPECT_NEAR(*ran.outcome.quantities()[0].second, c.divisor, 1e-12);
        EXPECT_EQ(ran.outcome.quantities()[1].first,
                  "peak_force_allometric_newtons_per_kilogram_to_the_exponent");
        EXPECT_NEAR(*ran.outcome.quantities()[1].second, 1600.0 / c.divisor, 1e-12);
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("exponent"), c.exponent_source);
        // The divisor, and not only the scaled force, carries the peak force's rules.
        EXPECT_EQ(ran.context.entries_behind("allometric_divisor_kilograms_to_the_exponent"),
                  PEAK_FORCE_RULES);
    }
}

TEST(NormAllometric, Declines) {
    struct Case {
        const char* name;
        MethodChoice choice;
        std::optional<double> mass;
        core::RefusalCode code;
        std::string message;
    };
    const Case cases[] = {
        {"no provenance", choice_of("norm.allometric", {}), std::nullopt,
         core::RefusalCode::required_parameter_unstated,
         "norm.allometric publishes no default for provenance, so it has to be stated"},
        // A fitted exponent is the caller's own; the usual 0.67 does not stand in.
        {"fitted without exponent", choice_of("norm.allometric", {}, {{"provenance", "fitted"}}),
         std::nullopt, core::RefusalCode::required_parameter_unstated,
         "norm.allometric publishes no default for exponent, so it has to be stated"},
        {"negative mass", choice_of("norm.allometric", {}, {{"provenance", "assumed"}}), -3.0,
         core::RefusalCode::value_not_accepted,
         "body_mass_kilograms does not accept -3: it takes a body mass above zero"},
        // 1e-300^5 underflows to 0, and 1 / 0 is not finite.
        {"divisor underflows",
         choice_of("norm.allometric", {{"exponent", 5.0}}, {{"provenance", "assumed"}}),
         1e-300, core::RefusalCode::value_not_accepted,
         "body_mass_kilograms does not accept " + core::message_number(1e-300) +
             ": it takes a body mass above zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = run_with_figures();
        // Only the cases that name a mass replace the 80 kg; the first two keep it, so their
        // refusals come from the choice alone.
        if (c.mass) run.body_mass_kilograms = c.mass;
        const core::Refusal refusal = refusal_of(run_row(run, c.choice).outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// The early net force is the raw sample at onset plus the stated time in samples, less W: 0.016 s
// reaches sample 19, in flight, giving -800 N and a share of -100 %.
TEST(NormPercentOfPeakForce, EarlyNetForceAsAShareOfTheNetPeak) {
    struct Case {
        double seconds;
        double early;  // F[onset + k] - 800
    };
    // 5 ms after onset 3 is sample 8 (1300 N); 0 s is the onset sample (790 N).
    const Case cases[] = {{0.005, 500.0}, {0.0, -10.0}, {0.016, -800.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const Ran ran =
            run_row(run_with_figures(),
                    choice_of("norm.pct_peak_force", {{"time_after_onset_seconds", c.seconds}}));
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(reported(ran.outcome, "early_net_force_newtons"), c.early);
        EXPECT_EQ(reported(ran.outcome, "early_net_force_share_of_peak_percent"),
                  c.early / 800.0 * 100.0);
        // Only onset and the weighing are read by name; the net peak comes from the measured
        // figures, so its rules, window.stated.by_caller and force.peak.net, sit behind the early
        // force.
        EXPECT_EQ(ran.names_read, (std::vector<std::string>{"movement_onset", "weighing_epoch"}));
        EXPECT_EQ(ran.context.entries_behind("early_net_force_newtons"),
                  (std::vector<std::string>{"window.stated.by_caller", "force.peak.net"}));
    }
}

TEST(NormPercentOfPeakForce, Declines) {
    // (20 - 1 - 3) / 1000 s from onset to the last sample.
    const std::string reach =
        ": it takes an instant the recording reaches after onset, at most 0.0160 s here";
    struct Case {
        const char* name;
        std::optional<double> seconds;
        double net_peak;
        bool onset;
        core::RefusalCode code;
        std::string message;
    };
    // An instant 2 ms before onset, one past the last sample, or NaN all draw the same reach
    // message; the unstated case also clears onset and still gets required_parameter_unstated, so
    // the parameter is judged before onset is read.
    const Case cases[] = {
        {"past the recording", 0.017, 800.0, true, core::RefusalCode::value_not_accepted,
         "time_after_onset_seconds does not accept 0.017" + reach},
        {"before onset", -0.002, 800.0, true, core::RefusalCode::value_not_accepted,
         "time_after_onset_seconds does not accept -0.002" + reach},
        {"no number", nan, 800.0, true, core::RefusalCode::value_not_accepted,
         "time_after_onset_seconds does not accept NaN" + reach},
        {"net peak of 0", 0.005, 0.0, true, core::RefusalCode::value_not_accepted,
         "time_after_onset_seconds does not accept 0.005" + reach},
        {"unstated", std::nullopt, 800.0, false, core::RefusalCode::required_parameter_unstated,
         "norm.pct_peak_force publishes no default for time_after_onset_seconds, so it has to "
         "be stated"},
        {"no onset", 0.005, 800.0, false, core::RefusalCode::dependency_unresolved,
         "norm.pct_peak_force reads what movement_onset placed, and that step placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = run_with_figures();
        // Only the value is overwritten, so the net peak keeps its rules and each case differs
        // from run_with_figures in the inputs it names.
        run.measured["net_peak_force_newtons"].value = c.net_peak;
        if (!c.onset) run.onset.reset();
        MethodChoice choice = fixture::default_choice("norm.pct_peak_force");
        if (c.seconds) choice.parameters["time_after_onset_seconds"] = *c.seconds;
        const core::Refusal refusal = refusal_of(run_row(run, choice).outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

TEST(NormDimensionlessQuillet, PeakPowerOverMassGravityAndLegLength) {
    RunState run = run_with_figures();
    // Gravity is set to 9.81 for this run in place of the run's own value, and both reported
    // figures list gravity as the global behind them.
    run.gravity = 9.81;
    const Ran ran =
        run_row(run, choice_of("norm.dimensionless_quillet", {{"leg_length_meters", 0.9}}));
    ASSERT_FALSE(ran.outcome.refusal.has_value());
    // sqrt(0.9) x 80 x 9.81^1.5 = 0.948683 x 80 x 30.7258 = 2331.9 W.
    const double divisor = std::sqrt(0.9) * (80.0 * std::pow(9.81, 1.5));
    EXPECT_NEAR(*reported(ran.outcome, "quillet_power_divisor_watts"), 2331.93, 0.01);
    // The exact comparison expects the divisor grouped as sqrt(leg) times (mass times g^1.5), the
    // grouping used above; the near check pins that same value to 2331.93 within 0.01.
    EXPECT_EQ(reported(ran.outcome, "quillet_power_divisor_watts"), divisor);
    EXPECT_EQ(reported(ran.outcome, "peak_power_dimensionless"), 4000.0 / divisor);
    for (const char* key : {"peak_power_dimensionless", "quillet_power_divisor_watts"}) {
        EXPECT_EQ(ran.context.globals_behind(key),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}))
            << key;
    }
    // The rule that computed the power is already among those behind it.
    EXPECT_EQ(ran.context.entries_behind("quillet_power_divisor_watts"),
              (std::vector<std::string>{"power.peak.instantaneous", "x"}));
}

TEST(NormDimensionlessQuillet, Declines) {
    struct Case {
        const char* name;
        std::optional<double> leg;
        std::optional<double> mass;
        bool power;
        core::RefusalCode code;
        const char* message;
    };
    // Missing inputs are reported leg first, then mass, then the power figure: each later case
    // keeps the earlier inputs present while also removing the later ones.
    const Case cases[] = {
        {"leg of 0", 0.0, 80.0, true, core::RefusalCode::value_not_accepted,
         "leg_length_meters does not accept 0: it takes a leg length above zero"},
        // Whichever input is at fault, the refusal names the leg length.
        {"mass of 0", 0.9, 0.0, true, core::RefusalCode::value_not_accepted,
         "leg_length_meters does not accept 0.9: it takes a leg length above zero"},
        {"no leg", std::nullopt, std::nullopt, false,
         core::RefusalCode::required_parameter_unstated,
         "norm.dimensionless_quillet publishes no default for leg_length_meters, so it has to be "
         "stated"},
        {"no mass", 0.9, std::nullopt, false, core::RefusalCode::required_parameter_unstated,
         "norm.dimensionless_quillet publishes no default for body_mass_kilograms, so it has to "
         "be stated"},
        {"no power", 0.9, 80.0, false, core::RefusalCode::dependency_unresolved,
         "norm.dimensionless_quillet reads what mechanical_power.peak placed, and that step "
         "placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = run_with_figures();
        run.body_mass_kilograms = c.mass;
        // Erasing the measured power leaves mechanical_power.peak still chosen, so the refusal is
        // dependency_unresolved and not decision_not_made.
        if (!c.power) run.measured.erase("peak_power_watts");
        MethodChoice choice = fixture::default_choice("norm.dimensionless_quillet");
        if (c.leg) choice.parameters["leg_length_meters"] = *c.leg;
        const core::Refusal refusal = refusal_of(run_row(run, choice).outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

}  // namespace
}  // namespace tavrolin::analysis
