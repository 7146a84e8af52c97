// The split of the propulsion phase and the sticking region: what each rule
// places inside the phase the earlier rows placed, and how each declines.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "derived_fixture.hpp"

namespace tavrolin::analysis {
namespace {

using fixture::Ran;
using fixture::RunState;
using fixture::refusal_of;
using fixture::run_row;

using Placed = std::vector<std::pair<std::string_view, std::size_t>>;
using Reported = std::vector<std::pair<std::string_view, std::optional<double>>>;

constexpr std::string_view START = "propulsion_phase_start";
constexpr std::string_view END = "propulsion_phase_end";

// 4 Hz (sample s at s / 4 s), W = 1000 N, g = 10 m/s^2.
RunState jump(std::vector<double> force, std::size_t onset, std::size_t takeoff) {
    // Builds a 4 Hz trial whose weighing epoch spans samples 0 to 2 at 1000 N, which is the W in
    // the tables and the reference_newtons = 1000 in the refusal messages. With g = 10 the mass is
    // 100 kg. place_spine is called only after the signal, epoch, gravity, onset and takeoff are
    // all set.
    RunState run;
    run.signal = core::Trial{std::move(force), 4.0};
    run.epoch = core::WeighingEpoch{0, 2, core::Level::of(1000.0), 0.0};
    run.gravity = 10.0;
    run.onset = onset;
    run.takeoff = takeoff;
    run.place_spine();
    return run;
}

//   i   0    1    2    3    4    5    6    7    8    9    10   11   12   13   14
//   F   1000 1000 1000 800  600  600  800  1000 1400 1800 1800 1400 1000 600  0
//   v               0 -0.25   -1   -2 -2.75   -3 -2.5   -1    1  2.5    3  2.5 0.75
RunState clean_jump() {
    // The v row above matches trapezoidal integration from onset at sample 2: each step adds
    // ((F[i-1] + F[i]) / 2 − W) / 100 kg × 0.25 s. For example, 1000 and 800 N give −0.25 m/s at
    // 3, and 800 and 600 N give a further −0.75, reaching −1 at 4.
    std::vector<double> force = {1000, 1000, 1000, 800,  600,  600,  800, 1000,
                                 1400, 1800, 1800, 1400, 1000, 600,  0};
    // Pads with zeros to 20 samples (indices 0 to 19), so the trace runs past takeoff at 14. The
    // case with an end past the recording uses end 20, one past the last sample.
    force.resize(20, 0.0);
    return jump(std::move(force), 2, 14);
}

// Copies each parameter in by name. An empty map leaves the rule to its defaults, which by_time
// reports as split_percent_of_duration = 50.
MethodChoice choice(std::string_view method_id, std::map<std::string, double> parameters = {}) {
    MethodChoice c;
    c.method_id = std::string(method_id);
    for (auto& [name, value] : parameters) c.parameters[name] = value;
    return c;
}

// The propulsion phase as the earlier rows placed it; a landmark without a
// sample is a rule that was chosen and placed nothing.
RunState with_phase(RunState run, std::optional<std::size_t> start,
                    std::optional<std::size_t> end) {
    // A nullopt sample leaves the landmark chosen but unplaced. The matching derived entry still
    // names a rule, so the subdivision refuses with dependency_unresolved rather than
    // decision_not_made.
    run.placed[std::string(START)] =
        PlacedSample{start, {"phase.propulsion_start.zero_velocity"}, {"movement_onset"}, {}, 4};
    run.placed[std::string(END)] =
        PlacedSample{end, {"phase.propulsion_end.takeoff"}, {"takeoff"}, {}, 5};
    // The derived entry records which rule was chosen. Erasing it, as start_unchosen does, is what
    // turns a refusal into decision_not_made.
    run.derived[std::string(START)] = choice("phase.propulsion_start.zero_velocity");
    run.derived[std::string(END)] = choice("phase.propulsion_end.takeoff");
    return run;
}

// Only the landmarks matter to the split by time: 400 samples, phase 100 to 301
// (25 s to 75.25 s).
RunState long_phase(std::size_t start = 100, std::size_t end = 301) {
    // A flat 1000 N trace with onset 10 and takeoff 350. The by-time split reads only the two
    // phase landmarks laid over it.
    RunState run = jump(std::vector<double>(400, 1000.0), 10, 350);
    return with_phase(std::move(run), start, end);
}

TEST(PropulsionSubdivision, ByTimePlacesTheShareOfTheDuration) {
    struct Case {
        double percent;
        std::size_t split;
    };
    // The split is start + round(percent × (end − start) / 100), with halves rounded away from
    // zero. The phase 100 to 301 is 201 samples long. 50 % gives 100.5, rounded to 101, so the
    // split is at 201. 25 % gives 50.25, rounded to 50, so 150. 99 % gives 198.99, rounded to 199,
    // so 299.
    const Case cases[] = {
        {50.0, 201},  // 50 x 201 / 100 = 100.5, rounded away from zero
        {25.0, 150},  // 50.25
        {99.0, 299},  // 198.99
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        const Ran ran = run_row(long_phase(), choice("phase.propulsion_subdivision.by_time",
                                                     {{"split_percent_of_duration", c.percent}}));
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        // The reported seconds are the split sample over 4 Hz; for example, 201 gives 50.25 s.
        EXPECT_EQ(ran.outcome.quantities(),
                  (Reported{{"propulsion_subdivision_seconds", c.split / 4.0}}));
        EXPECT_EQ(ran.outcome.placed(), (Placed{{"propulsion_subdivision", c.split}}));
    }
    // The default is half the duration.
    const Ran ran = run_row(long_phase(), choice("phase.propulsion_subdivision.by_time"));
    EXPECT_EQ(ran.outcome.placed(), (Placed{{"propulsion_subdivision", 201}}));
    // The default is recorded as the bound parameter text "50", so the outcome names it even
    // though no parameter was passed.
    EXPECT_EQ(ran.outcome.bound.bound_parameters,
              (std::vector<NamedText>{{"split_percent_of_duration", "50"}}));
}

TEST(PropulsionSubdivision, ASplitOnOrPastAnEndDeclines) {
    struct Case {
        double percent;
        std::size_t start;
        std::size_t end;
        const char* message;
    };
    // A split must fall strictly between the phase ends. 0 % lands on sample 100 (25 s) and 100 %
    // on 301 (75.25 s). Both refuse with no_crossing, as does any split past the end.
    const Case cases[] = {
        {0.0, 100, 301,
         "phase.propulsion_subdivision.by_time placed its split at 25 s, which is an end of the "
         "25 s to 75.25 s interval it divides, so one of the two sub-phases holds the whole "
         "interval and the other holds none of it"},
        {100.0, 100, 301,
         "phase.propulsion_subdivision.by_time placed its split at 75.25 s, which is an end of "
         "the 25 s to 75.25 s interval it divides, so one of the two sub-phases holds the whole "
         "interval and the other holds none of it"},
        // 150 x 201 / 100 = 301.5, rounded to 302: sample 402, past the end.
        {150.0, 100, 301,
         "phase.propulsion_subdivision.by_time placed its split at 100.5 s, which is an end of "
         "the 25 s to 75.25 s interval it divides, so one of the two sub-phases holds the whole "
         "interval and the other holds none of it"},
        // A one-sample phase: 49 percent rounds onto the start, 50 onto the end.
        {49.0, 100, 101, nullptr},
        {50.0, 100, 101, nullptr},
        // The count saturates; the split stays past the end.
        {1e300, 100, 301, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        const Ran ran =
            run_row(long_phase(c.start, c.end), choice("phase.propulsion_subdivision.by_time",
                                                       {{"split_percent_of_duration", c.percent}}));
        EXPECT_TRUE(ran.outcome.quantities().empty());
        EXPECT_TRUE(ran.outcome.placed().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, core::RefusalCode::no_crossing);
        // A null message checks only the refusal code, not its text.
        if (c.message != nullptr) {
            EXPECT_EQ(refusal.message, c.message);
        }
    }
}

TEST(PropulsionSubdivision, ByTimeOnAnEmptyPhaseReportsNoValue) {
    // An empty phase (end equal to start) or a reversed one (end before start) is not refused by
    // by_time. The seconds quantity is reported with no value and nothing is placed. This differs
    // from by_force_crossing, which refuses a reversed phase.
    for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{200, 200}, {250, 200}}) {
        const Ran ran =
            run_row(long_phase(start, end), choice("phase.propulsion_subdivision.by_time"));
        EXPECT_FALSE(ran.outcome.refusal.has_value());
        EXPECT_EQ(ran.outcome.quantities(),
                  (Reported{{"propulsion_subdivision_seconds", std::nullopt}}));
        EXPECT_TRUE(ran.outcome.placed().empty());
    }
}

TEST(PropulsionSubdivision, ByForceCrossing) {
    // From the 1800 N peak at 10, F[12] = 1000 N is the first at or below W.
    const Ran ran = run_row(with_phase(clean_jump(), 10, 14),
                            choice("phase.propulsion_subdivision.by_force_crossing"));
    // 3.0 s is sample 12 at 4 Hz.
    EXPECT_FALSE(ran.outcome.refusal.has_value());
    EXPECT_EQ(ran.outcome.quantities(), (Reported{{"propulsion_subdivision_seconds", 3.0}}));
    EXPECT_EQ(ran.outcome.placed(), (Placed{{"propulsion_subdivision", 12}}));
    // names_read comes in name order. It includes weighing_epoch, the source of W, and does not
    // include movement_onset or takeoff.
    EXPECT_EQ(ran.names_read, (std::vector<std::string>{"propulsion_phase_end",
                                                        "propulsion_phase_start",
                                                        "weighing_epoch"}));
}

TEST(PropulsionSubdivision, Declines) {
    struct Case {
        const char* name;
        RunState run;
        const char* method_id;
        core::RefusalCode code;
        const char* message;
    };
    // Erasing both the placed sample and the derived choice leaves no propulsion-start rule at
    // all, not merely an unplaced one.
    RunState start_unchosen = with_phase(clean_jump(), 10, 14);
    start_unchosen.placed.erase(std::string(START));
    start_unchosen.derived.erase(std::string(START));
    // The counts and seconds in the messages follow the phase samples. Samples 8 to 11 give 4
    // candidates over 2 s to 2.75 s. Samples 10 to 20 give 11 candidates over 2.5 s to 5 s. A
    // reversed phase, 12 to 10, gives 0 candidates. The named values are listed in name order.
    const Case cases[] = {
        // The propulsion end already at the falling crossing (12): the split
        // lands on it.
        {"split at the end", with_phase(clean_jump(), 10, 12),
         "phase.propulsion_subdivision.by_force_crossing", core::RefusalCode::no_crossing,
         "phase.propulsion_subdivision.by_force_crossing placed its split at 3 s, which is an end "
         "of the 2.5 s to 3 s interval it divides, so one of the two sub-phases holds the whole "
         "interval and the other holds none of it"},
        // Over [3, 7) the peak is 800 N at 3, itself below W.
        {"a peak at or below system weight", with_phase(clean_jump(), 3, 7),
         "phase.propulsion_subdivision.by_force_crossing", core::RefusalCode::no_crossing,
         "phase.propulsion_subdivision.by_force_crossing read 1 candidate and none of them "
         "qualifies against returned_seconds = 0.75, search_anchor_seconds = 0.75"},
        // From the peak at 9 to 11 force stays above W.
        {"force never back to system weight", with_phase(clean_jump(), 8, 11),
         "phase.propulsion_subdivision.by_force_crossing", core::RefusalCode::no_crossing,
         "phase.propulsion_subdivision.by_force_crossing read 4 candidates and none of them "
         "qualifies against interval_end_seconds = 2.75, interval_start_seconds = 2, "
         "reference_newtons = 1000"},
        {"an end past the recording", with_phase(clean_jump(), 10, 20),
         "phase.propulsion_subdivision.by_force_crossing", core::RefusalCode::no_crossing,
         "phase.propulsion_subdivision.by_force_crossing read 11 candidates and none of them "
         "qualifies against interval_end_seconds = 5, interval_start_seconds = 2.5, "
         "reference_newtons = 1000"},
        {"a reversed phase", with_phase(clean_jump(), 12, 10),
         "phase.propulsion_subdivision.by_force_crossing", core::RefusalCode::no_crossing,
         "phase.propulsion_subdivision.by_force_crossing read 0 candidates and none of them "
         "qualifies against interval_end_seconds = 2.5, interval_start_seconds = 3, "
         "reference_newtons = 1000"},
        // Both landmarks are named even though only the start is missing.
        {"no propulsion-start rule chosen", start_unchosen,
         "phase.propulsion_subdivision.by_force_crossing", core::RefusalCode::decision_not_made,
         "phase.propulsion_subdivision.by_force_crossing states every choice behind a number, "
         "and propulsion_phase_start, propulsion_phase_end are still open"},
        {"no propulsion-start rule chosen", start_unchosen, "phase.propulsion_subdivision.by_time",
         core::RefusalCode::decision_not_made,
         "phase.propulsion_subdivision.by_time states every choice behind a number, and "
         "propulsion_phase_start, propulsion_phase_end are still open"},
        {"the end rule placed nothing", with_phase(clean_jump(), 10, std::nullopt),
         "phase.propulsion_subdivision.by_time", core::RefusalCode::dependency_unresolved,
         "phase.propulsion_subdivision.by_time reads what propulsion_phase_start and "
         "propulsion_phase_end placed, and that step placed nothing"},
    };
    // Every declining case must place nothing and report no quantities, besides matching the
    // refusal code and text.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.method_id);
        const Ran ran = run_row(c.run, choice(c.method_id));
        EXPECT_TRUE(ran.outcome.quantities().empty());
        EXPECT_TRUE(ran.outcome.placed().empty());
        const core::Refusal refusal = refusal_of(ran.outcome);
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.message, c.message);
    }
}

// Onset 0, takeoff 7:
//   i   0    1    2    3    4    5    6    7
//   F   1000 1400 1400 600  600  1800 1800 0
//   v   0    0.5  1.5  1.5  0.5  1    3    2.75
// The velocity rises to a plateau at 2-3, dips to 4 and rises again: the
// plateau's first sample is the local maximum, 4 the minimum after it.
RunState slowing_ascent() {
    // The v row follows the same trapezoidal step from onset at 0. For example, 1000 and 1400 N
    // add (1200 − 1000) / 100 × 0.25 = 0.5 m/s, and 600 and 600 N take 1 m/s off, giving 0.5 at 4.
    // The trace is padded with zeros to 10 samples, past takeoff at 7.
    std::vector<double> force = {1000, 1400, 1400, 600, 600, 1800, 1800, 0};
    force.resize(10, 0.0);
    return jump(std::move(force), 0, 7);
}

TEST(StickingRegionRule, FromTheFirstLocalMaximumToTheMinimumAfterIt) {
    // Without propulsion landmarks the ascent runs from onset to takeoff.
    const Ran ran = run_row(slowing_ascent(), choice("sticking.region.velocity_minimum"));
    EXPECT_FALSE(ran.outcome.refusal.has_value());
    // Sample 2 at 4 Hz is 0.5 s, and sample 4 is 1.0 s.
    EXPECT_EQ(ran.outcome.quantities(), (Reported{{"sticking_region_start_seconds", 0.5},
                                                {"sticking_region_end_seconds", 1.0}}));
    EXPECT_EQ(ran.outcome.placed(),
              (Placed{{"sticking_region.start", 2}, {"sticking_region.end", 4}}));
    // The rule reads both the propulsion landmarks and movement_onset and takeoff, the span it
    // falls back to when the former are absent.
    EXPECT_EQ(ran.names_read,
              (std::vector<std::string>{"movement_onset", "propulsion_phase_end",
                                        "propulsion_phase_start", "takeoff", "weighing_epoch"}));
}

TEST(StickingRegionRule, Declines) {
    struct Case {
        const char* name;
        RunState run;
        const char* message;
    };
    // Onset is cleared on a run that has no propulsion landmarks, so the fallback span has no
    // start. The refusal then names movement_onset.
    RunState no_onset = slowing_ascent();
    no_onset.onset.reset();
    // Candidate counts are the inclusive sample span: 3 to 7 gives 5 (0.75 s to 1.75 s), 10 to 12
    // gives 3 (2.5 s to 3 s), and the reversed 12 to 10 gives 0.
    const Case cases[] = {
        // From 3 the only local maximum is 6 (3 m/s), the last inside.
        {"the ascent starts after the dip", with_phase(slowing_ascent(), 3, 7),
         "sticking.region.velocity_minimum read 5 candidates and none of them qualifies against "
         "ascent_end_seconds = 1.75, ascent_start_seconds = 0.75"},
        // v = 1, 2.5, 3 over [10, 12]: a steady rise.
        {"a rising velocity", with_phase(clean_jump(), 10, 12),
         "sticking.region.velocity_minimum read 3 candidates and none of them qualifies against "
         "ascent_end_seconds = 3, ascent_start_seconds = 2.5"},
        {"a reversed ascent", with_phase(clean_jump(), 12, 10),
         "sticking.region.velocity_minimum read 0 candidates and none of them qualifies against "
         "ascent_end_seconds = 2.5, ascent_start_seconds = 3"},
        {"onset missing", no_onset,
         "sticking.region.velocity_minimum reads what movement_onset placed, and that step "
         "placed nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run_row(c.run, choice("sticking.region.velocity_minimum"));
        EXPECT_TRUE(ran.outcome.quantities().empty());
        EXPECT_TRUE(ran.outcome.placed().empty());
        EXPECT_EQ(refusal_of(ran.outcome).message, c.message);
    }
}

}  // namespace
}  // namespace tavrolin::analysis
