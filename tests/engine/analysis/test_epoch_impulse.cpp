// The force added up from onset, net of system weight or gross, over a stated
// epoch or until force first reaches a share of the analysis window's peak.

#include <gtest/gtest.h>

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
using fixture::run_row;

// NaN serves two purposes: it is impulse_of's fallback when nothing is reported, and in cases it
// means leave fraction_pct unstated. Only NaN makes c.fraction == c.fraction false.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Both impulse methods report under this key; impulse_of reads it and checks what it rests on.
constexpr std::string_view KEY = "epoch_impulse_newton_seconds";

// 1000 Hz, 20 samples, W = 800 N, onset at 2: a push rising by 200 N a sample
// to 1800 N on sample 7, falling to flight at 11. Net trapezoids from onset:
// 2-3: 100, 3-4: 300, 4-5: 500, 5-6: 700, 6-7: 900 (N, times 0.001 s).
RunState push() {
    RunState run;
    run.signal = core::Trial{{800, 800, 800, 1000, 1200, 1400, 1600, 1800, 1600, 1200, 800,
                              0, 0, 0, 0, 0, 0, 0, 0, 0},
                             1000.0};
    // The epoch level of 800 N is the system weight W that the net convention subtracts.
    run.epoch = core::WeighingEpoch{0, 2, core::Level::of(800.0), 0.0};
    run.onset = 2;
    run.takeoff = 11;
    run.place_spine();
    return run;
}

// The derived entry marks the window as a chosen decision, and the two placed samples give its
// start and end. Without them, to_fraction_of_peak_force reports analysis_window as still open.
void place_window(RunState& run, std::size_t start, std::size_t end) {
    run.derived["analysis_window"] = fixture::default_choice("window.stated.by_caller");
    run.placed["analysis_window.start"] =
        PlacedSample{start, {"window.stated.by_caller"}, {}, {}, 4};
    run.placed["analysis_window.end"] = PlacedSample{end, {"window.stated.by_caller"}, {}, {}, 5};
}

// A nullopt convention is left unset, so tests can reach the refusal for a required option with no
// default.
MethodChoice choice_of(std::string_view method_id, std::optional<std::string> convention,
                       std::optional<std::pair<std::string, double>> number = std::nullopt) {
    MethodChoice choice = fixture::default_choice(method_id);
    if (convention) choice.options["convention"] = *convention;
    if (number) choice.parameters[number->first] = number->second;
    return choice;
}

// Fails with the refusal's message if the method declined, and requires impulse.convention to be
// the only entry behind the key. If nothing is reported it returns NaN, which fails any
// EXPECT_NEAR.
double impulse_of(const Ran& ran) {
    EXPECT_FALSE(ran.outcome.refusal.has_value())
        << (ran.outcome.refusal ? ran.outcome.refusal->to_refusal().message : "");
    EXPECT_EQ(ran.context.entries_behind(KEY), (std::vector<std::string>{"impulse.convention"}));
    return reported(ran.outcome, KEY).value_or(nan);
}

TEST(EpochImpulseFromOnset, AddsUpTheTrapezoidsToTheEpochEnd) {
    struct Case {
        double epoch_ms;
        double net;  // N.s
    };
    // At 1000 Hz one ms is one sample, so 3 ms ends at 2 + 3 = 5. The first net trapezoid is (800
    // + 1000) / 2 - 800 = 100 N. The three trapezoids sum to 900 N x 0.001 s = 0.9 N.s.
    const Case cases[] = {
        {3.0, (100.0 + 300.0 + 500.0) * 0.001},
        {5.0, (100.0 + 300.0 + 500.0 + 700.0 + 900.0) * 0.001},
        {0.0, 0.0},
        // A negative epoch rounds to 0 samples.
        {-4.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch_ms);
        const RunState run = push();
        const std::pair<std::string, double> epoch{"epoch_ms", c.epoch_ms};
        const double net =
            impulse_of(run_row(run, choice_of("impulse.epoch_from_onset", "net", epoch)));
        EXPECT_NEAR(net, c.net, 1e-12);
        // Gross exceeds net by W x (e - O) x dt.
        const double samples = c.epoch_ms > 0 ? c.epoch_ms : 0.0;
        const double gross =
            impulse_of(run_row(run, choice_of("impulse.epoch_from_onset", "gross", epoch)));
        // For 5 ms gross exceeds net by 800 x 5 x 0.001 = 4.0 N.s.
        EXPECT_NEAR(gross - net, 800.0 * samples * 0.001, 1e-12);
    }
}

TEST(EpochImpulseFromOnset, DeclinesAnEpochPastTheTrace) {
    // The longest epoch ends on the last sample: 20 - 1 - 2 = 17 samples.
    // Trapezoids 2-3 to 6-7 add 2500 N, 7-8 900, 8-9 600, 9-10 200, 10-11 -400
    // and the eight in flight -6400: -2600 N x 0.001 s.
    EXPECT_NEAR(impulse_of(run_row(push(), choice_of("impulse.epoch_from_onset", "net",
                                                     {{"epoch_ms", 17.0}}))),
                -2.6, 1e-12);
    // 18 ms is one sample past the 17 that fit. 1e300 is refused with the same message, formatted
    // by message_number.
    for (double epoch_ms : {18.0, 200.0, 1e300}) {
        SCOPED_TRACE(epoch_ms);
        MethodChoice choice =
            choice_of("impulse.epoch_from_onset", "net", {{"epoch_ms", epoch_ms}});
        // With no epoch_ms stated, the method falls back on its default epoch. The expected
        // message shows that default as 200, also past the trace.
        if (epoch_ms == 200.0) choice.parameters.clear();
        const Ran ran = run_row(push(), choice);
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
        EXPECT_EQ(refusal.message, "epoch_ms does not accept " + core::message_number(epoch_ms) +
                                       ": it takes an epoch the recording holds after onset, "
                                       "which is at most 17.0 ms here");
        // A refused epoch records no entries behind the key.
        EXPECT_TRUE(ran.context.entries_behind(KEY).empty());
    }
}

TEST(EpochImpulse, ConventionIsRequiredAndReadFirst) {
    struct Case {
        const char* method;
        std::optional<std::string> convention;
        bool onset;
        core::RefusalCode code;
        std::string message;
    };
    const Case cases[] = {
        {"impulse.epoch_from_onset", std::nullopt, true,
         core::RefusalCode::required_parameter_unstated,
         "impulse.epoch_from_onset publishes no default for convention, so it has to be stated"},
        // The option's refusal comes before the missing onset.
        {"impulse.to_fraction_of_peak_force", std::nullopt, false,
         core::RefusalCode::required_parameter_unstated,
         "impulse.to_fraction_of_peak_force publishes no default for convention, so it has to "
         "be stated"},
        {"impulse.epoch_from_onset", "both", true, core::RefusalCode::value_not_accepted,
         "convention does not accept both: it takes net, gross"},
        {"impulse.epoch_from_onset", "net", false, core::RefusalCode::dependency_unresolved,
         "impulse.epoch_from_onset reads what movement_onset placed, and that step placed "
         "nothing"},
        {"impulse.to_fraction_of_peak_force", "net", false, core::RefusalCode::decision_not_made,
         "impulse.to_fraction_of_peak_force states every choice behind a number, and "
         "movement_onset, analysis_window are still open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunState run = push();
        // onset is cleared after push placed the spine. epoch_from_onset calls the missing onset
        // unresolved, while to_fraction_of_peak_force, with no window chosen either, calls both
        // open decisions.
        if (!c.onset) run.onset.reset();
        const Ran ran = run_row(run, choice_of(c.method, c.convention));
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

TEST(EpochImpulseToFractionOfPeak, StopsWhereForceFirstReachesTheShare) {
    struct Case {
        const char* name;
        std::size_t start, end;
        double fraction;
        double net;
    };
    // half: 50% of 1800 N is 900 N, and sample 3 at 1000 N is the first at or above it, leaving
    // trapezoid 2-3 of 100 N. The default case gives the same result, so the unstated fraction
    // acts as 50.
    const Case cases[] = {
        // 900 N of the 1800 N peak is first reached at 3.
        {"half", 3, 10, 50.0, 100.0 * 0.001},
        {"default half", 3, 10, nan, 100.0 * 0.001},
        // The peak itself, at 7.
        {"all of it", 3, 10, 100.0, (100.0 + 300.0 + 500.0 + 700.0 + 900.0) * 0.001},
        // 180 N is reached at onset itself.
        {"at onset", 3, 10, 10.0, 0.0},
        // The window [8, 10) peaks at 1600 N; 960 N is reached at 3, before it.
        {"before the window", 8, 10, 60.0, 100.0 * 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = push();
        place_window(run, c.start, c.end);
        MethodChoice choice = choice_of("impulse.to_fraction_of_peak_force", "net");
        // fraction_pct is stated only for a real number; NaN leaves the method's default in force.
        if (c.fraction == c.fraction) choice.parameters["fraction_pct"] = c.fraction;
        EXPECT_NEAR(impulse_of(run_row(run, choice)), c.net, 1e-12);
    }
}

// (100 x 1768.472) / 100 rounds to one step above 1768.472, a peak no sample
// reaches; 100 percent is the peak itself, first reached at 7.
TEST(EpochImpulseToFractionOfPeak, AllOfAPeakThatRoundsUpward) {
    RunState run = push();
    run.signal.samples[7] = 1768.472;
    place_window(run, 3, 10);
    // Gross keeps the weight in each trapezoid, so the sum includes W rather than subtracting it.
    const Ran ran = run_row(run, choice_of("impulse.to_fraction_of_peak_force", "gross",
                                           std::pair<std::string, double>{"fraction_pct", 100.0}));
    // Gross trapezoids from onset to 7: (800 + 1000 + 1000 + 1200 + 1200 + 1400 + 1400 +
    // 1600 + 1600 + 1768.472) / 2 x 0.001 s.
    EXPECT_NEAR(impulse_of(ran), 12968.472 / 2.0 * 0.001, 1e-12);
}

TEST(EpochImpulseToFractionOfPeak, Declines) {
    struct Case {
        const char* name;
        std::size_t start, end;
        double fraction;
        std::optional<std::size_t> no_number;
        core::RefusalCode code;
        const char* message;
    };
    // no number in the window: the search reads samples 3 through 9, seven samples, and the NaN at
    // 8 is the one without a number. no number in the search: the search starts at onset 2, not
    // the window start 5, so it reads eight samples and meets the NaN at 3.
    const Case cases[] = {
        {"above the peak", 3, 10, 150.0, std::nullopt, core::RefusalCode::value_not_accepted,
         "fraction_pct does not accept 150: it takes a fraction of the 1800.0 N peak that force "
         "reaches between onset and the end of the analysis window"},
        {"empty window", 30, 40, 50.0, std::nullopt, core::RefusalCode::trace_too_short,
         "impulse.to_fraction_of_peak_force was given samples 30 to 40, which selects none of "
         "the recording"},
        {"no number in the window", 3, 10, 50.0, 8, core::RefusalCode::trace_too_short,
         "impulse.to_fraction_of_peak_force reads samples 3 through 9, and 1 of 7 samples "
         "carry no number; the first is sample 8"},
        // Before the window but inside the search from onset.
        {"no number in the search", 5, 10, 100.0, 3, core::RefusalCode::trace_too_short,
         "impulse.to_fraction_of_peak_force reads samples 2 through 9, and 1 of 8 samples "
         "carry no number; the first is sample 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = push();
        // NaN marks the one sample that carries no number.
        if (c.no_number) run.signal.samples[*c.no_number] = nan;
        place_window(run, c.start, c.end);
        const Ran ran = run_row(run, choice_of("impulse.to_fraction_of_peak_force", "gross",
                                               {{"fraction_pct", c.fraction}}));
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
        // Every declined case leaves no quantity reported.
        EXPECT_TRUE(ran.outcome.quantities().empty());
    }
}

}  // namespace
}  // namespace tavrolin::analysis
