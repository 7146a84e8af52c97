/*
 * Drives slots::system_weight::resolve over the weighing rules: fixed windows, the lowest-variance
 * search and manual placement. The tests check the epoch bounds each rule chooses, the bound
 * parameters and their sources, and how the level and spread follow the stated or declared centre
 * and dispersion. They also cover refusals and their detail, the floor and tie warnings, and how
 * samples without a number inside a window are named. Two helpers split the outcomes: weighed
 * expects an epoch and throws on a refusal, while refused expects a refusal and flags anything
 * else.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "analysis/slots/system_weight.hpp"
#include "core/peak.hpp"
#include "spine_fixtures.hpp"

namespace tavrolin::analysis {
namespace {

using core::ParameterSource;
using slots::system_weight::ResolvedWeighing;
using testing::bound_text;
using testing::choice;

// The registry declares the weighing rules' options; these tests state them.
const TextMap SAMPLE_MEAN = {{"dispersion", "sample"}, {"centre", "mean"}};

// Forces repeat 700 through 706 with period 7, so no window is constant and every window fits in a
// trace of n samples.
core::Trial ramp(std::size_t n, double rate = 1000.0) {
    core::Trial trial{std::vector<double>(n), rate};
    for (std::size_t i = 0; i < n; ++i) trial.samples[i] = 700.0 + static_cast<double>(i % 7);
    return trial;
}

// Warnings go into the caller's vector and are not cleared, so a vector reused across calls keeps
// what earlier calls added.
ResolvedWeighing weighed(const core::Trial& trial, const WeighingChoice& weighing,
                         std::vector<std::string>& warnings) {
    auto resolved = slots::system_weight::resolve(trial, weighing, warnings);
    // A refused weighing has no epoch to hand back: the test stops there.
    if (auto* refusal = std::get_if<core::Refusal>(&resolved)) {
        throw std::runtime_error("the weighing was refused: " + refusal->message);
    }
    return std::get<ResolvedWeighing>(resolved);
}

// Uses its own fresh warnings vector; only the refusal itself is checked.
core::Refusal refused(const core::Trial& trial, const WeighingChoice& weighing) {
    std::vector<std::string> warnings;
    auto resolved = slots::system_weight::resolve(trial, weighing, warnings);
    EXPECT_TRUE(std::holds_alternative<core::Refusal>(resolved));
    // A default Refusal is returned when no refusal came, so the caller's field checks fail
    // instead of the variant access throwing.
    if (!std::holds_alternative<core::Refusal>(resolved)) return {};
    return std::get<core::Refusal>(resolved);
}

TEST(SystemWeightRule, FixedWindowsTakeTheSamplesTheirLengthAndStartGive) {
    struct Case {
        const char* method_id;
        NumberMap parameters;
        std::optional<std::size_t> start;
        std::size_t epoch_start;
        std::size_t epoch_end;
        const char* anchor;
        ParameterSource anchor_source;
        const char* start_seconds;
    };
    // Fields: rule, numeric parameters, hand-placed start, expected epoch [start, end), expected
    // window_anchor text and source, and expected start_seconds text. With no duration stated, the
    // fixed window runs 1 s, which is 1000 samples at 1000 Hz.
    const Case cases[] = {
        // 1 s at 1000 Hz.
        {"bwepoch.fixed_window", {}, std::nullopt, 0, 1000, "trial_start", ParameterSource::assumed,
         "0.0000"},
        // 0.0015 s x 1000 Hz = 1.5 samples, rounded half away from zero to 2.
        {"bwepoch.fixed_window", {{"duration", 0.0015}}, std::nullopt, 0, 2, "trial_start",
         ParameterSource::assumed, "0.0000"},
        {"bwepoch.fixed_window", {}, 200, 200, 1200, "stated_index", ParameterSource::stated,
         "0.2000"},
        // A window placed by hand turns the lowest-variance rule into a fixed window.
        {"bwepoch.adaptive_lowest_variance", {{"window_seconds", 0.5}}, 300, 300, 800,
         "stated_index", ParameterSource::stated, "0.3000"},
        {"bwepoch.manual_placement", {{"span_seconds", 0.25}}, std::nullopt, 0, 250, "trial_start",
         ParameterSource::assumed, "0.0000"},
    };
    // 3000 samples at 1000 Hz, long enough for the latest case, a 1 s window from sample 200
    // ending at 1200.
    const core::Trial trial = ramp(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method_id);
        WeighingChoice weighing = choice(c.method_id, c.parameters, SAMPLE_MEAN);
        // A nullopt start anchors the window at trial_start as an assumed value. A stated start
        // anchors it at stated_index as a stated value.
        weighing.manual_index = c.start;
        std::vector<std::string> warnings;
        const ResolvedWeighing resolved = weighed(trial, weighing, warnings);
        EXPECT_EQ(resolved.epoch.start, c.epoch_start);
        EXPECT_EQ(resolved.epoch.end, c.epoch_end);
        ASSERT_NE(bound_text(resolved.bound, "window_anchor"), nullptr);
        EXPECT_EQ(*bound_text(resolved.bound, "window_anchor"), c.anchor);
        EXPECT_EQ(resolved.bound.parameter_sources.at("window_anchor"), c.anchor_source);
        // start_seconds is the window start divided by the rate, written to four decimals; for a
        // start of 200 that is 0.2000.
        EXPECT_EQ(*bound_text(resolved.bound, "start_seconds"), c.start_seconds);
        EXPECT_EQ(resolved.bound.parameter_sources.at("start_seconds"), ParameterSource::measured);
        EXPECT_TRUE(warnings.empty());
    }
}

// A window placed anywhere by hand, with samples without a number anywhere
// in the recording: the level names those of its window, numbered as the
// recording numbers them (the refusal that declines for the weight shows
// them), whatever rule was named and wherever the window starts.
TEST(SystemWeightRule, AWindowPlacedByHandNamesItsSamplesWithoutANumberInTheRecording) {
    // For both rules, every position of one or three non-number samples is tried against every
    // placement of a 4-sample window: 0.004 s at 1000 Hz.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* rule : {"bwepoch.fixed_window", "bwepoch.adaptive_lowest_variance"}) {
        for (std::size_t first = 0; first < 12; ++first) {
            for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
                core::Trial trial{std::vector<double>(12, 800.0), 1000.0};
                // A run starting near the end is clipped at sample 11 rather than written past the
                // trace.
                for (std::size_t i = first; i < std::min<std::size_t>(first + count, 12); ++i) {
                    // Even indices get NaN and odd ones negative infinity, so both kinds of
                    // non-finite sample are covered.
                    trial.samples[i] = i % 2 == 0 ? nan : -inf;
                }
                // start + 4 <= 12 keeps every window inside the 12 samples, which gives starts 0
                // through 8.
                for (std::size_t start = 0; start + 4 <= 12; ++start) {
                    SCOPED_TRACE(std::string(rule) + " " + std::to_string(first) + " +" +
                                 std::to_string(count) + " from " + std::to_string(start));
                    const std::string length =
                        std::string(rule) == "bwepoch.fixed_window" ? "duration" : "window_seconds";
                    WeighingChoice weighing = choice(rule, {{length, 0.004}}, SAMPLE_MEAN);
                    weighing.manual_index = start;
                    std::vector<std::string> warnings;
                    const ResolvedWeighing resolved = weighed(trial, weighing, warnings);
                    ASSERT_EQ(resolved.epoch.start, start);
                    // The reference report is computed over exactly the epoch the rule chose. The
                    // level's moved_by must agree with it field by field, and both must be absent
                    // when the window is clean.
                    const auto missing = core::samples_carrying_no_number(
                        trial.samples, resolved.epoch.start, resolved.epoch.end);
                    const auto& moved = resolved.epoch.level.moved_by();
                    ASSERT_EQ(moved.has_value(), missing.has_value());
                    // A clean window gives a plain level with no report, so there is nothing more
                    // to compare.
                    if (!moved) continue;
                    EXPECT_EQ(moved->span_start_sample, missing->span_start_sample);
                    EXPECT_EQ(moved->span_last_sample, missing->span_last_sample);
                    EXPECT_EQ(moved->first_sample_carrying_no_number,
                              missing->first_sample_carrying_no_number);
                    EXPECT_EQ(moved->samples_carrying_no_number, missing->samples_carrying_no_number);
                    EXPECT_EQ(moved->samples_read, missing->samples_read);
                }
            }
        }
    }
}

TEST(SystemWeightRule, LevelAndSpreadFollowTheStatedCentreAndDispersion) {
    // Window 0, 1, 2, 3, 10 (five samples): mean 3.2, median 2; squared
    // deviations sum to 10.24 + 4.84 + 1.44 + 0.04 + 46.24 = 62.8.
    core::Trial trial{{0, 1, 2, 3, 10, 50, 50}, 1000.0};
    // 0.005 s at 1000 Hz is 5 samples, so the window is [0, 5) and the two 50 N samples are left
    // out.
    WeighingChoice weighing =
        choice("bwepoch.fixed_window", {{"duration", 0.005}},
               {{"dispersion", "population"}, {"centre", "median"}});
    std::vector<std::string> warnings;
    ResolvedWeighing resolved = weighed(trial, weighing, warnings);
    // The median centre picks 2, not the mean 3.2.
    EXPECT_EQ(*resolved.epoch.level.number(), 2.0);
    // Population dispersion divides the squared deviations by n = 5.
    EXPECT_DOUBLE_EQ(resolved.epoch.spread, std::sqrt(62.8 / 5.0));
    EXPECT_EQ(resolved.sd_convention, "population");
    EXPECT_TRUE(resolved.sd_convention_stated);

    // Dropping dispersion from the stated options leaves it to the declared defaults set next.
    weighing.options = {{"centre", "mean"}};
    auto defaults = std::make_shared<DeclaredDefaults>();
    // A default declared for this rule supplies sample dispersion when the caller states none.
    defaults->entries["bwepoch.fixed_window"].options = {{"dispersion", "sample"}};
    weighing.declared_defaults = defaults;
    resolved = weighed(trial, weighing, warnings);
    EXPECT_DOUBLE_EQ(*resolved.epoch.level.number(), 3.2);
    // Sample dispersion divides by n - 1 = 4.
    EXPECT_DOUBLE_EQ(resolved.epoch.spread, std::sqrt(62.8 / 4.0));
    EXPECT_EQ(resolved.sd_convention, "sample");
    // Taken from the registry's default, not stated by the caller.
    EXPECT_FALSE(resolved.sd_convention_stated);
}

TEST(SystemWeightRule, RefusalsComeUnderTheWeighingIdAndSlot) {
    const core::Trial trial = ramp(1500);
    struct Case {
        const char* name;
        WeighingChoice weighing;
        std::optional<std::size_t> start;
        core::RefusalCode code;
    };
    // "Mean" is refused because it differs in case from "mean". The anchor pre_signal is refused
    // because the fixed window anchors only at trial_start. With no declared defaults, a missing
    // dispersion is unstated and is refused rather than assumed.
    std::vector<Case> cases = {
        // 1500 samples at 1000 Hz: the start at the last sample + 1 leaves nothing.
        {"start at the end of the trace", choice("bwepoch.fixed_window", {}, SAMPLE_MEAN), 1500,
         core::RefusalCode::trace_too_short},
        {"window longer than the trace", choice("bwepoch.fixed_window", {{"duration", 2.0}},
                                                SAMPLE_MEAN),
         std::nullopt, core::RefusalCode::trace_too_short},
        {"anchor contradicting the rule",
         choice("bwepoch.fixed_window", {},
                {{"dispersion", "sample"}, {"centre", "mean"}, {"window_anchor", "pre_signal"}}),
         std::nullopt, core::RefusalCode::value_not_accepted},
        {"dispersion neither stated nor declared",
         choice("bwepoch.fixed_window", {}, {{"centre", "mean"}}), std::nullopt,
         core::RefusalCode::required_parameter_unstated},
        {"centre outside the table",
         choice("bwepoch.adaptive_lowest_variance", {},
                {{"dispersion", "sample"}, {"centre", "Mean"}, {"accumulation", "two_pass"}}),
         std::nullopt, core::RefusalCode::value_not_accepted},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.weighing.manual_index = c.start;
        const core::Refusal refusal = refused(trial, c.weighing);
        EXPECT_EQ(refusal.code, c.code);
        // Every refusal names the weighing rule that was asked for and the system_weight slot,
        // whichever check refused it.
        EXPECT_EQ(refusal.method_id, c.weighing.method_id);
        EXPECT_EQ(refusal.slot, "system_weight");
    }

    WeighingChoice at_end = choice("bwepoch.fixed_window", {}, SAMPLE_MEAN);
    at_end.manual_index = 1500;
    const core::Refusal refusal = refused(trial, at_end);
    // start_seconds = 1500 x (1 / 1000), available_seconds the whole trace.
    EXPECT_EQ(refusal.detail.at("start_seconds"), 1.5);
    EXPECT_EQ(refusal.detail.at("available_seconds"), 1.5);
    // The requested length is the default 1 s.
    EXPECT_EQ(refusal.detail.at("requested_seconds"), 1.0);

    WeighingChoice anchored = choice("bwepoch.fixed_window", {},
                                     {{"dispersion", "sample"}, {"centre", "mean"},
                                      {"window_anchor", "pre_signal"}});
    // The refusal lists trial_start as the only anchor the rule accepts.
    EXPECT_EQ(refused(trial, anchored).available, std::vector<std::string>{"trial_start"});

    // A window that runs past the end from a placed start is measured against
    // the whole trace.
    WeighingChoice late = choice("bwepoch.fixed_window", {}, SAMPLE_MEAN);
    // From 1000 a 1 s window would end at 2000, past the 1500-sample trace.
    late.manual_index = 1000;
    const core::Refusal past_the_end = refused(trial, late);
    EXPECT_EQ(past_the_end.detail.at("start_seconds"), 1.0);
    // available_seconds is the whole 1.5 s trace, not the 0.5 s left after the start.
    EXPECT_EQ(past_the_end.detail.at("available_seconds"), 1.5);
}

TEST(SystemWeightRule, LowestVarianceFindsTheQuietestWindow) {
    // Noisy standing everywhere except [300, 500), which alternates 798/802:
    // population SD 2 N about a level of 800 N.
    core::Trial trial{std::vector<double>(1200), 1000.0};
    for (std::size_t i = 0; i < trial.samples.size(); ++i) {
        // (i * 37) % 41 runs through 0 to 40, so outside the quiet stretch the force swings
        // between 780 and 820 N.
        trial.samples[i] = 800.0 + static_cast<double>((i * 37) % 41) - 20.0;
    }
    for (std::size_t i = 300; i < 500; ++i) trial.samples[i] = i % 2 == 0 ? 798.0 : 802.0;
    // 0.2 s at 1000 Hz is a 200-sample window, exactly the length of the quiet stretch.
    WeighingChoice weighing =
        choice("bwepoch.adaptive_lowest_variance", {{"window_seconds", 0.2}},
               {{"dispersion", "population"}, {"centre", "mean"}, {"accumulation", "two_pass"}});
    std::vector<std::string> warnings;
    ResolvedWeighing resolved = weighed(trial, weighing, warnings);
    EXPECT_EQ(resolved.epoch.start, 300u);
    EXPECT_EQ(resolved.epoch.end, 500u);
    EXPECT_EQ(*resolved.epoch.level.number(), 800.0);
    // An equal number of 798 and 802 samples gives mean 800 and population SD exactly 2.
    EXPECT_EQ(resolved.epoch.spread, 2.0);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(*bound_text(resolved.bound, "start_seconds"), "0.3000");
    // Windows of 200 samples in 1200: 1001 compared, none at the floor.
    EXPECT_EQ(*bound_text(resolved.bound, "compared_window_count"), "1001");
    EXPECT_EQ(*bound_text(resolved.bound, "rejected_window_count"), "0");
    // The count is bound both as text and as a number, and its source is measured.
    EXPECT_EQ(resolved.bound.numeric_values.at("compared_window_count"), 1001.0);
    EXPECT_EQ(resolved.bound.parameter_sources.at("compared_window_count"),
              ParameterSource::measured);

    // A spread floor of 1 % of 800 N = 8 N lifts the 2 N spread.
    weighing.parameters["variance_floor_pct_bodyweight"] = 1.0;
    // The first call left the warnings vector empty, so only this call's floor warning is in it.
    resolved = weighed(trial, weighing, warnings);
    // The spread used is the floor, 8 N, in place of the measured 2 N.
    EXPECT_EQ(resolved.epoch.spread, 8.0);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "the weighing window's spread is 2.000 N and the floor is 8.000 N, so "
                            "every noise-relative threshold below is set by the floor and not by "
                            "this recording"});
}

TEST(SystemWeightRule, LowestVarianceWarnsOfTiesAndRecordsItsFloor) {
    // A constant 600 N trace of 1000 samples: every 0.5 s window ties.
    core::Trial trial{std::vector<double>(1000, 600.0), 1000.0};
    WeighingChoice weighing =
        choice("bwepoch.adaptive_lowest_variance", {{"window_seconds", 0.5}},
               {{"dispersion", "sample"}, {"centre", "median"},
                {"accumulation", "cumulative_sum_of_squares"}});
    std::vector<std::string> warnings;
    const ResolvedWeighing resolved = weighed(trial, weighing, warnings);
    // When windows tie, the epoch starts at the earliest tied window.
    EXPECT_EQ(resolved.epoch.start, 0u);
    // 1000 - 500 + 1 = 501 windows, all tied because the trace is constant.
    EXPECT_EQ(resolved.epoch.tied_window_count, 501u);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "the lowest-variance rule found 501 windows tied on variance, so it "
                            "does not identify a single weighing epoch"});
    // The floor is 0.025 x the median force, 600 N.
    EXPECT_EQ(*bound_text(resolved.bound, "reject_at_or_below_newtons"), "15.0000");
    EXPECT_EQ(*bound_text(resolved.bound, "reject_at_or_below_fraction_of_weight"), "0.025");
    // The 0.025 fraction is stated by no one, so its source is assumed.
    EXPECT_EQ(resolved.bound.parameter_sources.at("reject_at_or_below_fraction_of_weight"),
              ParameterSource::assumed);
}

// Every window fits, and every window holds a sample at or below the floor:
// the search compared none, and says so rather than that the window does not
// fit, whether or not samples without a number lie among them.
TEST(SystemWeightRule, LowestVarianceThatRejectsEveryWindowSaysWhy) {
    struct Case {
        const char* name;
        // Because 0 % every is 0 for any value of every, sample 0 is NaN in both cases.
        std::size_t every;  // a sample that carries no number every so many
        double floor_sample;
    };
    // 1000 samples at 1000 Hz, windows of 0.2 s: 801 of them.
    for (const Case& c : {Case{"samples with no number beside the steps off the plate", 150, 0.0},
                          Case{"a step off the plate in every window", 1000000, 0.0}}) {
        SCOPED_TRACE(c.name);
        core::Trial trial{std::vector<double>(1000, 800.0), 1000.0};
        for (std::size_t i = 0; i < trial.samples.size(); ++i) {
            if (i % c.every == 0) trial.samples[i] = std::nan("");
            // Setting these after the NaNs puts 0 N at 75, 225, ... 975. Every 200-sample window
            // holds one of them, so every window is rejected at the floor.
            if (i % 150 == 75) trial.samples[i] = c.floor_sample;
        }
        const core::Refusal refusal = refused(
            trial, choice("bwepoch.adaptive_lowest_variance", {{"window_seconds", 0.2}},
                          {{"dispersion", "sample"}, {"centre", "mean"}, {"accumulation", "two_pass"}}));
        // The code is trace_too_short even though every window fits; the detail and the message
        // say that all 801 were rejected.
        EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
        EXPECT_EQ(refusal.slot, "system_weight");
        EXPECT_EQ(refusal.detail.at("rejected_window_count"), 801.0);
        // None survived rejection, so the search compared no window at all.
        EXPECT_EQ(refusal.detail.at("compared_window_count"), 0.0);
        EXPECT_EQ(refusal.message,
                  "bwepoch.adaptive_lowest_variance rejected all 801 of its 0.2 s windows: each "
                  "holds a sample that carries no number or one at or below its rejection floor, "
                  "so none is left to weigh the athlete on");
    }
}

// Where the windows are rejected for samples without a number alone, a number
// there would have given a weight: the refusal is theirs, naming them.
TEST(SystemWeightRule, LowestVarianceRejectingEveryWindowForMissingSamplesNamesThem) {
    core::Trial trial{std::vector<double>(1000, 800.0), 1000.0};
    // NaN at 0, 150, ... 900 makes 7 samples. A window of 200 consecutive samples always contains
    // a multiple of 150, so every window is rejected for a missing sample alone.
    for (std::size_t i = 0; i < trial.samples.size(); i += 150) trial.samples[i] = std::nan("");
    const core::Refusal refusal = refused(
        trial, choice("bwepoch.adaptive_lowest_variance", {{"window_seconds", 0.2}},
                      {{"dispersion", "sample"}, {"centre", "mean"}, {"accumulation", "two_pass"}}));
    EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
    EXPECT_EQ(refusal.detail.at("first_sample_carrying_no_number"), 0.0);
    EXPECT_EQ(refusal.detail.at("samples_carrying_no_number"), 7.0);
    // This refusal reports the missing samples in place of the rejected-window count.
    EXPECT_EQ(refusal.detail.count("rejected_window_count"), 0U);
}

}  // namespace
}  // namespace tavrolin::analysis
