// Work over a power phase and the mass of the object the numbers describe, on
// the hand-worked jump of power_fixture.hpp (its table gives F, v and P).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/pipeline.hpp"
#include "analysis/slots/mechanical_object/mechanical_object.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"
#include "power_fixture.hpp"
#include "recorded_jump.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_row;
using power_fixture::choice;
using power_fixture::expect_close;
using power_fixture::jump;
using power_fixture::place_window;

// The key both integrals and the single-force product report their work under; every work test
// reads the number and the records behind it from this one key.
constexpr const char* KEY = "mechanical_work_joules";

// The entries expected behind the work key, compared as an exact list, so their order matters. The
// single-force product carries the same five, even though it reads no power option.
const std::vector<std::string> ENTRIES = {
    "power.instantaneous.force_x_velocity", "integration.rule.trapezoid",
    "integration.direction.forward", "integration.start.detected_onset",
    "integration.anchor.single_point"};

TEST(MechanicalWork, AreaUnderThePowerCurve) {
    struct Case {
        const char* force_term;
        const char* phase;
        double joules;
    };
    const Case cases[] = {
        // Net power over 4-13, pair sums 100 + 400 + 300 - 300 - 300 + 800 +
        // 1500 + 700 - 1200 = 2000, halved, times 0.1 s. Close to the kinetic
        // energy at takeoff, 80 x 1.5^2 / 2 = 90 J.
        {"net", "movement", 100.0},
        // Total power over 9-12: (800 + 1850 + 1850) x 0.1.
        {"total", "propulsion", 450.0},
        // Window samples 9 and 10: ((0 + 1600) x 0.5) x 0.1.
        {"total", "analysis_window", 80.0},
    };
    // The window covers samples 9 and 10. Only the analysis_window case reads it; movement and
    // propulsion take their bounds from the run's own landmarks.
    RunState run = jump();
    place_window(run, 9, 11);
    for (const Case& c : cases) {
        // Both integrals get the same options and must give the same joules, entries and global,
        // so a case that holds for one holds for the other.
        for (const char* id : {"work.integral_power_dt", "work.integral_force_ds"}) {
            SCOPED_TRACE(std::string(id) + " " + c.force_term + " " + c.phase);
            const Ran ran = run_row(run, choice(id, {{"force_term", c.force_term},
                                                     {"sign_convention", "upward_positive"},
                                                     {"phase", c.phase}}));
            // gtest streams the message only when the assertion fails. The refusal is therefore
            // dereferenced only when one is present.
            ASSERT_FALSE(ran.outcome.refusal) << ran.outcome.refusal->text();
            expect_close(reported(ran.outcome, KEY), c.joules);
            EXPECT_EQ(ran.context.entries_behind(KEY), ENTRIES);
            // Gravity is recorded behind the key for total power as well as net, so the list is
            // the same for every case.
            EXPECT_EQ(ran.context.globals_behind(KEY),
                      (std::vector<std::string>{"gravity_meters_per_second_squared"}));
        }
    }
}

// The power and force-displacement integrals, over the braking phase with downward positive, must
// report one identical number.
TEST(MechanicalWork, BothIntegralsReportTheSameNumber) {
    RunState run = jump();
    std::vector<std::optional<double>> values;
    for (const char* id : {"work.integral_power_dt", "work.integral_force_ds"}) {
        values.push_back(reported(run_row(run, choice(id, {{"force_term", "total"},
                                                           {"sign_convention", "downward_positive"},
                                                           {"phase", "braking"}}))
                                      .outcome,
                                  KEY));
    }
    // Guards against both methods returning nothing, which would make the equality below pass on
    // two empty optionals.
    ASSERT_TRUE(values[0].has_value());
    // Exact equality, not expect_close: the two routes are held to the same double.
    EXPECT_EQ(values[0], values[1]);
}

TEST(MechanicalWork, SingleForceTimesDisplacement) {
    struct Case {
        const char* phase;
        double joules;
    };
    const Case cases[] = {
        // Highest force of 9-12 is 1600 N; the centre of mass rises by the
        // trapezoids of v: (0 + 1) / 2 + (1 + 1.75) / 2 + (1.75 + 2) / 2 = 3.75,
        // times 0.1 s = 0.375 m.
        {"propulsion", 1600.0 * 0.375},
        // 4-13: pair sums of v -0.25 - 1 - 1.75 - 1.75 - 0.75 + 1 + 2.75 + 3.75
        // + 3.5 = 5.5, times 0.05 = 0.275 m, under the same 1600 N.
        {"movement", 1600.0 * 0.275},
    };
    // No window is placed here, so the run stays const. Each case reads the phase bounds the
    // fixture already placed.
    const RunState run = jump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        // Power options are not read, and stating them leaves them unread.
        const Ran ran = run_row(run, choice("work.single_force_displacement_product",
                                            {{"force_term", "total"},
                                             {"sign_convention", "upward_positive"},
                                             {"phase", c.phase}}));
        ASSERT_FALSE(ran.outcome.refusal) << ran.outcome.refusal->text();
        expect_close(reported(ran.outcome, KEY), c.joules);
        // force_term and sign_convention are stated but never read by this method, so they come
        // back as unread rather than causing a refusal.
        EXPECT_EQ(ran.outcome.bound.unread_parameters,
                  (std::vector<std::string>{"force_term", "sign_convention"}));
        // The integration parameters are bound from their published entries with nothing stated.
        // With phase, they appear in name order, matching the entries behind the key.
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{
                      {"integration_anchor", "integration.anchor.single_point"},
                      {"integration_direction", "integration.direction.forward"},
                      {"integration_rule", "integration.rule.trapezoid"},
                      {"integration_start", "integration.start.detected_onset"},
                      {"phase", c.phase},
                  }));
        EXPECT_EQ(ran.context.entries_behind(KEY), ENTRIES);
        EXPECT_EQ(ran.context.globals_behind(KEY),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
    }
}

TEST(MechanicalWork, Declines) {
    struct Case {
        const char* name;
        const char* method_id;
        std::vector<std::pair<const char*, const char*>> options;
        void (*arrange)(RunState&);
        core::RefusalCode code;
        std::string message;
    };
    // The full option set used by most cases. Dropping a pair from it makes the required-parameter
    // refusals.
    const auto all = std::vector<std::pair<const char*, const char*>>{
        {"force_term", "total"}, {"sign_convention", "upward_positive"}, {"phase", "propulsion"}};
    // Two cases move propulsion_phase_end to samples 25 and 20. Each is past the trace, so the
    // window 9 to that end selects none of the recording and the refusal is trace_too_short.
    const Case cases[] = {
        {"no onset", "work.integral_power_dt", all, [](RunState& run) { run.onset.reset(); },
         core::RefusalCode::dependency_unresolved,
         "work.integral_power_dt reads what movement_onset placed, and that step placed nothing"},
        {"no onset", "work.single_force_displacement_product", all,
         [](RunState& run) { run.onset.reset(); }, core::RefusalCode::dependency_unresolved,
         "work.single_force_displacement_product reads what movement_onset placed, and that step "
         "placed nothing"},
        {"no force term", "work.integral_force_ds",
         {{"sign_convention", "upward_positive"}, {"phase", "propulsion"}}, [](RunState&) {},
         core::RefusalCode::required_parameter_unstated,
         "work.integral_force_ds publishes no default for force_term, so it has to be stated"},
        {"no phase", "work.single_force_displacement_product", {}, [](RunState&) {},
         core::RefusalCode::required_parameter_unstated,
         "work.single_force_displacement_product publishes no default for phase, so it has to be "
         "stated"},
        {"propulsion end missing", "work.single_force_displacement_product", all,
         [](RunState& run) { run.placed.erase("propulsion_phase_end"); },
         core::RefusalCode::dependency_unresolved,
         "work.single_force_displacement_product reads what propulsion_phase_end placed, and that "
         "step placed nothing"},
        {"phase end past the trace", "work.integral_power_dt", all,
         [](RunState& run) { run.placed["propulsion_phase_end"].sample = 25; },
         core::RefusalCode::trace_too_short,
         "work.integral_power_dt was given samples 9 to 25, which selects none of the recording"},
        {"phase end past the trace", "work.single_force_displacement_product", all,
         [](RunState& run) { run.placed["propulsion_phase_end"].sample = 20; },
         core::RefusalCode::trace_too_short,
         "work.single_force_displacement_product was given samples 9 to 20, which selects none "
         "of the recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method_id) + ": " + c.name);
        // A fresh fixture per case, so one case's arrange cannot leak its erased or moved landmark
        // into the next.
        RunState run = jump();
        c.arrange(run);
        // The choice starts with no options and takes only the case's pairs. In the "no phase"
        // case nothing is stated, and the refusal names phase because this method does not read
        // force_term.
        MethodChoice made = choice(c.method_id, {});
        for (const auto& [name, text] : c.options) made.options[name] = text;
        const Ran ran = run_row(run, made);
        // A refusal leaves no quantities behind, not even partial ones.
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// W = 784.532 N under the default gravity 9.80665 m/s2: a system of 80 kg.
RunState weighed(std::optional<double> body_mass) {
    RunState run = jump();
    // A level of 784.532 N with standard gravity gives the 80 kg system that every mass case
    // subtracts from.
    run.epoch.level = core::Level::of(784.532);
    run.gravity = STANDARD_GRAVITY;
    // Gravity is marked assumed. The body mass, when given, is reported as stated instead (see the
    // check below).
    run.gravity_source = core::ParameterSource::assumed;
    // nullopt leaves the run without a body mass, which only body and barbell need.
    run.body_mass_kilograms = body_mass;
    return run;
}

TEST(MechanicalObject, MassOfTheDeclaredObject) {
    struct Case {
        const char* object;
        std::optional<double> body_mass;
        double kilograms;
    };
    // "system" ignores the body mass, giving 80 kg with or without it. Barbell at a body mass of
    // 80 gives exactly 0, the accepted boundary of "at or below".
    const Case cases[] = {
        {"system", std::nullopt, 80.0},
        {"system", 60.0, 80.0},
        {"body", 60.0, 60.0},
        {"barbell", 60.0, 20.0},  // 80 - 60
        {"barbell", 80.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        const Ran ran = run_row(weighed(c.body_mass),
                                choice("declaration.computed_on_object", {{"object", c.object}}));
        ASSERT_FALSE(ran.outcome.refusal) << ran.outcome.refusal->text();
        const auto mass = reported(ran.outcome, "mechanical_object_mass_kilograms");
        ASSERT_TRUE(mass.has_value());
        EXPECT_NEAR(*mass, c.kilograms, 1e-12);
        EXPECT_EQ(ran.context.globals_behind("mechanical_object_mass_kilograms"),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
        // object is always bound. For body and barbell, body_mass_kilograms is inserted in front,
        // keeping the list in name order.
        std::vector<NamedText> bound = {{"object", c.object}};
        // The body mass is recorded only where the object needs it.
        if (std::string_view(c.object) != "system") {
            // The bound text is the body mass through format_number, beside its numeric value and
            // a stated source.
            bound.insert(bound.begin(), {"body_mass_kilograms", format_number(*c.body_mass)});
            EXPECT_EQ(ran.outcome.bound.numeric_values.at("body_mass_kilograms"), *c.body_mass);
            EXPECT_EQ(ran.outcome.bound.parameter_sources.at("body_mass_kilograms"),
                      core::ParameterSource::stated);
        }
        EXPECT_EQ(ran.outcome.bound.bound_parameters, bound);
    }
}

TEST(MechanicalObject, Declines) {
    struct Case {
        const char* name;
        const char* object;
        std::optional<double> body_mass;
        core::RefusalCode code;
        std::string message;
    };
    // The accepted objects appear in name order in the message. The weighed mass is given to four
    // decimals, which is why 80.5 is turned away against 80.0000.
    const Case cases[] = {
        {"object unstated", nullptr, 60.0, core::RefusalCode::required_parameter_unstated,
         "declaration.computed_on_object publishes no default for object, so it has to be "
         "stated"},
        {"object outside the table", "plate", 60.0, core::RefusalCode::value_not_accepted,
         "object does not accept plate: it takes barbell, body, system"},
        {"body without a body mass", "body", std::nullopt,
         core::RefusalCode::required_parameter_unstated,
         "declaration.computed_on_object publishes no default for body_mass_kilograms, so it has "
         "to be stated"},
        {"barbell without a body mass", "barbell", std::nullopt,
         core::RefusalCode::required_parameter_unstated,
         "declaration.computed_on_object publishes no default for body_mass_kilograms, so it has "
         "to be stated"},
        // The system weighed 80.0000 kg (784.532 / 9.80665).
        {"body heavier than the system", "barbell", 80.5, core::RefusalCode::value_not_accepted,
         "object does not accept 80.5: it takes a body mass at or below the 80.0000 kg this "
         "recording weighed, above which the bar it leaves is of negative mass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodChoice made = choice("declaration.computed_on_object", {});
        // A null object leaves the option unset, so the refusal is for an unstated object rather
        // than an empty one.
        if (c.object) made.options["object"] = c.object;
        const Ran ran = run_row(weighed(c.body_mass), made);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// Other rows ask for a mass under their own parameter name and quantity key.
TEST(MechanicalObject, MassForAnotherCaller) {
    // A body mass of 81 kg is above the 80 kg weighed, so the barbell mass would be negative and
    // the call must refuse.
    const RunState run = weighed(81.0);
    const DerivedContext context = run.context();
    MethodChoice made;
    // An open resolution over an empty choice with no defaults. The body mass comes from the run,
    // not from any stated option.
    Resolution resolution = Resolution::open(made, EntryDefaults::nothing());
    // The caller's method id, parameter name and quantity key go in, and the refusal comes back
    // under the first two instead of the mechanical object's own names.
    const auto mass = slots::mechanical_object::mass_kilograms(
        context, resolution, "normalise.denominator", "denominator",
        slots::mechanical_object::Object::barbell, "normalisation_denominator_kilograms");
    ASSERT_TRUE(std::holds_alternative<core::Refusal>(mass));
    const core::Refusal& refusal = std::get<core::Refusal>(mass);
    EXPECT_EQ(refusal.method_id, "normalise.denominator");
    EXPECT_EQ(refusal.parameter, "denominator");
    // The refused value is the body mass itself, 81, not the negative mass it would leave.
    EXPECT_EQ(refusal.value, 81.0);
    // Even on refusal, gravity is recorded behind the caller's key, and the only name read is the
    // weighing epoch.
    EXPECT_EQ(context.globals_behind("normalisation_denominator_kilograms"),
              (std::vector<std::string>{"gravity_meters_per_second_squared"}));
    EXPECT_EQ(context.names_read(), (std::vector<std::string>{"weighing_epoch"}));
}

// A linear scan over the metrics. A missing key adds a non-fatal failure and returns nullopt, so
// the caller's ASSERT on the value stops the test without an invalid dereference.
std::optional<double> metric_value(const AnalysisResponse& response, std::string_view key) {
    for (const Metric& metric : response.metrics) {
        if (metric.key == key) return metric.value;
    }
    ADD_FAILURE() << key << " is not among the metrics";
    return std::nullopt;
}

// A real countermovement jump (see the data folder's README) through the
// pipeline: the net work from onset to takeoff is the kinetic energy the
// athlete leaves the plate with, m v^2 / 2, up to the one sample between the
// spine's takeoff velocity (at takeoff - 1) and the end of the movement phase.
TEST(MechanicalWork, RecordedJumpLeavesWithTheWorkDoneOnIt) {
    const std::optional<core::Trial> recorded = testing::recorded_jump();
    // With no recording on disk, the test is skipped with the recording's own reason, not failed.
    if (!recorded) GTEST_SKIP() << test_support::shared_recording(test_support::countermovement_jump).absent;
    auto assembled = registry::assemble(registry::compiled_in_sources());
    // The compiled-in sources must assemble before any request can be read against the registry.
    ASSERT_TRUE(std::holds_alternative<registry::Assembled>(assembled));
    const registry::Registry& registry = std::get<registry::Assembled>(assembled).registry;
    const core::Trial& trial = *recorded;

    AnalysisRequest request;
    request.weighing.method_id = "bwepoch.fixed_window";
    request.onset.method_id = "onset.threshold.noise_relative";
    request.takeoff.method_id = "takeoff.threshold.absolute_force";
    request.derived["mechanical_work"] = choice(
        "work.integral_power_dt",
        {{"force_term", "net"}, {"sign_convention", "upward_positive"}, {"phase", "movement"}});
    request.derived["mechanical_power.peak"] = choice(
        "power.peak.instantaneous",
        {{"force_term", "total"}, {"sign_convention", "upward_positive"}, {"phase", "movement"}});
    request.derived["rate_of_power_development"] = choice(
        "rpd.phase_anchored",
        {{"force_term", "total"}, {"sign_convention", "upward_positive"}, {"phase", "movement"}});
    request.derived["mechanical_object"] = choice("declaration.computed_on_object",
                                                  {{"object", "system"}});
    request.reading(registry);

    auto result = run(trial, request);
    ASSERT_TRUE(std::holds_alternative<AnalysisResponse>(result))
        << std::get<core::Refusal>(result).message;
    const AnalysisResponse& response = std::get<AnalysisResponse>(result);
    // A clean run: none of the four derived choices refused and no warnings raised.
    EXPECT_TRUE(response.refusals.empty());
    EXPECT_TRUE(response.warnings.empty());

    // The weighing step's system weight. Dividing it by standard gravity must give the declared
    // system mass to double precision.
    const double weight = *response.levels.system_weight_newtons;
    const auto mass = metric_value(response, "mechanical_object_mass_kilograms");
    ASSERT_TRUE(mass.has_value());
    EXPECT_DOUBLE_EQ(*mass, weight / STANDARD_GRAVITY);
    const auto velocity = metric_value(response, "takeoff_velocity_meters_per_second");
    const auto work = metric_value(response, "mechanical_work_joules");
    ASSERT_TRUE(velocity && work);
    // Tolerance is 1% of the work. The onset-to-takeoff work and the kinetic energy at the spine's
    // takeoff velocity differ by the one sample between them. For example, at 80 kg and 1.5 m/s,
    // the 90 J must land within about 0.9 J.
    EXPECT_NEAR(*work, *mass * *velocity * *velocity / 2.0, 0.01 * *work);
    // Power peaks and rises while the athlete pushes upward.
    const auto peak = metric_value(response, "peak_power_watts");
    const auto rate = metric_value(response, "rate_of_power_development_watts_per_second");
    ASSERT_TRUE(peak && rate);
    // Both peak power and its rate of development must be positive over the movement phase with
    // upward positive.
    EXPECT_GT(*peak, 0.0);
    EXPECT_GT(*rate, 0.0);
}

}  // namespace
}  // namespace tavrolin::analysis
