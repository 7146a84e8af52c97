// The analysis window: the span each rule places, the warning of a fixed
// length cut short, how each rule declines, and the lookup later rows use.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/slots/analysis_window/span.hpp"
#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::reported;
using fixture::run_row;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Placed = std::vector<std::pair<std::string_view, std::size_t>>;

RunState trace(std::vector<double> force, double rate, std::optional<std::size_t> onset,
               std::optional<std::size_t> takeoff) {
    RunState run;
    run.signal = core::Trial{std::move(force), rate};
    run.epoch = core::WeighingEpoch{0, 2, core::Level::of(1000.0), 0.0};
    run.gravity = 10.0;
    run.onset = onset;
    run.takeoff = takeoff;
    run.place_spine();
    return run;
}

// 4 Hz, W = 1000 N, onset 2, takeoff 14, 20 samples (the last at 4.75 s).
RunState clean_jump() {
    std::vector<double> force = {1000, 1000, 1000, 800,  600,  600,  800, 1000,
                                 1400, 1800, 1800, 1400, 1000, 600,  0};
    force.resize(20, 0.0);
    return trace(std::move(force), 4.0, 2, 14);
}

MethodChoice choice(std::string_view method_id, std::map<std::string, double> parameters = {},
                    std::map<std::string, std::string> options = {}) {
    MethodChoice c;
    c.method_id = std::string(method_id);
    for (auto& [name, value] : parameters) c.parameters[name] = value;
    for (auto& [name, text] : options) c.options[name] = text;
    return c;
}

void place_earlier(RunState& run, std::string_view landmark, std::string_view method_id,
                   std::size_t sample) {
    run.placed[std::string(landmark)] =
        PlacedSample{sample, {std::string(method_id)}, {"movement_onset"}, {}, 4};
    run.derived[std::string(landmark)] = choice(method_id);
}

// The window a rule placed, checked against the two quantities it reported:
// the start's time and the time of the last sample inside.
void expect_window(const Ran& ran, std::size_t start, std::size_t end) {
    EXPECT_FALSE(ran.outcome.refusal.has_value());
    EXPECT_EQ(ran.outcome.placed(),
              (Placed{{"analysis_window.start", start}, {"analysis_window.end", end}}));
    ASSERT_EQ(ran.outcome.quantities().size(), 2u);
    EXPECT_EQ(ran.outcome.quantities()[0].first, "analysis_window_start_seconds");
    EXPECT_EQ(ran.outcome.quantities()[0].second, ran.context.seconds(start));
    EXPECT_EQ(ran.outcome.quantities()[1].first, "analysis_window_end_seconds");
    EXPECT_EQ(ran.outcome.quantities()[1].second, ran.context.seconds(end - 1));
}

TEST(AnalysisWindow, EachRulePlacesItsSpan) {
    struct Case {
        const char* name;
        MethodChoice choice;
        std::size_t start;
        std::size_t end;
        double end_seconds;  // the time of the last sample inside, at 4 Hz
    };
    RunState run = clean_jump();
    place_earlier(run, "braking_phase_start", "phase.braking_start.zero_net_force", 7);
    place_earlier(run, "propulsion_phase_start", "phase.propulsion_start.zero_velocity", 10);
    place_earlier(run, "propulsion_phase_end", "phase.propulsion_end.takeoff", 14);
    const Case cases[] = {
        // From the first sample through takeoff at 14.
        {"takeoff", choice("window_end.takeoff.detected"), 0, 15, 3.5},
        // 2 s at 4 Hz is 8 samples after onset 2: samples 2 to 10.
        {"fixed length", choice("window_end.fixed_duration.isometric"), 2, 11, 2.5},
        // 0.6 s is 2.4 samples, rounded to 2.
        {"fixed length rounded", choice("window_end.fixed_duration.isometric",
                                        {{"length_seconds", 0.6}}),
         2, 5, 1.0},
        // Peak 1800 N first at 9; back from it to the minimum at 4, F[7] = 1000
        // is the latest at or below W; forward from the peak, F[12] = 1000.
        {"positive impulse", choice("phase.window.positive_impulse.net_force_positive"), 7, 13,
         3.0},
        // 1.0 s and 2.0 s are samples 4 and 8.
        {"stated",
         choice("window.stated.by_caller", {{"start_seconds", 1.0}, {"end_seconds", 2.0}}), 4, 9,
         2.0},
        // 0.125 s is half a sample, rounded away from zero to 1; the last
        // sample's own time is accepted as the end.
        {"stated to the last sample",
         choice("window.stated.by_caller", {{"start_seconds", 0.125}, {"end_seconds", 4.75}}), 1,
         20, 4.75},
        {"braking phase",
         choice("window.from_named_phase", {}, {{"phase", "braking_start_to_propulsion_start"}}),
         7, 11, 2.5},
        {"unweighting phase",
         choice("window.from_named_phase", {}, {{"phase", "onset_to_braking_start"}}), 2, 8,
         1.75},
        {"propulsion phase",
         choice("window.from_named_phase", {}, {{"phase", "propulsion_start_to_propulsion_end"}}),
         10, 15, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run_row(run, c.choice);
        expect_window(ran, c.start, c.end);
        EXPECT_EQ(reported(ran.outcome, "analysis_window_end_seconds"), c.end_seconds);
        EXPECT_TRUE(ran.warnings.empty());
    }
}

TEST(AnalysisWindow, TakeoffAtTheLastSampleTakesTheWholeRecording) {
    RunState run = clean_jump();
    run.takeoff = 19;
    const Ran ran = run_row(run, choice("window_end.takeoff.detected"));
    expect_window(ran, 0, 20);
    EXPECT_EQ(reported(ran.outcome, "analysis_window_end_seconds"), 4.75);
    EXPECT_EQ(ran.names_read, (std::vector<std::string>{"takeoff"}));
}

// 1000 samples at 1000 Hz, onset 100: the last sample lies 0.899 s after it.
TEST(AnalysisWindow, AFixedLengthPastTheRecordingIsCutWithAWarning) {
    struct Case {
        double length;
        std::size_t end;
        const char* warning;
    };
    const Case cases[] = {
        {0.899, 1000, nullptr},  // 899 samples reach exactly the last sample
        {0.9, 1000,
         "window_end.fixed_duration.isometric was asked for 0.9 s after onset and the recording "
         "ends 0.8990 s after it, so this window is the shorter of the two"},
        {0.5, 601, nullptr},
        {0.0, 101, nullptr},  // a one-sample window at onset
        {-1.0, 101, nullptr},
        {nan, 101, nullptr},
        // Too long to count in samples: the count saturates rather than wraps.
        {inf, 1000,
         "window_end.fixed_duration.isometric was asked for inf s after onset and the recording "
         "ends 0.8990 s after it, so this window is the shorter of the two"},
    };
    const RunState run = trace(std::vector<double>(1000, 1000.0), 1000.0, 100, 900);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Ran ran = run_row(
            run, choice("window_end.fixed_duration.isometric", {{"length_seconds", c.length}}));
        expect_window(ran, 100, c.end);
        if (c.warning == nullptr) {
            EXPECT_TRUE(ran.warnings.empty());
        } else {
            EXPECT_EQ(ran.warnings, (std::vector<std::string>{c.warning}));
        }
    }
}

// 8 Hz, onset 2. The steepest two-sample rise is 110 -> 500 (i = 5), so the
// drop-off is searched from sample 4 (300 N). With the default 5 percent and a
// 0.125 s (one-sample) average: the running maximum climbs to 620 N at 7;
// 610 is not below 0.95 x 620 = 589, 580 at 9 is.
RunState rise_and_fall() {
    return trace({100, 100, 100, 110, 300, 500, 600, 620, 610, 580, 560, 400}, 8.0, 2,
                 std::nullopt);
}

TEST(AnalysisWindow, ForceDropOffFromTheRunningMaximum) {
    const RunState run = rise_and_fall();
    expect_window(run_row(run, choice("window_end.force_dropoff_from_running_max",
                                      {{"moving_average_seconds", 0.125}})),
                  2, 10);
    // Never 50 percent below: the window runs to the end of the recording.
    expect_window(run_row(run, choice("window_end.force_dropoff_from_running_max",
                                      {{"moving_average_seconds", 0.125}, {"dropoff_pct", 50.0}})),
                  2, 12);
    // Onset at the third-to-last sample still offers one rise to read.
    RunState late = rise_and_fall();
    late.onset = 9;
    expect_window(run_row(late, choice("window_end.force_dropoff_from_running_max",
                                       {{"moving_average_seconds", 0.125}})),
                  9, 12);
}

// With a seven-sample average the search's first sample, 4 (the middle of
// the steepest rise, 110 to 500 N), averages samples 1 to 7: one before
// onset is read, the one before that is not; from onset on every sample may
// hold the rise or the drop.
TEST(AnalysisWindow, ForceDropOffReadsWhatItsAverageReaches) {
    const MethodChoice averaged =
        choice("window_end.force_dropoff_from_running_max", {{"moving_average_seconds", 0.875}});
    const Ran clean = run_row(rise_and_fall(), averaged);
    ASSERT_FALSE(clean.outcome.refusal.has_value());
    struct Case {
        std::size_t at;
        const char* message;  // none: the clean window stands
    };
    const Case cases[] = {
        {0, nullptr},
        {1,
         "window_end.force_dropoff_from_running_max reads samples 1 through 11, and 1 of 11 "
         "samples carry no number; the first is sample 1"},
        {11,
         "window_end.force_dropoff_from_running_max reads samples 2 through 11, and 1 of 10 "
         "samples carry no number; the first is sample 11"},
    };
    for (const Case& c : cases) {
        for (const double value : {nan, std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(::testing::Message() << value << " at " << c.at);
            RunState run = rise_and_fall();
            run.signal.samples[c.at] = value;
            const Ran ran = run_row(run, averaged);
            if (c.message) {
                EXPECT_TRUE(ran.outcome.placed().empty());
                EXPECT_EQ(refusal_of(ran.outcome).message, c.message);
            } else {
                EXPECT_EQ(ran.outcome.placed(), clean.outcome.placed());
            }
        }
    }
}

TEST(AnalysisWindow, Declines) {
    struct Case {
        const char* name;
        RunState run;
        MethodChoice choice;
        core::RefusalCode code;
        const char* message;
    };
    RunState no_spine = clean_jump();
    no_spine.onset.reset();
    no_spine.takeoff.reset();
    RunState too_late = rise_and_fall();
    too_late.onset = 10;
    RunState nan_force = clean_jump();
    nan_force.signal.samples[5] = nan;
    // Force above W from onset to takeoff at 7: nothing brackets the push.
    RunState always_above = trace({1000, 1000, 1100, 1200, 1500, 1300, 1100, 0, 0}, 4.0, 2, 7);
    // The highest force after onset (950 N at 5) never exceeds W.
    RunState never_above = trace({1000, 1000, 900, 700, 800, 950, 900, 0, 0}, 4.0, 2, 7);
    // The highest force is the onset sample itself.
    RunState peak_at_onset = trace({1000, 1000, 1000, 900, 800, 900, 0, 0}, 4.0, 2, 6);
    RunState phases = clean_jump();
    place_earlier(phases, "braking_phase_start", "phase.braking_start.zero_net_force", 7);
    place_earlier(phases, "propulsion_phase_start", "phase.propulsion_start.peak_grf", 5);
    const Case cases[] = {
        {"takeoff missing", no_spine, choice("window_end.takeoff.detected"),
         core::RefusalCode::dependency_unresolved,
         "window_end.takeoff.detected reads what takeoff placed, and that step placed nothing"},
        {"onset missing", no_spine, choice("window_end.fixed_duration.isometric"),
         core::RefusalCode::dependency_unresolved,
         "window_end.fixed_duration.isometric reads what movement_onset placed, and that step "
         "placed nothing"},
        {"onset and takeoff missing", no_spine,
         choice("phase.window.positive_impulse.net_force_positive"),
         core::RefusalCode::dependency_unresolved,
         "phase.window.positive_impulse.net_force_positive reads what movement_onset and takeoff "
         "placed, and that step placed nothing"},
        {"two samples from onset to the end", too_late,
         choice("window_end.force_dropoff_from_running_max"), core::RefusalCode::no_crossing,
         "window_end.force_dropoff_from_running_max read 1 candidate and none of them qualifies "
         "against search_end_seconds = 1.375, search_start_seconds = 1.25"},
        // 0.05 s at 8 Hz is 0.4 samples, which rounds to none.
        {"an average of no samples", rise_and_fall(),
         choice("window_end.force_dropoff_from_running_max", {{"moving_average_seconds", 0.05}}),
         core::RefusalCode::trace_too_short,
         "weighing epoch of 0.05 s starting at 0.25 s does not fit in a trace of 1.375 s"},
        {"an average longer than the trace", rise_and_fall(),
         choice("window_end.force_dropoff_from_running_max", {{"moving_average_seconds", 2.0}}),
         core::RefusalCode::trace_too_short,
         "weighing epoch of 2 s starting at 0.25 s does not fit in a trace of 1.375 s"},
        {"a force sample without a number", nan_force,
         choice("phase.window.positive_impulse.net_force_positive"),
         core::RefusalCode::trace_too_short,
         "phase.window.positive_impulse.net_force_positive reads samples 2 through 13, and 1 "
         "of 12 samples carry no number; the first is sample 5"},
        {"force above system weight throughout", always_above,
         choice("phase.window.positive_impulse.net_force_positive"), core::RefusalCode::no_crossing,
         "phase.window.positive_impulse.net_force_positive read 6 candidates and none of them "
         "qualifies against interval_end_seconds = 1.75, interval_start_seconds = 0.5, "
         "reference_newtons = 1000"},
        {"force never above system weight", never_above,
         choice("phase.window.positive_impulse.net_force_positive"), core::RefusalCode::no_crossing,
         "phase.window.positive_impulse.net_force_positive(system_weight_newtons = 1000) found no "
         "crossing within the search bound of 1.75 s"},
        {"the highest force at onset", peak_at_onset,
         choice("phase.window.positive_impulse.net_force_positive"), core::RefusalCode::no_crossing,
         "phase.window.positive_impulse.net_force_positive read 5 candidates and none of them "
         "qualifies against interval_end_seconds = 1.5, interval_start_seconds = 0.5, "
         "reference_newtons = 1000"},
        {"no times stated", clean_jump(), choice("window.stated.by_caller"),
         core::RefusalCode::required_parameter_unstated,
         "window.stated.by_caller publishes no default for start_seconds, so it has to be "
         "stated"},
        {"no end stated", clean_jump(), choice("window.stated.by_caller", {{"start_seconds", 1.0}}),
         core::RefusalCode::required_parameter_unstated,
         "window.stated.by_caller publishes no default for end_seconds, so it has to be stated"},
        {"a start before the recording", clean_jump(),
         choice("window.stated.by_caller", {{"start_seconds", -1.0}, {"end_seconds", 2.0}}),
         core::RefusalCode::value_not_accepted,
         "start_seconds does not accept -1: it takes a time from 0.0000 to 4.7500 s, the extent "
         "of this recording"},
        {"an end past the recording", clean_jump(),
         choice("window.stated.by_caller", {{"start_seconds", 1.0}, {"end_seconds", 4.8}}),
         core::RefusalCode::value_not_accepted,
         "end_seconds does not accept 4.8: it takes a time from 0.0000 to 4.7500 s, the extent "
         "of this recording"},
        // The start is checked in full before the end.
        {"an end without a number", clean_jump(),
         choice("window.stated.by_caller", {{"start_seconds", 9.0}, {"end_seconds", nan}}),
         core::RefusalCode::value_not_accepted, nullptr},
        {"an end without a number", clean_jump(),
         choice("window.stated.by_caller", {{"start_seconds", 1.0}, {"end_seconds", nan}}),
         core::RefusalCode::parameter_not_finite, "end_seconds must be a finite number, got NaN"},
        // 1.1 s is 4.4 samples, rounded onto the start's sample 4.
        {"start and end on one sample", clean_jump(),
         choice("window.stated.by_caller", {{"start_seconds", 1.0}, {"end_seconds", 1.1}}),
         core::RefusalCode::trace_too_short,
         "window.stated.by_caller was given samples 4 to 4, which selects none of the recording"},
        {"no phase named", phases, choice("window.from_named_phase"),
         core::RefusalCode::required_parameter_unstated,
         "window.from_named_phase publishes no default for phase, so it has to be stated"},
        {"a phase that is not one of the three", phases,
         choice("window.from_named_phase", {}, {{"phase", "braking"}}),
         core::RefusalCode::value_not_accepted,
         "phase does not accept braking: it takes onset_to_braking_start, "
         "braking_start_to_propulsion_start, propulsion_start_to_propulsion_end"},
        // Placed at 5, before the braking start at 7.
        {"a propulsion start before the braking start", phases,
         choice("window.from_named_phase", {}, {{"phase", "braking_start_to_propulsion_start"}}),
         core::RefusalCode::dependency_unresolved,
         "window.from_named_phase reads what propulsion_phase_start placed, and that step placed "
         "nothing"},
        {"no propulsion-end rule chosen", phases,
         choice("window.from_named_phase", {}, {{"phase", "propulsion_start_to_propulsion_end"}}),
         core::RefusalCode::decision_not_made,
         "window.from_named_phase states every choice behind a number, and propulsion_phase_end "
         "is still open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run_row(c.run, c.choice);
        EXPECT_TRUE(ran.outcome.quantities().empty());
        EXPECT_TRUE(ran.outcome.placed().empty());
        EXPECT_TRUE(ran.warnings.empty());
        const core::Refusal refusal = core::under(refusal_of(ran.outcome), c.choice.method_id);
        EXPECT_EQ(refusal.code, c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(refusal.message, c.message);
        }
    }
}

// A declining rule still binds every parameter it read.
TEST(AnalysisWindow, BothStatedTimesAreReadEvenWhenTheFirstIsMissing) {
    const Ran ran = run_row(clean_jump(), choice("window.stated.by_caller"));
    EXPECT_EQ(refusal_of(ran.outcome).parameter, "start_seconds");
    EXPECT_TRUE(ran.outcome.bound.unread_parameters.empty());
    const Ran stated =
        run_row(clean_jump(), choice("window.stated.by_caller",
                                     {{"end_seconds", 2.0}, {"length_seconds", 1.0}}));
    EXPECT_EQ(stated.outcome.bound.unread_parameters, (std::vector<std::string>{"length_seconds"}));
}

TEST(AnalysisWindow, LaterRowsReadTheWindowThroughItsSpan) {
    RunState run = clean_jump();
    {
        const DerivedContext context = run.context();
        EXPECT_EQ(slots::analysis_window::span(context), std::nullopt);
        // Without a start the end is not looked at.
        EXPECT_EQ(context.names_read(), (std::vector<std::string>{"analysis_window.start"}));
    }
    const Ran ran = run_row(run, choice("phase.window.positive_impulse.net_force_positive"));
    for (const auto& [landmark, sample] : ran.outcome.placed()) {
        run.placed[std::string(landmark)] =
            PlacedSample{sample, {"phase.window.positive_impulse.net_force_positive"}, {}, {}, 4};
    }
    const DerivedContext context = run.context();
    EXPECT_EQ(slots::analysis_window::span(context), (std::pair<std::size_t, std::size_t>{7, 13}));
    EXPECT_EQ(context.names_read(),
              (std::vector<std::string>{"analysis_window.end", "analysis_window.start"}));
}

}  // namespace
}  // namespace tavrolin::analysis
