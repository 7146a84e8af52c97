/*
 * Runs slots::takeoff::resolve against one weighing epoch ending at sample 1000 at 800 N, on a
 * 1000 Hz jump with two short drops before its flight. The tests check the takeoff sample and
 * threshold each rule finds, the parameters each rule binds and the operator methods a bound rule
 * is listed as. They cover declines, with their refusal codes and warning text, and a
 * landing-shape rule whose body weight carries no number. They also check that
 * slots::four_decimals writes times exactly as core::fixed_number does, and cover the operator_for
 * and landmarks_read lookups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/slots/four_decimals.hpp"
#include "analysis/slots/takeoff.hpp"
#include "spine_fixtures.hpp"

namespace tavrolin::analysis {
namespace {

using core::ParameterSource;
using slots::takeoff::ResolvedTakeoff;
using testing::bound_text;
using testing::choice;

core::WeighingEpoch standing_until_1000() {
    // Level 800 N and spread 1 N; only the end is set among the bounds, so the epoch's start keeps
    // its default.
    return core::WeighingEpoch{.end = 1000, .level = core::Level::of(800.0), .spread = 1.0};
}

// 1000 Hz. Standing at 800 N with a one-sample drop to 15 N at 500 (inside
// the weighing window) and a five-sample drop to 15 N at 1200; a flight of
// 301 samples from 1500 that alternates 1 N and 3 N; a landing that rises
// over 30 ms to 1600 N, holds it and settles at 800 N.
core::Trial jump_with_false_starts() {
    // Run lengths total 2201 samples. The 30-sample run at 0 N is only a placeholder that the loop
    // below overwrites with the landing rise.
    core::Trial trial = testing::stretches({{1500, 800.0}, {301, 0.0}, {30, 0.0}, {70, 1600.0},
                                            {300, 800.0}});
    trial.samples[500] = 15.0;
    for (std::size_t i = 1200; i < 1205; ++i) trial.samples[i] = 15.0;
    // Samples 1500 through 1800 inclusive, the 301 samples of the flight; the mean is 2 N.
    for (std::size_t i = 1500; i <= 1800; ++i) trial.samples[i] = i % 2 == 0 ? 1.0 : 3.0;
    for (std::size_t j = 0; j < 30; ++j) {
        // The rise starts at 1600 / 30, about 53 N, at sample 1801, so the first landing sample is
        // already above 20 N and the flight ends at 1800.
        trial.samples[1801 + j] = 1600.0 * static_cast<double>(j + 1) / 30.0;
    }
    return trial;
}

ResolvedTakeoff takeoff_of(const core::Trial& trial, const MethodChoice& takeoff,
                           std::vector<std::string>& warnings) {
    // Every case that goes through this helper shares the epoch ending at 1000; tests that need
    // another level call resolve directly.
    return slots::takeoff::resolve(trial, standing_until_1000(), takeoff, warnings);
}

const TextMap SIGNED = {{"comparison", "signed"}};

TEST(TakeoffRule, EachRuleFindsItsTakeoff) {
    const core::Trial trial = jump_with_false_starts();
    struct Case {
        const char* name;
        MethodChoice takeoff;
        std::size_t expected;
        double threshold;
        std::vector<std::string> warnings;
    };
    // Each case gives the expected takeoff sample, the threshold in newtons and the exact warnings
    // the rule must add.
    const std::vector<Case> cases = {
        // The search starts at the weighing epoch's end, so 500 is never seen;
        // one sample below 20 N is enough.
        {"absolute force", choice("takeoff.threshold.absolute_force", {}, SIGNED), 1200, 20.0, {}},
        // Ten consecutive samples below 20 N first occur in the flight.
        {"absolute force, 10 ms", choice("takeoff.threshold.absolute_force",
                                         {{"persistence_ms", 10.0}}, SIGNED),
         1500, 20.0, {}},
        // A crossing needs 20 more samples below 20 N: 500 and 1200 fall short.
        {"descending crossing", choice("takeoff.threshold.descending_crossing"), 1500, 20.0, {}},
        {"longest run",
         choice("takeoff.threshold.longest_run", {},
                {{"comparison", "signed"}, {"short_run_handling", "rank_then_filter"}}),
         1500, 20.0,
         {"the longest-run rule skipped past the first of 3 qualifying flight phases, which on an "
          "untrimmed recording places takeoff after the athlete has already landed"}},
        // The provisional 10 N finds the flight [1500, 1800]; trimming a
        // quarter of its 300-sample span from each end leaves [1575, 1725),
        // 1 N and 3 N alternating: mean 2 N, population SD 1 N, so the
        // threshold is 2 + 5 x 1 = 7 N.
        {"flight noise", choice("takeoff.threshold.flight_noise_k_sd", {},
                                {{"dispersion", "population"}}),
         1500, 7.0, {}},
        // The one-sample and five-sample drops are shorter than 8 ms.
        {"landing shape", choice("takeoff.threshold.landing_shape"), 1500, 20.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        const ResolvedTakeoff resolved = takeoff_of(trial, c.takeoff, warnings);
        // When no takeoff is found, the decline's text is printed to show why.
        ASSERT_TRUE(resolved.takeoff.has_value()) << resolved.declined->text();
        EXPECT_EQ(*resolved.takeoff, c.expected);
        // The threshold is compared exactly; 7 N for the flight-noise rule is the re-estimate, not
        // the provisional 10 N.
        EXPECT_EQ(resolved.threshold_newtons.number(), c.threshold);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(TakeoffRule, RecordsWhereItsSearchBegan) {
    const core::Trial trial = jump_with_false_starts();
    std::vector<std::string> warnings;
    ResolvedTakeoff resolved =
        takeoff_of(trial, choice("takeoff.threshold.descending_crossing"), warnings);
    // The descending crossing starts its search at the trial start, an assumed value, yet still
    // skips the drop at 500 because it lasts one sample, short of the 20 ms persistence.
    EXPECT_EQ(*bound_text(resolved.bound, "search_floor_seconds"), "0.0000");
    EXPECT_EQ(resolved.bound.parameter_sources.at("search_floor_seconds"),
              ParameterSource::assumed);
    EXPECT_EQ(*bound_text(resolved.bound, "persistence_ms"), "20");

    resolved = takeoff_of(trial, choice("takeoff.threshold.absolute_force", {}, SIGNED), warnings);
    // The absolute-force rule binds five parameters, listed by name. The epoch end, 1000 samples /
    // 1000 Hz = 1.0000 s, is a measured value.
    EXPECT_EQ(resolved.bound.bound_parameters,
              (std::vector<NamedText>{{"comparison", "signed"},
                                      {"persistence_ms", "0"},
                                      {"selection", "first"},
                                      {"threshold_n", "20"},
                                      {"weighing_epoch_end_seconds", "1.0000"}}));
    EXPECT_EQ(resolved.bound.parameter_sources.at("weighing_epoch_end_seconds"),
              ParameterSource::measured);

    resolved = takeoff_of(trial, choice("takeoff.threshold.flight_noise_k_sd", {},
                                        {{"dispersion", "population"}}),
                          warnings);
    // The flight-noise rule records the re-estimated threshold and the provisional 10 N it
    // searched with, and binds no threshold_n.
    EXPECT_EQ(*bound_text(resolved.bound, "reestimated_threshold_newtons"), "7.0000");
    EXPECT_EQ(*bound_text(resolved.bound, "bounding_threshold_n"), "10");
    EXPECT_EQ(bound_text(resolved.bound, "threshold_n"), nullptr);

    AnalysisRequest request;
    std::vector<std::string> ids;
    // The longest-run rule's bound parameters are expanded through operator_for into a base rule
    // followed by operator methods, with 1500, the takeoff found earlier, passed as the last
    // argument.
    for (const BoundMethod& method :
         bound_with_operators("takeoff.threshold.longest_run",
                              takeoff_of(trial,
                                         choice("takeoff.threshold.longest_run", {},
                                                {{"comparison", "signed"},
                                                 {"short_run_handling", "rank_then_filter"}}),
                                         warnings)
                                  .bound,
                              slots::takeoff::operator_for, request, 1500)) {
        ids.push_back(method.method_id);
        // Only the first method listed, the base rule, carries a manual override.
        EXPECT_EQ(method.manual_override.has_value(), ids.size() == 1) << method.method_id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"takeoff.threshold.absolute_force",
                                             "takeoff.op.crossing_selection",
                                             "takeoff.op.residual_comparison",
                                             "takeoff.op.search_floor_at_trial_start",
                                             "takeoff.op.short_run_handling"}));
}

TEST(TakeoffRule, DeclinesAreHeldAndWarned) {
    const core::Trial trial = jump_with_false_starts();
    // Still in the air when the recording ends.
    const core::Trial ends_in_flight = testing::stretches({{1000, 800.0}, {300, 0.0}});
    const core::Trial standing = testing::stretches({{2000, 800.0}});
    struct Case {
        const char* name;
        const core::Trial* trial;
        MethodChoice takeoff;
        core::RefusalCode code;
        std::string method_id;
        std::vector<std::string> available;
        double threshold;
    };
    // Each case gives the trial, the rule, the expected refusal code, the method id and accepted
    // values the refusal names, and the threshold reported despite the decline.
    const std::vector<Case> cases = {
        {"a selection contradicting the rule", &trial,
         choice("takeoff.threshold.absolute_force", {},
                {{"comparison", "signed"}, {"selection", "longest_run"}}),
         core::RefusalCode::value_not_accepted, "takeoff.op.crossing_selection", {"first"}, 20.0},
        // An option reader names no method; the warning puts the refusal under
        // the entry the rule records under.
        {"comparison neither stated nor declared", &trial,
         choice("takeoff.threshold.longest_run", {}, {{"short_run_handling", "rank_then_filter"}}),
         core::RefusalCode::required_parameter_unstated, "", {}, 20.0},
        {"not a takeoff rule", &trial, choice("onset.threshold.noise_relative"),
         core::RefusalCode::method_not_implemented, "onset.threshold.noise_relative",
         {"takeoff.threshold.absolute_force", "takeoff.threshold.longest_run",
          "takeoff.threshold.descending_crossing", "takeoff.threshold.flight_noise_k_sd",
          "takeoff.threshold.landing_shape"},
         20.0},
        // The provisional threshold stands when there is no flight to re-estimate from.
        {"no flight for the noise rule", &standing,
         choice("takeoff.threshold.flight_noise_k_sd", {}, {{"dispersion", "sample"}}),
         core::RefusalCode::no_crossing, "takeoff.threshold.flight_noise_k_sd", {}, 10.0},
        {"no landing ends the flight", &ends_in_flight, choice("takeoff.threshold.landing_shape"),
         core::RefusalCode::no_crossing, "takeoff.threshold.landing_shape", {}, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        const ResolvedTakeoff resolved = takeoff_of(*c.trial, c.takeoff, warnings);
        EXPECT_FALSE(resolved.takeoff.has_value());
        ASSERT_TRUE(resolved.declined.has_value());
        const core::Refusal refusal = resolved.declined->to_refusal();
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.available, c.available);
        EXPECT_EQ(refusal.method_id, c.method_id);
        // A threshold is reported even when the rule declines: the provisional 10 N for the noise
        // rule, 20 N for the others.
        EXPECT_EQ(resolved.threshold_newtons.number(), c.threshold);
        // A refusal from an option reader names no method, so its warning is the refusal placed
        // under the entry records_under gives for the rule. Otherwise the warning is the decline's
        // own text.
        const std::string shown =
            c.method_id.empty() ? core::under(refusal, records_under(c.takeoff.method_id)).message
                                : resolved.declined->text();
        EXPECT_EQ(warnings, std::vector<std::string>{shown});
    }
    // records_under maps the longest-run rule to the absolute-force rule, the same base rule that
    // leads its operator listing above.
    EXPECT_EQ(core::under(core::Refusal::build(core::RefusalCode::required_parameter_unstated, "",
                                               std::string("comparison"), std::nullopt, {}, {}),
                          records_under("takeoff.threshold.longest_run"))
                  .method_id,
              "takeoff.threshold.absolute_force");

    std::vector<std::string> warnings;
    const ResolvedTakeoff in_the_air =
        takeoff_of(ends_in_flight, choice("takeoff.threshold.landing_shape"), warnings);
    const core::Refusal refusal = in_the_air.declined->to_refusal();
    // One candidate flight was read, and it runs to the end of the recording, so no landing was
    // checked against the 0.5 body-weight peak and 20 body-weights-per-second rise floors.
    EXPECT_EQ(refusal.detail.at("candidates_read"), 1.0);
    EXPECT_EQ(refusal.detail.at("runs_reaching_the_end_of_the_recording"), 1.0);
    EXPECT_EQ(refusal.detail.at("threshold_n"), 20.0);
    EXPECT_EQ(refusal.detail.at("landing_peak_floor_bodyweights"), 0.5);
    EXPECT_EQ(refusal.detail.at("landing_rise_rate_floor_bodyweights_per_second"), 20.0);
}

// The landing shape is judged in body weights: a weight without a number
// is the reason nothing qualifies. A rule that reads only where the weighing
// window ends still finds its takeoff.
TEST(TakeoffRule, ALandingShapeAgainstAWeightWithoutANumber) {
    core::Trial trial = jump_with_false_starts();
    // Sample 700 lies inside the weighing window, so the level built from it reports one missing
    // sample out of the 1000 in [0, 1000).
    trial.samples[700] = std::nan("");
    core::WeighingEpoch epoch = standing_until_1000();
    epoch.level = core::Level::moved_by(*core::samples_carrying_no_number(trial.samples, 0, 1000));
    std::vector<std::string> warnings;
    const ResolvedTakeoff shape = slots::takeoff::resolve(
        trial, epoch, choice("takeoff.threshold.landing_shape"), warnings);
    ASSERT_TRUE(shape.declined.has_value());
    EXPECT_EQ(shape.declined->to_refusal().message,
              "takeoff.threshold.landing_shape reads samples 0 through 999, and 1 of 1000 samples "
              "carry no number; the first is sample 700");
    const ResolvedTakeoff force = slots::takeoff::resolve(
        trial, epoch, choice("takeoff.threshold.absolute_force", {}, SIGNED), warnings);
    // The absolute-force rule searches from sample 1000 and does not depend on the level, so it
    // still finds the drop at 1200.
    EXPECT_EQ(force.takeoff, 1200u);
}

// The times a search records are texts the general formatter would write,
// byte for byte: every sample time at the rates recordings come in, exact
// halves of a ten-thousandth (rounded to even), values a hair either side of
// a half, and the values it leaves to the general formatter.
TEST(TakeoffRule, RecordedTimesReadAsTheGeneralFormatterWritesThem) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> times = {0.0,     -0.0,       0.03125,       0.00005,        0.99995,
                                 1.00005, 2.5e-5,     7.5e-5,        0.4,            12345.67895,
                                 1e7,     9999999.99995, 99999999.99995, 1e15,       -0.00004,
                                 -1.5,    nan,        inf,           -inf};
    // Each value is exactly half of a ten-thousandth step at four decimals. The nextafter
    // neighbours on either side check that rounding turns the right way just off the half.
    for (const double half : {0.03125, 0.09375, 1.03125, 4096.03125}) {
        times.push_back(std::nextafter(half, 0.0));
        times.push_back(std::nextafter(half, 1e9));
    }
    // 20001 sample times at each of nine rates, covering common and odd rates alike.
    for (const double rate : {1000.0, 960.0, 1200.0, 2000.0, 500.0, 3.0, 7.0, 333.3, 44100.0}) {
        for (std::size_t k = 0; k <= 20000; ++k) {
            times.push_back(static_cast<double>(k) * (1.0 / rate));
        }
    }
    for (const double t : times) {
        // ASSERT stops at the first mismatch and prints the time that caused it.
        ASSERT_EQ(slots::four_decimals(t), core::fixed_number(t, 4)) << t;
    }
}

TEST(TakeoffRule, OperatorsAndLandmarks) {
    using slots::takeoff::landmarks_read;
    using slots::takeoff::operator_for;
    // operator_for maps a bound parameter's name to the operator method that carries it, and gives
    // nullopt for a name no operator carries.
    EXPECT_EQ(operator_for("selection"), "takeoff.op.crossing_selection");
    EXPECT_EQ(operator_for("weighing_epoch_end_seconds"),
              "takeoff.op.search_floor_at_weighing_epoch_end");
    EXPECT_EQ(operator_for("offset_ms"), std::nullopt);
    // A rule that reads no landmarks gives an empty list. Only an id that is not a takeoff rule
    // gives nullopt, as the last check shows.
    EXPECT_TRUE(landmarks_read("takeoff.threshold.longest_run")->empty());
    EXPECT_TRUE(landmarks_read("takeoff.threshold.descending_crossing")->empty());
    const auto shape = landmarks_read("takeoff.threshold.landing_shape");
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(std::vector<std::string_view>(shape->begin(), shape->end()),
              std::vector<std::string_view>{"weighing_epoch"});
    EXPECT_FALSE(landmarks_read("bwepoch.fixed_window").has_value());
}

}  // namespace
}  // namespace tavrolin::analysis
