// Power formed from force and centre-of-mass velocity, and its peak and mean
// over the four power phases, on the hand-worked jump of power_fixture.hpp.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "power_fixture.hpp"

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

struct PhaseCase {
    const char* method_id;
    const char* key;
    const char* force_term;
    const char* sign;
    const char* phase;
    double expected;
};

// Each row runs one method on the same jump with the window placed at 4 to 14. It checks the
// reported value and which methods and globals are recorded behind the key. It also checks the
// full bound parameter list and which options count as stated and which as assumed.
TEST(PowerOverAPhase, PeakAndMeanMatchTheHandCalculation) {
    const PhaseCase cases[] = {
        // Largest of 0, 1600, 2100, 1600 over samples 9-12.
        {"power.peak.instantaneous", "peak_power_watts", "total", "upward_positive",
         "propulsion", 2100.0},
        // Net power over 4-13 peaks at sample 10: 800 x 1.
        {"power.peak.instantaneous", "peak_power_watts", "net", "upward_positive", "movement",
         800.0},
        // Braking 7-9 under upward_positive: -800, -900, 0; downward negates,
        // so its peak is minus the lowest upward power.
        {"power.peak.instantaneous", "peak_power_watts", "total", "upward_positive", "braking",
         0.0},
        {"power.peak.instantaneous", "peak_power_watts", "total", "downward_positive", "braking",
         900.0},
        // Window [4, 14) is samples 4-13.
        {"power.peak.instantaneous", "peak_power_watts", "total", "upward_positive",
         "analysis_window", 2100.0},
        // Trapezoids over 9-12: (0 + 1600) / 2 + (1600 + 2100) / 2 + (2100 + 1600) / 2
        // = 4500 W, times 0.1 s, over 0.3 s: 1500 W.
        {"power.mean.phase", "mean_power_watts", "total", "upward_positive", "propulsion",
         1500.0},
        // Net power over 4-13: pair sums 100 + 400 + 300 - 300 - 300 + 800 + 1500 + 700
        // - 1200 = 2000, halved 1000, times 0.1 s = 100 J, over 0.9 s.
        {"power.mean.phase", "mean_power_watts", "net", "upward_positive", "movement",
         100.0 / 0.9},
    };
    // Every row reads the same hand-worked trace, so the expected numbers in the table all come
    // from one set of samples.
    RunState run = jump();
    // Only the analysis_window row reads this placement; the braking, propulsion and movement rows
    // take their bounds from landmarks the fixture already places.
    place_window(run, 4, 14);
    for (const PhaseCase& c : cases) {
        // The label names the method and the three options, so a failure shows which row of the
        // table broke.
        SCOPED_TRACE(std::string(c.method_id) + " " + c.force_term + " " + c.sign + " " + c.phase);
        const Ran ran = run_row(run, choice(c.method_id, {{"force_term", c.force_term},
                                                          {"sign_convention", c.sign},
                                                          {"phase", c.phase}}));
        // The streamed text is only evaluated when the assertion fails, so refusal is dereferenced
        // only when it holds a value. A failing ASSERT ends the whole test, not just this row.
        ASSERT_FALSE(ran.outcome.refusal) << ran.outcome.refusal->text();
        // The comparison goes through expect_close rather than EXPECT_EQ, because the means come
        // from sums of products and a division by 0.9 s.
        expect_close(reported(ran.outcome, c.key), c.expected);
        // Peak and mean both trace back to the declaring power method and four integration
        // entries, in this order. The same five entries appear whether or not the row uses
        // integration for its own number.
        EXPECT_EQ(ran.context.entries_behind(c.key),
                  (std::vector<std::string>{"power.instantaneous.force_x_velocity",
                                            "integration.rule.trapezoid",
                                            "integration.direction.forward",
                                            "integration.start.detected_onset",
                                            "integration.anchor.single_point"}));
        // Gravity is the only global recorded behind the key, for total and net force rows alike.
        EXPECT_EQ(ran.context.globals_behind(c.key),
                  (std::vector<std::string>{"gravity_meters_per_second_squared"}));
        // The bound list is expected in name order. It includes the four integration settings and
        // the phase, although the choice states only force_term, sign_convention and phase.
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{
                      {"force_term", c.force_term},
                      {"integration_anchor", "integration.anchor.single_point"},
                      {"integration_direction", "integration.direction.forward"},
                      {"integration_rule", "integration.rule.trapezoid"},
                      {"integration_start", "integration.start.detected_onset"},
                      {"phase", c.phase},
                      {"sign_convention", c.sign},
                  }));
        // force_term was written into the choice, so its source is stated.
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("force_term"),
                  core::ParameterSource::stated);
        // integration_rule was never written into the choice yet is bound, so its source is
        // assumed.
        EXPECT_EQ(ran.outcome.bound.parameter_sources.at("integration_rule"),
                  core::ParameterSource::assumed);
    }
}

TEST(PowerOverAPhase, MeanOverTwoSamplesIsTheirAverage) {
    RunState run = jump();
    // A window of 9 to 11 holds two samples and so one interval of 0.1 s. The trapezoid area is (0
    // + 1600) / 2 × 0.1 = 80 J, and dividing by 0.1 s gives 800 W, the plain average of the two.
    place_window(run, 9, 11);  // samples 9 and 10: (0 + 1600) / 2
    const Ran ran = run_row(run, choice("power.mean.phase", {{"force_term", "total"},
                                                             {"sign_convention", "upward_positive"},
                                                             {"phase", "analysis_window"}}));
    expect_close(reported(ran.outcome, "mean_power_watts"), 800.0);
}

// Power is 0 up to and including onset, so a movement whose power never rises
// above 0 after onset peaks at the onset sample.
TEST(PowerOverAPhase, PeakAtOnsetWhenPowerStaysBelowZero) {
    RunState run = jump();
    place_window(run, 4, 9);  // samples 4-8: 0, -100, -300, -800, -900
    const Ran ran = run_row(run, choice("power.peak.instantaneous",
                                        {{"force_term", "total"},
                                         {"sign_convention", "upward_positive"},
                                         {"phase", "analysis_window"}}));
    // An exact comparison is used here because the expected peak is the literal 0 at the onset
    // sample, not a computed sum.
    EXPECT_EQ(reported(ran.outcome, "peak_power_watts"), 0.0);
}

// A sample without a number makes every later power not a number, and the
// running maximum takes such a value up rather than skipping it.
TEST(PowerOverAPhase, NotANumberAfterOnsetIsCarriedIntoThePeak) {
    RunState run = jump();
    // Sample 10 lies inside the movement phase, which runs from 4 to 13, so every power from there
    // to the phase end should be affected.
    run.signal.samples[10] = std::numeric_limits<double>::quiet_NaN();
    const Ran ran = run_row(run, choice("power.peak.instantaneous",
                                        {{"force_term", "total"},
                                         {"sign_convention", "upward_positive"},
                                         {"phase", "movement"}}));
    const auto peak = reported(ran.outcome, "peak_power_watts");
    // The key must still be reported; a NaN peak is a value, not a missing result or a refusal.
    ASSERT_TRUE(peak.has_value());
    EXPECT_TRUE(std::isnan(*peak));
}

// The declaring method reports nothing and keeps what it was told.
TEST(PowerDeclaration, RecordsHowPowerIsFormed) {
    const RunState run = jump();
    // No phase option is given, because the declaring method takes only the force term and sign
    // convention.
    const Ran ran = run_row(run, choice("power.instantaneous.force_x_velocity",
                                        {{"force_term", "net"},
                                         {"sign_convention", "downward_positive"}}));
    EXPECT_FALSE(ran.outcome.refusal);
    // The declaring method only records how power is formed, so it reports no quantity of its own.
    EXPECT_TRUE(ran.outcome.quantities().empty());
    // The integration defaults are bound here even though this method computes nothing with them.
    EXPECT_EQ(ran.outcome.bound.bound_parameters,
              (std::vector<NamedText>{
                  {"force_term", "net"},
                  {"integration_anchor", "integration.anchor.single_point"},
                  {"integration_direction", "integration.direction.forward"},
                  {"integration_rule", "integration.rule.trapezoid"},
                  {"integration_start", "integration.start.detected_onset"},
                  {"sign_convention", "downward_positive"},
              }));
    // No global is recorded, unlike the peak and mean methods, which record gravity behind their
    // keys.
    EXPECT_TRUE(ran.context.globals_recorded().empty());
    // An empty unread list shows that both stated options were consumed.
    EXPECT_TRUE(ran.outcome.bound.unread_parameters.empty());
}

TEST(PowerDeclaration, OptionsAreRequiredAndBothAreRead) {
    const RunState run = jump();
    // One refusal case holds the options copied into the choice, the expected refusal code and
    // message, and the parameters expected to be bound.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> options;
        core::RefusalCode code;
        const char* message;
        std::vector<NamedText> bound;
    };
    // In every refusal, only the options that were stated appear as bound. The integration
    // defaults from the successful declaration never show up, and force_term is checked before
    // sign_convention.
    const Case cases[] = {
        {"neither stated", {}, core::RefusalCode::required_parameter_unstated,
         "power.instantaneous.force_x_velocity publishes no default for force_term, so it has to "
         "be stated",
         {}},
        // The convention is read although the force term already failed.
        {"only the convention", {{"sign_convention", "upward_positive"}},
         core::RefusalCode::required_parameter_unstated,
         "power.instantaneous.force_x_velocity publishes no default for force_term, so it has to "
         "be stated",
         {{"sign_convention", "upward_positive"}}},
        {"only the term", {{"force_term", "total"}}, core::RefusalCode::required_parameter_unstated,
         "power.instantaneous.force_x_velocity publishes no default for sign_convention, so it "
         "has to be stated",
         {{"force_term", "total"}}},
        {"a term outside the table",
         {{"force_term", "gross"}, {"sign_convention", "sideways"}},
         core::RefusalCode::value_not_accepted,
         "force_term does not accept gross: it takes total, net",
         {{"force_term", "gross"}, {"sign_convention", "sideways"}}},
        {"a convention outside the table",
         {{"force_term", "net"}, {"sign_convention", "sideways"}},
         core::RefusalCode::value_not_accepted,
         "sign_convention does not accept sideways: it takes upward_positive, downward_positive",
         {{"force_term", "net"}, {"sign_convention", "sideways"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The choice starts with no options and takes only the row's own options, so "neither
        // stated" truly states nothing.
        MethodChoice made = choice("power.instantaneous.force_x_velocity", {});
        for (const auto& [name, text] : c.options) made.options[name] = text;
        const Ran ran = run_row(run, made);
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_EQ(ran.outcome.bound.bound_parameters, c.bound);
        // Both options are read in every case, even after the first one has already failed.
        EXPECT_TRUE(ran.outcome.bound.unread_parameters.empty());
    }
}

// A case with a null phase leaves the phase option unset, so the run is refused because the phase
// was never stated.
struct Decline {
    const char* name;
    const char* phase;
    core::RefusalCode code;
    std::string message;
};

TEST(PowerOverAPhase, DeclinesForPhasesItCannotUse) {
    const std::string id = "power.peak.instantaneous";
    // Builds the dependency_unresolved message that names the step or landmark that placed
    // nothing.
    const auto missing = [&](const char* names) {
        return id + " reads what " + names + " placed, and that step placed nothing";
    };
    // Each setup pairs the expected refusal with a function that changes the fresh jump before it
    // runs.
    struct Setup {
        Decline decline;
        void (*arrange)(RunState&);
    };
    // A window never chosen is an open decision. A window of one sample, or one chosen without a
    // placement, is an unresolved dependency instead.
    const Setup setups[] = {
        {{"window never chosen", "analysis_window", core::RefusalCode::decision_not_made,
          id + " states every choice behind a number, and analysis_window is still open"},
         [](RunState&) {}},
        {{"window of one sample", "analysis_window", core::RefusalCode::dependency_unresolved,
          missing("analysis_window")},
         [](RunState& run) { power_fixture::place_window(run, 5, 6); }},
        {{"window chosen, placed nothing", "analysis_window",
          core::RefusalCode::dependency_unresolved, missing("analysis_window")},
         [](RunState& run) {
             // Giving the window a method id without any placement turns the refusal from an open
             // decision into a dependency that placed nothing.
             run.derived["analysis_window"].method_id = "window.stated.by_caller";
         }},
        {{"propulsion starts before braking", "braking", core::RefusalCode::dependency_unresolved,
          missing("propulsion_phase_start")},
         [](RunState& run) { run.placed["propulsion_phase_start"].sample = 7; }},
        {{"braking start missing", "braking", core::RefusalCode::dependency_unresolved,
          missing("braking_phase_start")},
         [](RunState& run) { run.placed.erase("braking_phase_start"); }},
        {{"both propulsion ends missing", "propulsion", core::RefusalCode::decision_not_made,
          id + " states every choice behind a number, and propulsion_phase_start, "
               "propulsion_phase_end are still open"},
         [](RunState& run) {
             // With both ends unplaced and the start's derivation record removed, both ends are
             // listed together as open decisions in one message.
             run.placed.erase("propulsion_phase_start");
             run.placed.erase("propulsion_phase_end");
             run.derived.erase("propulsion_phase_start");
         }},
        {{"takeoff missing", "movement", core::RefusalCode::dependency_unresolved,
          missing("takeoff")},
         [](RunState& run) { run.takeoff.reset(); }},
        {{"phase unstated", nullptr, core::RefusalCode::required_parameter_unstated,
          id + " publishes no default for phase, so it has to be stated"},
         [](RunState&) {}},
        {{"phase outside the table", "landing", core::RefusalCode::value_not_accepted,
          "phase does not accept landing: it takes braking, propulsion, movement, "
          "analysis_window"},
         [](RunState&) {}},
    };
    for (const Setup& s : setups) {
        SCOPED_TRACE(s.decline.name);
        // A fresh jump for each setup keeps one setup's change from leaking into the next.
        RunState run = jump();
        s.arrange(run);
        MethodChoice made =
            choice(id, {{"force_term", "total"}, {"sign_convention", "upward_positive"}});
        if (s.decline.phase) made.options["phase"] = s.decline.phase;
        const Ran ran = run_row(run, made);
        // A refused run reports no quantities.
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, s.decline.code);
        EXPECT_EQ(refusal.message, s.decline.message);
    }
}

// A faulty power option outranks a faulty phase; onset outranks both and is
// looked up before any option is read.
TEST(PowerOverAPhase, WhichRefusalWins) {
    RunState run = jump();
    // Both force_term and phase hold values outside their tables, but the refusal names
    // force_term.
    const Ran series_first =
        run_row(run, choice("power.mean.phase", {{"force_term", "gross"},
                                                 {"sign_convention", "upward_positive"},
                                                 {"phase", "landing"}}));
    EXPECT_EQ(refusal_of(series_first.outcome).parameter, "force_term");
    // The phase was still read.
    EXPECT_TRUE(series_first.outcome.bound.unread_parameters.empty());

    // Removing onset makes it missing, and onset is looked up before any option is touched.
    run.onset.reset();
    const Ran no_onset = run_row(run, choice("power.mean.phase", {{"force_term", "gross"},
                                                                  {"phase", "landing"}}));
    EXPECT_EQ(refusal_of(no_onset.outcome).message,
              "power.mean.phase reads what movement_onset placed, and that step placed nothing");
    // No option is bound, and the unread list holds only the options that were actually stated.
    // sign_convention is left out of this choice, so it does not appear.
    EXPECT_TRUE(no_onset.outcome.bound.bound_parameters.empty());
    EXPECT_EQ(no_onset.outcome.bound.unread_parameters,
              (std::vector<std::string>{"force_term", "phase"}));
}

// A phase end the trace does not hold (a landmark placed past the last sample).
TEST(PowerOverAPhase, PhaseEndingPastTheTraceSelectsNoSamples) {
    RunState run = jump();
    // Propulsion still starts at 9, so the requested span becomes 9 to 20, which runs past the
    // last sample.
    run.placed["propulsion_phase_end"].sample = 20;
    // Both phase methods give the same refusal, with only the method id changing in the message.
    for (const char* id : {"power.peak.instantaneous", "power.mean.phase"}) {
        SCOPED_TRACE(id);
        const Ran ran = run_row(run, choice(id, {{"force_term", "total"},
                                                 {"sign_convention", "upward_positive"},
                                                 {"phase", "propulsion"}}));
        const core::Refusal refusal = refusal_of(ran.outcome);
        // An out-of-range end gives trace_too_short, not an empty result or a dependency refusal.
        EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
        EXPECT_EQ(refusal.message,
                  std::string(id) + " was given samples 9 to 20, which selects none of the "
                                    "recording");
    }
}

}  // namespace
}  // namespace tavrolin::analysis
