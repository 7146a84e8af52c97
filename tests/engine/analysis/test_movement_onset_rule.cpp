/*
 * Tests the movement-onset slot's `resolve`, which finds where a force trace leaves quiet standing
 * under one of several onset rules. Each test builds synthetic trials from the spine fixtures and
 * passes them through `onset_of` with a weighing epoch and an optional takeoff. It then checks one
 * of three results: the onset index, the parameters bound with their sources, or the refusal held
 * in `declined` together with the single warning it leaves in the caller's vector. The last tests
 * cover how the last-within-band rule splits into operator methods, and what the operator table
 * and landmark lists answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis/binding.hpp"
#include "analysis/slots/movement_onset.hpp"
#include "spine_fixtures.hpp"

namespace tavrolin::analysis {
namespace {

using core::ParameterSource;
using slots::movement_onset::ResolvedOnset;
using slots::movement_onset::SdConvention;
using testing::bound_text;
using testing::choice;

// The second field records whether the caller stated the convention: false leaves `sd_convention`
// bound as assumed, while the second test's {"population", true} binds it as stated.
constexpr SdConvention SAMPLE{"sample", false};
// The exact warning expected when the backtrack offset would land before sample 0, as with a drop
// found at sample 10 and a 30-sample offset.
const std::string CLAMPED =
    "the onset backtrack ran off the front of the recording and was clamped at sample zero";

// A weighing of 800 N with a 1 N spread ending at `end`. The rules search after this end, and it
// is bound in seconds: an end of 100 at 1000 Hz gives "0.1000".
core::WeighingEpoch epoch_ending_at(std::size_t end) {
    return core::WeighingEpoch{.end = end, .level = core::Level::of(800.0), .spread = 1.0};
}

// Standing at 800 N (+-1 N) until 300, a straight descent of 2 N per sample
// to 400 N at 500, a rise of 5.5 N per sample to 1494.5 N at 699, then flight.
core::Trial countermovement() {
    // 900 zero samples. The first 700 are overwritten below, and the last 200 stay at zero as
    // flight.
    core::Trial trial = testing::stretches({{700, 0.0}, {200, 0.0}});
    testing::quiet(trial, 0, 300, 800.0);
    for (std::size_t j = 0; j <= 200; ++j) {
        // j runs through 200 inclusive, so sample 300 is exactly 800 N, 302 is 796 N and 500 is
        // the 400 N minimum.
        trial.samples[300 + j] = 800.0 - 2.0 * static_cast<double>(j);
    }
    for (std::size_t j = 1; j < 200; ++j) {
        // Starting at j = 1 leaves sample 500 as the minimum. j = 199 puts 1494.5 N at 699, and
        // 700 onward keeps the zeros of flight.
        trial.samples[500 + j] = 400.0 + 5.5 * static_cast<double>(j);
    }
    return trial;
}

// Reorders the arguments of `resolve` so cases can leave out takeoff and convention. `resolve`
// appends any warning to `warnings`, so each call gets a fresh vector whenever warnings are
// compared.
ResolvedOnset onset_of(const core::Trial& trial, const core::WeighingEpoch& epoch,
                       const MethodChoice& onset, std::vector<std::string>& warnings,
                       std::optional<std::size_t> takeoff = std::nullopt,
                       SdConvention sd = SAMPLE) {
    return slots::movement_onset::resolve(trial, epoch, takeoff, onset, sd, warnings);
}

TEST(MovementOnsetRule, EachRuleFindsItsOnset) {
    // The threshold rules need both options; the declines test shows that leaving `direction` out
    // refuses as `required_parameter_unstated`.
    const TextMap below = {{"direction", "below_only"}, {"selection", "first"}};
    // 1000 Hz: quiet 800 N, then 700 N from sample 250 (or 10).
    const core::Trial drop_at_250 = testing::stretches({{250, 800.0}, {250, 700.0}});
    // Only 10 quiet samples, so its case ends the weighing at 5 and the 30-sample offset must
    // clamp.
    const core::Trial drop_at_10 = testing::stretches({{10, 800.0}, {100, 700.0}});
    // 500 Hz: 700 N over [600, 700) and from 1200 on.
    const core::Trial two_drops =
        testing::stretches({{600, 800.0}, {100, 700.0}, {500, 800.0}, {300, 700.0}}, 500.0);
    struct Case {
        const char* name;
        const core::Trial* trial;
        std::size_t epoch_end;
        MethodChoice onset;
        std::optional<std::size_t> takeoff;
        std::size_t expected;
        std::vector<std::string> warnings;
    };
    const core::Trial cmj = countermovement();
    // The dip is looked for after the weighing window: neither the empty
    // plate of an athlete stepping on nor a spike while standing (before the
    // window's end at 100) moves it from 500.
    core::Trial stepping_on = countermovement();
    // The zeros lie before the weighing's end at 100, so they are never searched.
    for (std::size_t i = 0; i < 30; ++i) stepping_on.samples[i] = 0.0;
    core::Trial standing_spike = countermovement();
    standing_spike.samples[50] = 3000.0;
    // Expected indices include the default 30 ms backward offset. In the last case, the stated 10
    // ms offset is not read once a tolerance is set, so 300 stands unshifted.
    const std::vector<Case> cases = {
        // Found at 250; 30 ms at 1000 Hz steps back 30 samples.
        {"noise relative", &drop_at_250, 100, choice("onset.threshold.noise_relative", {}, below),
         std::nullopt, 220, {}},
        // Found at 10, fewer samples than the offset: clamped at zero.
        {"noise relative, clamped", &drop_at_10, 5,
         choice("onset.threshold.noise_relative", {}, below), std::nullopt, 0, {CLAMPED}},
        // 780 N is crossed at 600; 30 ms at 500 Hz is 15 samples.
        {"absolute force", &two_drops, 100, choice("onset.threshold.absolute_force", {}, below),
         std::nullopt, 585, {}},
        // A floor of 2 s at 500 Hz starts the search at sample 1000.
        {"absolute force above a floor", &two_drops, 100,
         choice("onset.threshold.absolute_force", {{"floor_seconds", 2.0}}, below), std::nullopt,
         1185, {}},
        // 2.5 % below 800 N is 780 N.
        {"relative to system weight", &two_drops, 100,
         choice("onset.threshold.relative_to_system_weight", {}, below), std::nullopt, 585, {}},
        // The dip is sample 500; the last sample inside the 795 N band before
        // it is 302 (796 N), less 30 samples of offset.
        {"last within band", &cmj, 100, choice("onset.threshold.last_within_band"), 700, 272, {}},
        {"last within band, stepping on", &stepping_on, 100,
         choice("onset.threshold.last_within_band"), 700, 272, {}},
        {"last within band, a spike while standing", &standing_spike, 100,
         choice("onset.threshold.last_within_band"), 700, 272, {}},
        // At system weight instead: 300 is the last sample at or above 800 N.
        {"last within band, to system weight", &cmj, 100,
         choice("onset.threshold.last_within_band", {{"offset_ms", 10.0}},
                {{"tolerance", "at_system_weight"}}),
         700, 300, {}},
    };
    for (const Case& c : cases) {
        // Names the failing case in gtest's output, since all cases share one loop.
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        const ResolvedOnset resolved =
            onset_of(*c.trial, epoch_ending_at(c.epoch_end), c.onset, warnings, c.takeoff);
        // The streamed text shows why the rule declined when no onset came back.
        ASSERT_TRUE(resolved.onset.has_value()) << resolved.declined->text();
        EXPECT_EQ(*resolved.onset, c.expected);
        // A found onset carries no refusal, and a refusal carries no onset: these cases expect
        // exactly one of the two.
        EXPECT_FALSE(resolved.declined.has_value());
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(MovementOnsetRule, BindsTheSearchWindowAndTheEntailedOptions) {
    const core::Trial trial = testing::stretches({{250, 800.0}, {250, 700.0}});
    std::vector<std::string> warnings;
    ResolvedOnset resolved = onset_of(
        trial, epoch_ending_at(100),
        choice("onset.threshold.noise_relative", {}, {{"direction", "below_only"},
                                                      {"selection", "first"}}),
        warnings);
    // Sorted by name. Besides the two stated options, it holds every value the rule entails by
    // default (k, offset, span, band handling, reference distribution) and the weighing's end, 100
    // samples at 1000 Hz written to four decimals.
    const std::vector<NamedText> expected = {
        {"degenerate_band", "refuse"},
        {"direction", "below_only"},
        {"k", "5"},
        {"offset_ms", "30"},
        {"reference_distribution", "quiet_stance_force"},
        {"sd_convention", "sample"},
        {"selection", "first"},
        {"span_ms", "30"},
        {"weighing_epoch_end_seconds", "0.1000"},
    };
    EXPECT_EQ(resolved.bound.bound_parameters, expected);
    // The convention came from SAMPLE, whose flag is false, so it is assumed. The epoch end comes
    // from the data, so it is measured.
    EXPECT_EQ(resolved.bound.parameter_sources.at("sd_convention"), ParameterSource::assumed);
    EXPECT_EQ(resolved.bound.parameter_sources.at("weighing_epoch_end_seconds"),
              ParameterSource::measured);

    // A caller who stated the weighing's dispersion stated the convention too.
    resolved = onset_of(trial, epoch_ending_at(100),
                        choice("onset.threshold.noise_relative", {{"floor_seconds", 0.05}},
                               {{"direction", "below_only"}, {"selection", "first"}}),
                        warnings, std::nullopt, SdConvention{"population", true});
    // The "population" convention with a true flag makes the same parameter stated.
    EXPECT_EQ(resolved.bound.parameter_sources.at("sd_convention"), ParameterSource::stated);
    EXPECT_EQ(*bound_text(resolved.bound, "floor_seconds"), "0.05");
    EXPECT_EQ(resolved.bound.parameter_sources.at("floor_seconds"), ParameterSource::stated);
    // A stated `floor_seconds` takes the place of the weighing's end as the search floor, so the
    // measured end is no longer bound.
    EXPECT_EQ(bound_text(resolved.bound, "weighing_epoch_end_seconds"), nullptr);

    // With a tolerance the rule reads no offset: a stated one stays unread.
    resolved = onset_of(countermovement(), epoch_ending_at(100),
                        choice("onset.threshold.last_within_band", {{"offset_ms", 10.0}},
                               {{"tolerance", "at_system_weight"}}),
                        warnings, 700);
    // The stated offset is neither bound nor dropped silently; it is reported as unread.
    EXPECT_EQ(bound_text(resolved.bound, "offset_ms"), nullptr);
    EXPECT_EQ(resolved.bound.unread_parameters, std::vector<std::string>{"offset_ms"});
    // The bound is the force minimum before takeoff 700, sample 500 at 1000 Hz, which gives 0.5 s.
    EXPECT_EQ(*bound_text(resolved.bound, "search_bound_seconds"), "0.5000");
}

TEST(MovementOnsetRule, DeclinesAreHeldAndWarned) {
    const core::Trial trial = testing::stretches({{250, 800.0}, {250, 700.0}});
    const core::Trial flat = testing::stretches({{500, 800.0}});
    struct Case {
        const char* name;
        const core::Trial* trial;
        MethodChoice onset;
        std::optional<std::size_t> takeoff;
        core::RefusalCode code;
        // Depending on the check that refused, this is the rule itself, one of its operators, or
        // empty.
        std::string method_id;  // as the refusal names it
        std::optional<std::string> parameter;
        std::vector<std::string> available;
    };
    const core::Trial cmj = countermovement();
    // `available` holds either the values an option accepts or the landmarks a rule still needs.
    // The second case shows the band option being checked before the direction.
    const std::vector<Case> cases = {
        {"direction outside its table", &trial,
         choice("onset.threshold.noise_relative", {},
                {{"direction", "above_only"}, {"selection", "first"}}),
         std::nullopt, core::RefusalCode::value_not_accepted, "onset.op.direction", "direction",
         {"below_only", "two_sided"}},
        // The band's own option is reported before the held direction.
        {"degenerate band and direction", &trial,
         choice("onset.threshold.noise_relative", {},
                {{"direction", "above_only"}, {"selection", "first"}, {"degenerate_band", "x"}}),
         std::nullopt, core::RefusalCode::value_not_accepted, "onset.threshold.noise_relative",
         "degenerate_band", {"refuse"}},
        {"convention contradicting the weighing", &trial,
         choice("onset.threshold.noise_relative", {},
                {{"direction", "below_only"},
                 {"selection", "first"},
                 {"sd_convention", "population"}}),
         std::nullopt, core::RefusalCode::value_not_accepted, "onset.threshold.noise_relative",
         "sd_convention", {"sample"}},
        // An option reader names no method: the warning puts it under the rule.
        {"direction neither stated nor declared", &trial,
         choice("onset.threshold.noise_relative", {}, {{"selection", "first"}}), std::nullopt,
         core::RefusalCode::required_parameter_unstated, "", "direction", {}},
        {"no departure", &flat,
         choice("onset.threshold.noise_relative", {},
                {{"direction", "below_only"}, {"selection", "first"}}),
         std::nullopt, core::RefusalCode::no_crossing, "onset.threshold.noise_relative", "k", {}},
        {"last within band without takeoff", &cmj, choice("onset.threshold.last_within_band"),
         std::nullopt, core::RefusalCode::dependency_unresolved, "onset.op.search_upper_bound",
         std::nullopt, {"takeoff"}},
        {"a retreat cap it does not read", &cmj,
         choice("onset.threshold.last_within_band", {{"retreat_cap_samples", 3.0}}), 700,
         core::RefusalCode::unknown_parameter, "onset.op.backtrack_to_tolerance",
         "retreat_cap_samples", {"inverse_lookback_seconds", "tolerance"}},
        {"not an onset rule", &trial, choice("bwepoch.fixed_window"), std::nullopt,
         core::RefusalCode::method_not_implemented, "bwepoch.fixed_window", std::nullopt,
         {"onset.threshold.noise_relative", "onset.threshold.relative_to_system_weight",
          "onset.threshold.absolute_force", "onset.threshold.last_within_band",
          "onset.threshold.adaptive_trailing_window"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        const ResolvedOnset resolved =
            onset_of(*c.trial, epoch_ending_at(100), c.onset, warnings, c.takeoff);
        EXPECT_FALSE(resolved.onset.has_value());
        ASSERT_TRUE(resolved.declined.has_value());
        const core::Refusal refusal = resolved.declined->to_refusal();
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.method_id, c.method_id);
        EXPECT_EQ(refusal.parameter, c.parameter);
        EXPECT_EQ(refusal.available, c.available);
        // When the refusal names no method, the warning is the refusal placed under the rule's
        // record id by `core::under`; otherwise it is the refusal's own message.
        const std::string shown =
            c.method_id.empty() ? core::under(refusal, records_under(c.onset.method_id)).message
                                : refusal.message;
        EXPECT_EQ(warnings, std::vector<std::string>{shown});
    }
}

// A weighing window holding a sample with no number gives a weight (and a
// spread) with none, whichever centre weighed it (a median would otherwise
// sort that sample last and answer from the rest): the rules that search
// against them decline for those samples, not for a crossing they could never
// find.
TEST(MovementOnsetRule, AWeightWithoutANumberIsTheReason) {
    const TextMap below = {{"direction", "below_only"}, {"selection", "first"}};
    core::Trial cmj = countermovement();
    // A NaN at sample 50, inside the [0, 100) window that both weighings read.
    cmj.samples[50] = std::nan("");
    // Weighs [0, 100) of the trial with population dispersion. `std::get` expects the window to
    // succeed and yield a WeighingEpoch.
    const auto weighed = [&](core::CentralTendency centre) {
        return std::get<core::WeighingEpoch>(core::WeighingEpoch::sample_window(
            cmj, 0, 100, centre, core::DispersionEstimator::population, 0.1));
    };
    const core::WeighingEpoch mean = weighed(core::CentralTendency::mean);
    const core::WeighingEpoch median = weighed(core::CentralTendency::median);
    // The median sees the NaN as well, rather than answering from the other 99 samples.
    EXPECT_FALSE(median.level.number().has_value());
    struct Case {
        MethodChoice onset;
        const core::WeighingEpoch* epoch;
        bool declines;
    };
    // Every case expects a decline. The reason is the missing number, not a crossing the rule
    // could not find.
    const Case cases[] = {
        {choice("onset.threshold.noise_relative", {}, below), &mean, true},
        {choice("onset.threshold.absolute_force", {}, below), &mean, true},
        {choice("onset.threshold.relative_to_system_weight", {}, below), &mean, true},
        {choice("onset.threshold.last_within_band"), &mean, true},
        {choice("onset.threshold.noise_relative", {}, below), &median, true},
        {choice("onset.threshold.last_within_band"), &median, true},
        {choice("onset.threshold.relative_to_system_weight", {}, below), &median, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onset.method_id + (c.epoch == &mean ? ", mean" : ", median"));
        std::vector<std::string> warnings;
        const ResolvedOnset resolved = onset_of(cmj, *c.epoch, c.onset, warnings, 700);
        ASSERT_TRUE(c.declines);
        ASSERT_TRUE(resolved.declined.has_value());
        const core::Refusal refusal = resolved.declined->to_refusal();
        EXPECT_EQ(refusal.code, core::RefusalCode::trace_too_short);
        // Counts and positions come from the window: 1 of 100 samples holds no number, and the
        // first of them is at 50.
        const std::string message = c.onset.method_id +
                                    " reads samples 0 through 99, and 1 of 100 samples carry no "
                                    "number; the first is sample 50";
        EXPECT_EQ(refusal.message, message);
        EXPECT_EQ(warnings, std::vector<std::string>{message});
    }
}

TEST(MovementOnsetRule, LastWithinBandSplitsIntoItsOperators) {
    std::vector<std::string> warnings;
    ResolvedOnset resolved = onset_of(countermovement(), epoch_ending_at(100),
                                      choice("onset.threshold.last_within_band", {{"k", 4.0}}),
                                      warnings, 700);
    AnalysisRequest request;
    // `operator_for` routes each bound parameter to its operator method, and whatever it routes
    // nowhere stays with the base rule. The result is the noise-relative rule followed by four
    // operators, in the order checked below.
    const std::vector<BoundMethod> methods =
        bound_with_operators("onset.threshold.last_within_band", std::move(resolved.bound),
                             slots::movement_onset::operator_for, request, std::nullopt);
    std::vector<std::string> ids;
    for (const BoundMethod& method : methods) ids.push_back(method.method_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"onset.threshold.noise_relative",
                                             "onset.op.backtrack_to_tolerance",
                                             "onset.op.backward_offset_fixed",
                                             "onset.op.crossing_selection",
                                             "onset.op.search_upper_bound"}));
    // The stated k = 4 and the band defaults stay with the noise-relative rule; selection and
    // search bound go to their operators.
    EXPECT_EQ(methods[0].bound_parameters,
              (std::vector<NamedText>{{"degenerate_band", "refuse"},
                                      {"k", "4"},
                                      {"reference_distribution", "quiet_stance_force"},
                                      {"sd_convention", "sample"}}));
    // The rule always selects the last crossing, a choice that is bound here rather than stated.
    EXPECT_EQ(methods[3].bound_parameters, (std::vector<NamedText>{{"selection", "last"}}));
    EXPECT_EQ(methods[4].bound_parameters,
              (std::vector<NamedText>{{"bound", "minimum_force"},
                                      {"search_bound_seconds", "0.5000"}}));
}

TEST(MovementOnsetRule, OperatorTableAndLandmarks) {
    using slots::movement_onset::landmarks_read;
    using slots::movement_onset::operator_for;
    // The table has 16 rows, one for each operator parameter. `every_candidate` in the names test
    // adds them all as candidate names.
    EXPECT_EQ(slots::movement_onset::operator_table().size(), 16u);
    EXPECT_EQ(operator_for("retreat_cap_samples"), "onset.op.backtrack_to_tolerance");
    EXPECT_EQ(operator_for("weighing_epoch_end_seconds"),
              "onset.op.search_floor_at_weighing_epoch_end");
    // Names the table lacks, such as `comparison` and `k`, map to no operator and stay with the
    // rule that reads them.
    EXPECT_EQ(operator_for("comparison"), std::nullopt);
    EXPECT_EQ(operator_for("k"), std::nullopt);

    // A known rule that reads no landmark gives an empty list. An id outside the onset rules gives
    // no list at all.
    const auto trailing = landmarks_read("onset.threshold.adaptive_trailing_window");
    ASSERT_TRUE(trailing.has_value());
    EXPECT_TRUE(trailing->empty());
    const auto band = landmarks_read("onset.threshold.last_within_band");
    ASSERT_TRUE(band.has_value());
    // Landmarks are listed in the order read: the weighing epoch first, then takeoff.
    EXPECT_EQ(std::vector<std::string_view>(band->begin(), band->end()),
              (std::vector<std::string_view>{"weighing_epoch", "takeoff"}));
    EXPECT_EQ(landmarks_read("onset.threshold.absolute_force")->size(), 1u);
    EXPECT_FALSE(landmarks_read("takeoff.threshold.absolute_force").has_value());
}

}  // namespace
}  // namespace tavrolin::analysis
