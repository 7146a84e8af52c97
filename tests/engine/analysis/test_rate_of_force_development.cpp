// Rates of force development: over epochs from onset, the steepest stretch of
// the analysis window, at a share of the peak, between two levels, to the
// peak, across a phase, and from a fitted exponential rise.

#include <gtest/gtest.h>

#include <algorithm>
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

// A NaN sample placed into a trace makes the methods refuse; rate_of also returns it when no rate
// was reported, so EXPECT_NEAR then fails.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Every rfd method in these tests reports its result under this one key.
constexpr std::string_view KEY = "rate_of_force_development_newtons_per_second";

// 1000 Hz, 1000 samples, onset at 100: standing at 800 N up to onset, then
// F[i] = 800 + (i - 100)^2 / 10, whose centred derivative at sample j is
// 200 (j - 100) N/s.
RunState rise() {
    // All 1000 samples start at 800 N, and those from onset on are rewritten below, so samples 0
    // to 99 stay at standing weight.
    RunState run;
    run.signal = core::Trial{std::vector<double>(1000, 800.0), 1000.0};
    for (std::size_t i = 100; i < 1000; ++i) {
        const double t = static_cast<double>(i) - 100.0;
        // For example, sample 300 gives t = 200 and F = 800 + 40000 / 10 = 4800 N, and sample 299
        // gives 800 + 39601 / 10 = 4760.1 N.
        run.signal.samples[i] = 800.0 + t * t / 10.0;
    }
    // The weighing epoch covers samples 0 to 50 at 800 N, which is the level the trace holds
    // before onset.
    run.epoch = core::WeighingEpoch{0, 50, core::Level::of(800.0), 0.0};
    run.onset = 100;
    // Takeoff is the last sample, so the spans from onset reach sample 999: 899 samples, or 0.899
    // s at 1000 Hz.
    run.takeoff = 999;
    run.place_spine();
    return run;
}

// A rise of 5000 N/s from onset: F[i] = 800 + 5 (i - 100).
RunState linear() {
    // Starting from rise keeps its epoch, onset, takeoff and spine; only samples 100 onward are
    // replaced.
    RunState run = rise();
    for (std::size_t i = 100; i < 1000; ++i) {
        run.signal.samples[i] = 800.0 + 5.0 * (static_cast<double>(i) - 100.0);
    }
    return run;
}

void place(RunState& run, std::string construct, std::string landmark, std::size_t sample) {
    // In C++17 the right side of an assignment is evaluated before the left, so size() counts the
    // landmarks placed before this one. Each placement therefore records its position in order.
    run.derived[std::move(construct)] = fixture::default_choice("chosen");
    run.placed[std::move(landmark)] = PlacedSample{sample, {"chosen"}, {}, {}, run.placed.size()};
}

void place_window(RunState& run, std::size_t start, std::size_t end) {
    // Both ends of the window share the analysis_window construct and its single chosen method.
    place(run, "analysis_window", "analysis_window.start", start);
    place(run, "analysis_window", "analysis_window.end", end);
}

// Numbers and options a test states, laid over a method's defaults by choice_of.
struct Stated {
    std::vector<std::pair<std::string, double>> numbers;
    std::vector<std::pair<std::string, std::string>> options;
};

MethodChoice choice_of(std::string_view method_id, const Stated& stated) {
    // Starting from the default choice keeps unstated parameters at their published defaults;
    // stated ones overwrite by name.
    MethodChoice choice = fixture::default_choice(method_id);
    for (const auto& [name, value] : stated.numbers) choice.parameters[name] = value;
    for (const auto& [name, text] : stated.options) choice.options[name] = text;
    return choice;
}

double rate_of(const Ran& ran) {
    // A refusal fails the test and prints its message; without one, the method must have reported
    // KEY.
    EXPECT_FALSE(ran.outcome.refusal.has_value())
        << (ran.outcome.refusal ? ran.outcome.refusal->to_refusal().message : "");
    return reported(ran.outcome, KEY).value_or(nan);
}

TEST(RfdEpochs, OverlappingAndSequentialReadTheSameSamples) {
    const RunState run = rise();
    // (F[150] - F[100]) / 0.05 = 250 / 0.05.
    EXPECT_NEAR(rate_of(run_row(run, choice_of("rfd.epoch_from_onset.overlapping",
                                               {{{"epoch_ms", 50.0}}, {}}))),
                5000.0, 1e-6);
    // Default 200 ms: (F[300] - F[100]) / 0.2 = 4000 / 0.2.
    EXPECT_NEAR(rate_of(run_default(run, "rfd.epoch_from_onset.overlapping")), 20000.0, 1e-6);
    // Each case pairs a one-based window index with the rate that window's end points give.
    struct Case {
        double index;
        double rate;
    };
    // Window j runs from 100 + 50 (j - 1) to 100 + 50 j: (F[end] - F[start]) / 0.05.
    // Window 17 runs from 900 to 950: (850^2 - 800^2) / 10 = 8250 N.
    const Case cases[] = {
        {1.0, 250.0 / 0.05}, {2.0, 750.0 / 0.05}, {17.0, (722500.0 - 640000.0) / 10.0 / 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const Ran ran = run_row(run, choice_of("rfd.epoch_from_onset.sequential",
                                               {{{"window_index", c.index}}, {}}));
        EXPECT_NEAR(rate_of(ran), c.rate, 1e-6);
        // The bound parameters list the stated index and the default width of 50 ms, in
        // alphabetical name order. The index is formatted by core::format_number, so 1.0 is
        // written as "1".
        EXPECT_EQ(ran.outcome.bound.bound_parameters,
                  (std::vector<NamedText>{{"window_index", core::format_number(c.index)},
                                          {"window_ms", "50"}}));
    }
}

TEST(RfdEpochs, DeclineWhatTheRecordingDoesNotHold) {
    const RunState run = rise();
    struct Case {
        const char* method;
        Stated stated;
        const char* message;
    };
    // The longest epoch the recording holds is 899 ms, from onset at 100 to sample 999, so 900 ms
    // is refused. 0.4 ms is refused too, against the same stated limit. A window index must be a
    // whole number from 1 to 17, and a width of 0.4 ms leaves no whole window, so index 1 is
    // refused with 0 windows available.
    const Case cases[] = {
        {"rfd.epoch_from_onset.overlapping", {{{"epoch_ms", 0.4}}, {}},
         "epoch_ms does not accept 0.4: it takes an epoch the recording holds after onset, which "
         "is at most 899.0 ms here"},
        {"rfd.epoch_from_onset.overlapping", {{{"epoch_ms", 900.0}}, {}},
         "epoch_ms does not accept 900: it takes an epoch the recording holds after onset, which "
         "is at most 899.0 ms here"},
        // (999 - 100) / 50 = 17 windows fit.
        {"rfd.epoch_from_onset.sequential", {{{"window_index", 18.0}}, {}},
         "window_index does not accept 18: it takes a whole window this recording holds after "
         "onset at this width, of which there are 17"},
        {"rfd.epoch_from_onset.sequential", {{{"window_index", 2.5}}, {}},
         "window_index does not accept 2.5: it takes a whole window this recording holds after "
         "onset at this width, of which there are 17"},
        {"rfd.epoch_from_onset.sequential", {{{"window_index", 0.0}}, {}},
         "window_index does not accept 0: it takes a whole window this recording holds after "
         "onset at this width, of which there are 17"},
        {"rfd.epoch_from_onset.sequential", {{{"window_index", 1.0}, {"window_ms", 0.4}}, {}},
         "window_index does not accept 1: it takes a whole window this recording holds after "
         "onset at this width, of which there are 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const core::Refusal refusal =
            refusal_of(run_row(run, choice_of(c.method, c.stated)).outcome);
        // Every case here is refused by value, and each refusal names the method that declined.
        EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
        EXPECT_EQ(refusal.method_id, c.method);
        EXPECT_EQ(refusal.message, c.message);
    }
    // The epoch ending on the last sample is held: (F[999] - F[100]) / 0.899.
    EXPECT_NEAR(rate_of(run_row(run, choice_of("rfd.epoch_from_onset.overlapping",
                                               {{{"epoch_ms", 899.0}}, {}}))),
                80820.1 / 0.899, 1e-6);
}

// window_index has no default, so the method is refused before it reads anything from the run. The
// empty names_read below confirms that no landmark was consulted.
TEST(RfdEpochs, SequentialWithoutAnIndexDeclinesBeforeReadingOnset) {
    const Ran ran = run_default(rise(), "rfd.epoch_from_onset.sequential");
    const core::Refusal refusal = refusal_of(ran.outcome);
    EXPECT_EQ(refusal.code, core::RefusalCode::required_parameter_unstated);
    EXPECT_EQ(refusal.message,
              "rfd.epoch_from_onset.sequential publishes no default for window_index, so it has "
              "to be stated");
    EXPECT_TRUE(ran.names_read.empty());
}

TEST(RfdPeakSlidingWindow, TheSteepestStretchMayEndOnTheWindowEnd) {
    struct Case {
        const char* name;
        RunState run;
        std::size_t start, end;
        std::optional<double> width_ms;
        double rate;
    };
    // Each case names its trace, the analysis window's start and exclusive end, an optional width,
    // and the expected steepest rate.
    const Case cases[] = {
        {"linear, default 20 ms", linear(), 100, 400, std::nullopt, 5000.0},
        // One stretch only, 100 to 120.
        {"width equals the window", linear(), 100, 120, 20.0, 5000.0},
        // The last stretch, 180 to 200: (F[200] - F[180]) / 0.02 = 360 / 0.02.
        {"rising slope", rise(), 100, 200, 20.0, 18000.0},
        // e = n: the last stretch ends on the last sample, 979 to 999.
        {"window to the trace end", rise(), 900, 1000, 20.0, (808201.0 - 772641.0) / 10.0 / 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const and place_window writes to the run, so each case works on a copy.
        RunState run = c.run;
        place_window(run, c.start, c.end);
        Stated stated;
        // An unstated width falls back to the method's default, which the first case's name gives
        // as 20 ms.
        if (c.width_ms) stated.numbers.push_back({"window_width_ms", *c.width_ms});
        EXPECT_NEAR(rate_of(run_row(run, choice_of("rfd.peak_sliding_window", stated))), c.rate,
                    1e-6);
    }
}

TEST(RfdPeakSlidingWindow, DeclinesAWidthTheWindowDoesNotHold) {
    // The window from 100 to 120 holds 20 ms. Both 21 ms and 0.4 ms are refused, and the message
    // gives the 20 ms limit.
    for (double width : {21.0, 0.4}) {
        SCOPED_TRACE(width);
        RunState run = linear();
        place_window(run, 100, 120);
        const core::Refusal refusal = refusal_of(
            run_row(run, choice_of("rfd.peak_sliding_window", {{{"window_width_ms", width}}, {}}))
                .outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::value_not_accepted);
        EXPECT_EQ(refusal.message,
                  "window_width_ms does not accept " + core::message_number(width) +
                      ": it takes a width above zero that the analysis window holds, which is at "
                      "most 20.0 ms here");
    }
}

TEST(RfdAtFractionOfPeak, InterpolatesTheCentredDerivativeAtTheCrossing) {
    struct Case {
        const char* name;
        std::size_t start;
        double fraction;
        double rate;
    };
    // fraction_pct is a percentage of the window's peak. With the window ending before 300, the
    // peak is F[299] = 4760.1. The result is the centred derivative at the crossing, interpolated
    // linearly between D(225) and D(226).
    const Case cases[] = {
        // Peak F[299] = 4760.1, level 2380.05 between F[225] = 2362.5 and
        // F[226] = 2387.6, at 225 + 17.55 / 25.1; D(225) = 25000, D(226) = 25200.
        {"between samples", 100, 50.0, 25000.0 + 200.0 * (17.55 / 25.1)},
        // F[150] = 1050 already stands above 476.01: the crossing is 150 itself.
        {"above the level at the start", 150, 10.0, 10000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = rise();
        // The end sample 300 is exclusive, so the peak is read from samples up to 299.
        place_window(run, c.start, 300);
        EXPECT_NEAR(rate_of(run_row(run, choice_of("rfd.at_fraction_of_peak_force",
                                                   {{{"fraction_pct", c.fraction}}, {}}))),
                    c.rate, 1e-6);
    }
}

TEST(RfdAtFractionOfPeak, Declines) {
    struct Case {
        const char* name;
        std::size_t start, end;
        double fraction;
        std::optional<std::size_t> no_number;
        core::RefusalCode code;
        const char* message;
    };
    // The last case puts NaN at sample 120 inside the window, and the message counts it among the
    // 200 samples from 100 through 299.
    const Case cases[] = {
        {"above the peak", 100, 300, 150.0, std::nullopt, core::RefusalCode::value_not_accepted,
         "fraction_pct does not accept 150: it takes a fraction of the 4760.1 N peak that force "
         "reaches inside the analysis window"},
        // A crossing at sample 0 has no sample before it for the derivative.
        {"crossing at the first sample", 0, 300, 10.0, std::nullopt,
         core::RefusalCode::trace_too_short,
         "rfd.at_fraction_of_peak_force was given samples 0 to 2, which selects none of the "
         "recording"},
        {"empty window", 1000, 1200, 50.0, std::nullopt, core::RefusalCode::trace_too_short,
         "rfd.at_fraction_of_peak_force was given samples 1000 to 1200, which selects none of "
         "the recording"},
        {"no number in the window", 100, 300, 50.0, 120, core::RefusalCode::trace_too_short,
         "rfd.at_fraction_of_peak_force reads samples 100 through 299, and 1 of 200 samples "
         "carry no number; the first is sample 120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = rise();
        // The NaN is written before the window is placed, so it lies inside the samples the method
        // reads.
        if (c.no_number) run.signal.samples[*c.no_number] = nan;
        place_window(run, c.start, c.end);
        const core::Refusal refusal = refusal_of(
            run_row(run, choice_of("rfd.at_fraction_of_peak_force",
                                   {{{"fraction_pct", c.fraction}}, {}}))
                .outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// Level crossings are interpolated linearly between samples. The rate is the level difference over
// the time between the crossings, with sample positions converted to seconds at 0.001 s per
// sample.
TEST(RfdBetweenForceLevels, TheSlopeBetweenTheTwoCrossings) {
    RunState run = rise();
    place_window(run, 100, 400);
    const Ran ran = run_row(run, choice_of("rfd.between_force_levels",
                                           {{{"lower_level", 1000.0}, {"upper_level", 2000.0}},
                                            {{"reference_basis", "absolute"}}}));
    // 1000 N between F[144] = 993.6 and F[145] = 1002.5; 2000 N between
    // F[209] = 1988.1 and F[210] = 2010.
    const double p1 = 144.0 + 6.4 / 8.9;
    const double p2 = 209.0 + 11.9 / 21.9;
    EXPECT_NEAR(rate_of(ran), 1000.0 / ((p2 - p1) * 0.001), 1e-6);
    // The bound values are listed by name in alphabetical order, with the text option mixed in
    // among the numeric levels.
    EXPECT_EQ(ran.outcome.bound.bound_parameters,
              (std::vector<NamedText>{{"lower_level", "1000"},
                                      {"reference_basis", "absolute"},
                                      {"upper_level", "2000"}}));
}

TEST(RfdBetweenForceLevels, Declines) {
    struct Case {
        const char* name;
        std::size_t start, end;
        Stated stated;
        core::RefusalCode code;
        std::string message;
    };
    // Equal levels are refused because the upper level must lie strictly above the lower one. A
    // level above the window's largest force is refused whichever level it is. A window in which
    // both crossings fall on the same sample spans no time. Only the absolute basis is accepted.
    // With nothing stated, the refusal names reference_basis.
    const Case cases[] = {
        {"levels not in order", 100, 400,
         {{{"lower_level", 800.0}, {"upper_level", 800.0}}, {{"reference_basis", "absolute"}}},
         core::RefusalCode::value_not_accepted,
         "upper_level does not accept 800: it takes a level above lower_level, which is 800 N"},
        // The window's largest force is F[199] = 1780.1.
        {"upper never reached", 100, 200,
         {{{"lower_level", 1000.0}, {"upper_level", 2000.0}}, {{"reference_basis", "absolute"}}},
         core::RefusalCode::value_not_accepted,
         "upper_level does not accept 2000: it takes a level force reaches inside the analysis "
         "window, whose largest force is 1780.1 N"},
        {"lower never reached", 100, 200,
         {{{"lower_level", 1900.0}, {"upper_level", 2000.0}}, {{"reference_basis", "absolute"}}},
         core::RefusalCode::value_not_accepted,
         "lower_level does not accept 1900: it takes a level force reaches inside the analysis "
         "window, whose largest force is 1780.1 N"},
        // F[300] = 4800 stands above both levels: both crossings at 300.
        {"both at the window start", 300, 400,
         {{{"lower_level", 1000.0}, {"upper_level", 2000.0}}, {{"reference_basis", "absolute"}}},
         core::RefusalCode::trace_too_short,
         "rfd.between_force_levels was given samples 300 to 300, which selects none of the "
         "recording"},
        {"a share of a contraction", 100, 400,
         {{{"lower_level", 1000.0}, {"upper_level", 2000.0}},
          {{"reference_basis", "fraction_of_mvc"}}},
         core::RefusalCode::value_not_accepted,
         "reference_basis does not accept fraction_of_mvc: it takes absolute"},
        {"nothing stated", 100, 400, {}, core::RefusalCode::required_parameter_unstated,
         "rfd.between_force_levels publishes no default for reference_basis, so it has to be "
         "stated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = rise();
        place_window(run, c.start, c.end);
        const core::Refusal refusal =
            refusal_of(run_row(run, choice_of("rfd.between_force_levels", c.stated)).outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

TEST(RfdAverageToPeak, PeakOverTheTimeFromOnset) {
    struct Case {
        const char* name;
        std::size_t onset, start, end;
        double rate;
    };
    // The rate divides the gross peak force by the time from onset, not the force above standing
    // weight. That is why a flat 800 N peak 10 ms after onset gives 80000 N/s.
    const Case cases[] = {
        // F[299] = 4760.1 reached 0.199 s after onset.
        {"rising to the window end", 100, 100, 300, 4760.1 / 0.199},
        // Standing at 800 N from 50 on: the earliest equal peak, 10 ms after onset.
        {"equal peaks", 40, 50, 100, 800.0 / 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = rise();
        // Onset moves to 40 while the trace still stands at 800 N there, so every sample in the
        // window from 50 to 100 is an equal peak.
        run.onset = c.onset;
        place_window(run, c.start, c.end);
        EXPECT_NEAR(rate_of(run_default(run, "rfd.average_to_peak_force")), c.rate, 1e-6);
    }
}

TEST(RfdAverageToPeak, Declines) {
    struct Case {
        const char* name;
        std::size_t start, end;
        std::optional<std::size_t> no_number;
        const char* message;
    };
    // A window that ends one sample after onset leaves the peak at onset and no time to divide by.
    // A NaN inside the window is refused rather than skipped. A window past the trace's last
    // sample selects nothing.
    const Case cases[] = {
        {"peak at onset", 100, 101, std::nullopt,
         "rfd.average_to_peak_force was given samples 100 to 100, which selects none of the "
         "recording"},
        // The sample could have been the peak.
        {"no number", 100, 300, 150,
         "rfd.average_to_peak_force reads samples 100 through 299, and 1 of 200 samples carry no "
         "number; the first is sample 150"},
        {"empty", 1000, 1100, std::nullopt,
         "rfd.average_to_peak_force was given samples 1000 to 1100, which selects none of the "
         "recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = rise();
        // The NaN is written before the window is placed, so it lies inside the samples read.
        if (c.no_number) run.signal.samples[*c.no_number] = nan;
        place_window(run, c.start, c.end);
        const core::Refusal refusal =
            refusal_of(run_default(run, "rfd.average_to_peak_force").outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
        EXPECT_EQ(refusal.message, c.message);
    }
}

TEST(RfdLandmarks, MissingOnesAreNamedInOrder) {
    struct Case {
        const char* method;
        bool onset;
        bool window_chosen;
        core::RefusalCode code;
        const char* message;
    };
    // When a landmark's construct was never chosen, the method reports undecided choices and lists
    // them. Once the construct is chosen but nothing was placed, it reports an unresolved
    // dependency that names only the landmarks still missing: both when onset is also absent, and
    // only analysis_window when onset is present.
    const Case cases[] = {
        {"rfd.average_to_peak_force", false, false, core::RefusalCode::decision_not_made,
         "rfd.average_to_peak_force states every choice behind a number, and movement_onset, "
         "analysis_window are still open"},
        {"rfd.exponential_model.ketrimo", false, true, core::RefusalCode::dependency_unresolved,
         "rfd.exponential_model.ketrimo reads what movement_onset and analysis_window placed, "
         "and that step placed nothing"},
        {"rfd.exponential_model.ketrimo", true, true, core::RefusalCode::dependency_unresolved,
         "rfd.exponential_model.ketrimo reads what analysis_window placed, and that step placed "
         "nothing"},
        {"rfd.epoch_from_onset.overlapping", false, false,
         core::RefusalCode::dependency_unresolved,
         "rfd.epoch_from_onset.overlapping reads what movement_onset placed, and that step "
         "placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunState run = rise();
        // Dropping onset after rise() has placed its spine makes the onset landmark absent for
        // these cases.
        if (!c.onset) run.onset.reset();
        // This marks the window's construct as chosen without placing either end, which separates
        // decision_not_made from dependency_unresolved.
        if (c.window_chosen) run.derived["analysis_window"] = fixture::default_choice("chosen");
        const Ran ran = run_default(run, c.method);
        // A refused method reports no quantity at all, not even a partial one.
        EXPECT_TRUE(ran.outcome.quantities().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

TEST(RfdPhases, SecantAndMeanForceAcrossAPhase) {
    struct Case {
        const char* name;
        const char* method;
        std::size_t a, b;
        std::optional<std::size_t> zero_at;
        double rate;
    };
    // The secant is the difference of the end-point forces over the phase duration in seconds:
    // F[200] = 1800 and F[300] = 4800, 0.1 s apart. The mean-force method divides the average
    // force between the two end points by their duration, so two adjacent samples give (1800 +
    // 1820.1) / 2 over 0.001 s.
    const Case cases[] = {
        // (F[300] - F[200]) / 0.1 = (4800 - 1800) / 0.1.
        {"secant", "rfd.phase_endpoint_secant.quorval", 200, 300, std::nullopt, 30000.0},
        // Force falling to 0 N at the push's end: (0 - 1800) / 0.1.
        {"falling secant", "rfd.phase_endpoint_secant.quorval", 200, 300, 300, -18000.0},
        // ((1800 + 1820.1) / 2) / 0.001.
        {"two-sample mean", "rfd.mean_force_over_duration.sorvane", 200, 201, std::nullopt,
         1810.05 / 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = rise();
        // Zeroing the end sample makes the secant fall, so a negative rate is reported rather than
        // refused.
        if (c.zero_at) run.signal.samples[*c.zero_at] = 0.0;
        place(run, "propulsion_phase_start", "propulsion_phase_start", c.a);
        place(run, "propulsion_phase_end", "propulsion_phase_end", c.b);
        const Ran ran = run_row(
            run, choice_of(c.method, {{}, {{"phase", "propulsion_start_to_propulsion_end"}}}));
        EXPECT_NEAR(rate_of(ran), c.rate, 1e-6);
        // Only the two phase landmarks are read, listed in alphabetical order.
        EXPECT_EQ(ran.names_read,
                  (std::vector<std::string>{"propulsion_phase_end", "propulsion_phase_start"}));
    }
}

TEST(RfdPhases, Declines) {
    struct Case {
        const char* name;
        const char* method;
        std::optional<std::size_t> a, b;
        std::optional<std::string> phase;
        core::RefusalCode code;
        const char* message;
    };
    // End points past the trace are cut to its last sample: start 1000 leaves nothing, and start
    // 999 leaves a zero-length span. An unstated phase is refused because it has no default. A
    // missing end placement leaves its choice open. A start placed after its end is reported as
    // the end step having placed nothing.
    const Case cases[] = {
        {"secant past the trace", "rfd.phase_endpoint_secant.quorval", 200, 1200,
         "propulsion_start_to_propulsion_end", core::RefusalCode::trace_too_short,
         "rfd.phase_endpoint_secant.quorval was given samples 200 to 1200, which selects none "
         "of the recording"},
        {"mean past the trace", "rfd.mean_force_over_duration.sorvane", 1000, 1200,
         "propulsion_start_to_propulsion_end", core::RefusalCode::trace_too_short,
         "rfd.mean_force_over_duration.sorvane was given samples 1000 to 1200, which selects "
         "none of the recording"},
        // Only the end sample is inside the trace: a duration of 0.
        {"mean of one sample", "rfd.mean_force_over_duration.sorvane", 999, 1200,
         "propulsion_start_to_propulsion_end", core::RefusalCode::trace_too_short,
         "rfd.mean_force_over_duration.sorvane was given samples 999 to 999, which selects "
         "none of the recording"},
        {"phase not stated", "rfd.phase_endpoint_secant.quorval", 200, 300, std::nullopt,
         core::RefusalCode::required_parameter_unstated,
         "rfd.phase_endpoint_secant.quorval publishes no default for phase, so it has to be "
         "stated"},
        {"end not placed", "rfd.mean_force_over_duration.sorvane", 200, std::nullopt,
         "propulsion_start_to_propulsion_end", core::RefusalCode::decision_not_made,
         "rfd.mean_force_over_duration.sorvane states every choice behind a number, and "
         "propulsion_phase_end is still open"},
        {"start after end", "rfd.phase_endpoint_secant.quorval", 300, 200,
         "propulsion_start_to_propulsion_end", core::RefusalCode::dependency_unresolved,
         "rfd.phase_endpoint_secant.quorval reads what propulsion_phase_end placed, and that "
         "step placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = rise();
        // Only the landmarks a case gives are placed; leaving the end unplaced also leaves its
        // construct unchosen.
        if (c.a) place(run, "propulsion_phase_start", "propulsion_phase_start", *c.a);
        if (c.b) place(run, "propulsion_phase_end", "propulsion_phase_end", *c.b);
        Stated stated;
        if (c.phase) stated.options.push_back({"phase", *c.phase});
        const core::Refusal refusal = refusal_of(run_row(run, choice_of(c.method, stated)).outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// F = 500 + 1500 (1 - exp(-t / 0.05)) from onset at 10 over 0.3 s at 1000 Hz:
// the slope at onset is 1500 / 0.05 = 30000 N/s.
RunState exponential_rise() {
    RunState run;
    // Samples 0 to 9 stand at 500 N before onset at 10.
    run.signal = core::Trial{std::vector<double>(400, 500.0), 1000.0};
    // The j + 10 < 400 condition keeps the write inside the 400-sample trace; j is the time since
    // onset in samples, 0.001 s each.
    for (std::size_t j = 0; j + 10 < 400; ++j) {
        run.signal.samples[10 + j] =
            500.0 + 1500.0 * (1.0 - std::exp(-(static_cast<double>(j) * 0.001) / 0.05));
    }
    run.epoch = core::WeighingEpoch{0, 10, core::Level::of(500.0), 0.0};
    run.onset = 10;
    run.takeoff = 399;
    run.place_spine();
    // The window from 10 to 310 covers the 0.3 s of rise that the fit reads.
    place_window(run, 10, 310);
    return run;
}

TEST(RfdExponentialModel, FitsACleanRiseAndSaysHowWell) {
    const Ran ran = run_default(exponential_rise(), "rfd.exponential_model.ketrimo");
    // For a rise of 1500 N with a time constant of 0.05 s, the slope at onset is 1500 / 0.05 =
    // 30000 N/s. A tolerance of 0.01 allows for a fitted rather than exact time constant.
    EXPECT_NEAR(rate_of(ran), 30000.0, 0.01);
    // The method warns even on a good fit, stating the fitted time constant and the mean residual
    // as a percentage of measured force.
    EXPECT_EQ(ran.warnings,
              (std::vector<std::string>{
                  "rfd.exponential_model.ketrimo fitted a time constant of 0.0500 s, leaving a "
                  "mean absolute residual of 0.0 percent of the measured force"}));
    // The fit reads both window ends and onset, listed in alphabetical order.
    EXPECT_EQ(ran.names_read, (std::vector<std::string>{"analysis_window.end",
                                                        "analysis_window.start",
                                                        "movement_onset"}));
}

TEST(RfdExponentialModel, FlagsAPoorFit) {
    RunState run = exponential_rise();
    // A step from 500 N to 2000 N halfway: no exponential follows it closely.
    for (std::size_t i = 10; i < 400; ++i) run.signal.samples[i] = i < 160 ? 500.0 : 2000.0;
    const Ran ran = run_default(run, "rfd.exponential_model.ketrimo");
    ASSERT_EQ(ran.warnings.size(), 1u);
    // Only the closing clause is compared, because the time constant and residual earlier in the
    // warning depend on how the fit settles on a step.
    const std::string suffix = ", above the 5 percent this rule's source flags";
    EXPECT_EQ(ran.warnings[0].substr(ran.warnings[0].size() - suffix.size()), suffix);
}

TEST(RfdExponentialModel, Declines) {
    struct Case {
        const char* name;
        std::size_t end;
        std::optional<std::size_t> no_number;
        core::RefusalCode code;
        const char* message;
        bool unloaded = false;
    };
    // A window from 10 to 12 holds too few samples to fit. A NaN at 100 is counted among the 300
    // samples read. An all-zero trace leaves no candidate that qualifies, so it is refused as
    // no_crossing and the refusal carries details.
    const Case cases[] = {
        {"two samples", 12, std::nullopt, core::RefusalCode::trace_too_short,
         "rfd.exponential_model.ketrimo was given samples 10 to 12, which selects none of the "
         "recording"},
        {"no number", 310, 100, core::RefusalCode::trace_too_short,
         "rfd.exponential_model.ketrimo reads samples 10 through 309, and 1 of 300 samples "
         "carry no number; the first is sample 100"},
        // No sample weighs in a residual taken relative to the force.
        {"an unloaded plate", 310, std::nullopt, core::RefusalCode::no_crossing,
         "rfd.exponential_model.ketrimo read 300 candidates and none of them qualifies against "
         "search_bound_seconds = 0.309",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = exponential_rise();
        place_window(run, 10, c.end);
        if (c.no_number) run.signal.samples[*c.no_number] = nan;
        // The whole trace is zeroed after the window is placed, standing level included, so every
        // candidate force in the window is 0 N.
        if (c.unloaded) std::fill(run.signal.samples.begin(), run.signal.samples.end(), 0.0);
        const Ran ran = run_default(run, "rfd.exponential_model.ketrimo");
        // A refused fit issues no warning, unlike a successful one.
        EXPECT_TRUE(ran.warnings.empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        if (c.code == core::RefusalCode::no_crossing) {
            // 310 - 10 candidates; the search bound is (310 - 1) x 0.001 s.
            EXPECT_EQ(refusal.detail, (core::Detail{{"candidates_read", 300.0},
                                                    {"search_bound_seconds", 309.0 * 0.001}}));
        }
        EXPECT_EQ(refusal.message, c.message);
    }
}

}  // namespace
}  // namespace tavrolin::analysis
