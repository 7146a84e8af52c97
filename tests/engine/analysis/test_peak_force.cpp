// The biggest force inside the analysis window, with and without system
// weight, read raw or off a centred average, and the force a stated time
// after onset.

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
using fixture::run_default;
using fixture::run_row;

// Written into chosen samples to leave them without a number.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// 1000 Hz, 20 samples: standing at 800 N, a dip, a push peaking at 1600 N on
// sample 10, and flight from sample 15. Onset at 3.
RunState push() {
    // Each test takes its own copy, so NaN samples and a cleared onset never reach another case.
    RunState run;
    run.signal = core::Trial{{800, 800, 800, 790, 780, 800, 900, 1100, 1300, 1500,
                              1600, 1500, 1300, 1000, 800, 0, 0, 0, 0, 0},
                             1000.0};
    // The 800 N weighing level is the W subtracted by the net peak.
    run.epoch = core::WeighingEpoch{0, 3, core::Level::of(800.0), 0.0};
    run.onset = 3;
    run.takeoff = 15;
    run.place_spine();
    return run;
}

// The window as a window method of the same run would have placed it.
void place_window(RunState& run, std::size_t start, std::size_t end) {
    // Without this entry the peak rows refuse with decision_not_made; with it but without the two
    // placed samples they refuse with dependency_unresolved.
    run.derived["analysis_window"] = fixture::default_choice("window.stated.by_caller");
    // Start and end are sample indices with the end left out: a window of 5 to 15 is read as
    // samples 5 through 14.
    run.placed["analysis_window.start"] =
        PlacedSample{start, {"window.stated.by_caller"}, {}, {}, 4};
    run.placed["analysis_window.end"] = PlacedSample{end, {"window.stated.by_caller"}, {}, {}, 5};
}

// Sets one numeric parameter over the default choice and leaves everything else as the fixture
// gives it.
MethodChoice with(std::string_view method_id, std::string name, double value) {
    MethodChoice choice = fixture::default_choice(method_id);
    choice.parameters[std::move(name)] = value;
    return choice;
}

TEST(PeakForce, GrossAndNetOverTheWindowAsPlaced) {
    struct Case {
        const char* name;
        std::size_t start, end;
        double gross;
    };
    // The window 13 to 15 reads 1000 and 800 N, so its peak is 1000; the window 3 to 5 reads 790
    // and 780 N, giving a net peak of -10 N.
    const Case cases[] = {
        {"inside the push", 5, 15, 1600.0},
        // The end past the last sample reads up to the last sample.
        {"end past the trace", 5, 30, 1600.0},
        {"after the peak", 13, 15, 1000.0},
        // Never above standing weight: the net value is negative.
        {"below standing", 3, 5, 790.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = push();
        place_window(run, c.start, c.end);
        const Ran gross = run_default(run, "force.peak.gross");
        ASSERT_FALSE(gross.outcome.refusal.has_value());
        EXPECT_EQ(reported(gross.outcome, "peak_force_newtons"), c.gross);
        EXPECT_EQ(gross.names_read,
                  (std::vector<std::string>{"analysis_window.end", "analysis_window.start"}));
        // The net row reads the weighing as well as the window, and it places no samples and
        // raises no warnings.
        const Ran net = run_default(run, "force.peak.net");
        ASSERT_FALSE(net.outcome.refusal.has_value());
        // W = 800 N.
        EXPECT_EQ(reported(net.outcome, "net_peak_force_newtons"), c.gross - 800.0);
        EXPECT_EQ(net.names_read, (std::vector<std::string>{"analysis_window.end",
                                                            "analysis_window.start",
                                                            "weighing_epoch"}));
        EXPECT_TRUE(net.outcome.placed().empty());
        EXPECT_TRUE(net.warnings.empty());
    }
}

TEST(PeakForce, GrossNetAndEstimatorDeclineTheSameWindowFaults) {
    struct Case {
        const char* name;
        std::size_t start, end;
        std::vector<std::size_t> no_number;
        core::RefusalCode code;
        const char* message;  // after the method id
    };
    // Sample 20 is one past the last of 20 samples, so that window is empty; NaN at 8 and 12
    // leaves 2 of the 10 samples in 5 to 14 without a number, and the message counts them and
    // names the lower.
    const Case cases[] = {
        {"start at the trace end", 20, 25, {}, core::RefusalCode::trace_too_short,
         " was given samples 20 to 25, which selects none of the recording"},
        {"start after end", 9, 4, {}, core::RefusalCode::trace_too_short,
         " was given samples 9 to 4, which selects none of the recording"},
        {"no number inside", 5, 15, {8, 12}, core::RefusalCode::trace_too_short,
         " reads samples 5 through 14, and 2 of 10 samples carry no number; the first is sample 8"},
    };
    // All three peak methods share these window checks, so every case runs against each one and
    // the message is the method id followed by the shared text.
    for (const char* method : {"force.peak.gross", "force.peak.net", "force.peak.estimator"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(method) + ": " + c.name);
            RunState run = push();
            for (std::size_t at : c.no_number) run.signal.samples[at] = nan;
            place_window(run, c.start, c.end);
            const Ran ran = run_default(run, method);
            EXPECT_TRUE(ran.outcome.quantities().empty());
            const core::Refusal refusal = refusal_of(ran.outcome);
            EXPECT_EQ(refusal.code, c.code);
            EXPECT_EQ(refusal.message, std::string(method) + c.message);
            // A declined window leaves the weighing unread.
            EXPECT_EQ(ran.names_read,
                      (std::vector<std::string>{"analysis_window.end", "analysis_window.start"}));
        }
    }
}

TEST(PeakForce, DeclinesForAWindowNotPlaced) {
    for (const char* method : {"force.peak.gross", "force.peak.net", "force.peak.estimator"}) {
        SCOPED_TRACE(method);
        RunState run = push();
        const core::Refusal open = refusal_of(run_default(run, method).outcome);
        EXPECT_EQ(open.code, core::RefusalCode::decision_not_made);
        EXPECT_EQ(open.message, std::string(method) +
                                    " states every choice behind a number, and analysis_window "
                                    "is still open");
        // Marking the window chosen without placing its samples moves the refusal from
        // decision_not_made to dependency_unresolved.
        run.derived["analysis_window"] = fixture::default_choice("window.stated.by_caller");
        const core::Refusal unresolved = refusal_of(run_default(run, method).outcome);
        EXPECT_EQ(unresolved.code, core::RefusalCode::dependency_unresolved);
        EXPECT_EQ(unresolved.message, std::string(method) +
                                          " reads what analysis_window placed, and that step "
                                          "placed nothing");
    }
}

TEST(PeakForceEstimator, AveragesOverTheStatedWidth) {
    struct Case {
        const char* name;
        std::optional<double> seconds;
        const char* bound;
        double peak;
    };
    // With no width stated the fallback 0 s applies and is bound as "0"; a width of one sample,
    // 0.001 s, also gives the raw 1600 N.
    const Case cases[] = {
        {"fallback 0 s is the gross peak", std::nullopt, "0", 1600.0},
        {"1 sample is the gross peak", 0.001, "0.001", 1600.0},
        // 3 samples centred on sample 10: (1500 + 1600 + 1500) / 3.
        {"3 samples", 0.003, "0.003", 4600.0 / 3.0},
        // 2.6 rounds to 3 samples.
        {"rounds to 3 samples", 0.0026, "0.0026", 4600.0 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = push();
        place_window(run, 5, 15);
        MethodChoice choice = fixture::default_choice("force.peak.estimator");
        if (c.seconds) choice.parameters["averaging_window_seconds"] = *c.seconds;
        const Ran ran = run_row(run, choice);
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        // EXPECT_NEAR because the three-sample mean, 4600 / 3 = 1533.33 N, is not exact in binary.
        EXPECT_NEAR(*reported(ran.outcome, "peak_force_newtons"), c.peak, 1e-9);
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{{"averaging_window_seconds", c.bound}}));
    }
}

// A sample without a number outside the window leaves the raw peaks alone but
// spreads into every average, so the estimator declines over the whole trace.
TEST(PeakForceEstimator, ANumberlessSampleAnywhereFailsAnAverage) {
    RunState run = push();
    run.signal.samples[1] = nan;
    place_window(run, 5, 15);
    EXPECT_EQ(reported(run_default(run, "force.peak.gross").outcome, "peak_force_newtons"), 1600.0);
    EXPECT_EQ(reported(run_default(run, "force.peak.net").outcome, "net_peak_force_newtons"),
              800.0);
    EXPECT_EQ(reported(run_row(run, with("force.peak.estimator", "averaging_window_seconds", 0.001))
                           .outcome,
                       "peak_force_newtons"),
              1600.0);
    // The NaN at sample 1 lies outside the window 5 to 15, so the gross 1600, the net 800 and the
    // one-sample estimate are untouched; the two-sample width is the first to see it, and the
    // refusal spans samples 0 through 19.
    const core::Refusal refusal = refusal_of(
        run_row(run, with("force.peak.estimator", "averaging_window_seconds", 0.002)).outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
    EXPECT_EQ(refusal.message,
              "force.peak.estimator reads samples 0 through 19, and 1 of 20 samples carry no "
              "number; the first is sample 1");
}

// 21 samples on a 20-sample trace; the width is judged before the samples.
TEST(PeakForceEstimator, DeclinesAWidthLongerThanTheRecording) {
    RunState run = push();
    run.signal.samples[1] = nan;
    place_window(run, 5, 15);
    // 0.021 s at 1000 Hz is 21 samples, one more than the trace holds; the NaN at sample 1 would
    // draw trace_too_short, so value_not_accepted here shows the width check fired instead.
    const core::Refusal refusal = refusal_of(
        run_row(run, with("force.peak.estimator", "averaging_window_seconds", 0.021)).outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
    EXPECT_EQ(refusal.message,
              "averaging_window_seconds does not accept 0.021: it takes a width the recording "
              "holds, which is at most 0.0200 s here");
}

TEST(ForceAtEpoch, ReadsTheRawSampleAtTheEpoch) {
    struct Case {
        double epoch_ms;
        double force;
    };
    // Onset 3 at 1000 Hz: 5 ms is sample 8; 0.5 ms rounds to 1 sample (4);
    // 16 ms ends on the last sample, 19.
    const Case cases[] = {{5.0, 1300.0}, {0.5, 780.0}, {16.0, 0.0}, {7.4, 1600.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch_ms);
        const Ran ran = run_row(push(), with("force.at_epoch_from_onset", "epoch_ms", c.epoch_ms));
        ASSERT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(reported(ran.outcome, "force_at_epoch_newtons"), c.force);
        // Only onset is read by name; neither the window nor the weighing is needed.
        EXPECT_EQ(ran.names_read, (std::vector<std::string>{"movement_onset"}));
    }
}

TEST(ForceAtEpoch, DeclinesAnEpochTheRecordingDoesNotHold) {
    // (20 - 1 - 3) x 1000 / 1000 = 16 ms after onset.
    const std::string held =
        "an epoch the recording holds after onset, which is at most 16.0 ms here";
    struct Case {
        std::optional<double> epoch_ms;
        std::string value;
    };
    // 0.4 ms, less than the 0.5 ms that reached sample 4 above, is declined; an unstated epoch
    // takes 200 ms, far past 16 ms; 1e300 appears as message_number prints it.
    const Case cases[] = {
        {0.4, "0.4"},
        {17.0, "17"},
        {std::nullopt, "200"},
        {1e300, core::message_number(1e300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        MethodChoice choice = fixture::default_choice("force.at_epoch_from_onset");
        if (c.epoch_ms) choice.parameters["epoch_ms"] = *c.epoch_ms;
        const core::Refusal refusal = refusal_of(run_row(push(), choice).outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
        // The refusal names its method separately from the message, which does not repeat the
        // method id here.
        EXPECT_EQ(refusal.method_id, "force.at_epoch_from_onset");
        EXPECT_EQ(refusal.message, "epoch_ms does not accept " + c.value + ": it takes " + held);
    }
}

TEST(ForceAtEpoch, DeclinesWithoutOnset) {
    RunState run = push();
    run.onset.reset();
    const Ran ran = run_default(run, "force.at_epoch_from_onset");
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::dependency_unresolved);
    EXPECT_EQ(refusal.message,
              "force.at_epoch_from_onset reads what movement_onset placed, and that step placed "
              "nothing");
    // The default epoch of 200 ms is still bound even though the row then declines for want of
    // onset.
    EXPECT_EQ(ran.outcome.bound.bound_parameters,
              (std::vector<NamedText>{{"epoch_ms", "200"}}));
}

}  // namespace
}  // namespace tavrolin::analysis
