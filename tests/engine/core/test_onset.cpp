#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "core/onset.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

std::optional<std::size_t> found(const std::variant<std::size_t, TrialError>& result) {
    if (const auto* index = std::get_if<std::size_t>(&result)) return *index;
    return std::nullopt;
}

OnsetSearch whole(std::size_t n, std::size_t run, CrossingSelection selection = CrossingSelection::first) {
    return OnsetSearch{0, n, run, selection};
}

// Band 800 +- 2 * 5: 790 to 810.
TEST(OnsetNoiseRelative, FirstRunOutsideTheBand) {
    const std::vector<double> dip{800, 800, 789, 789, 789, 800};
    const struct {
        std::vector<double> samples;
        OnsetSearch search;
        bool two_sided;
        std::optional<std::size_t> expected;
    } cases[] = {
        {dip, whole(6, 3), false, 2},
        {dip, whole(6, 4), false, std::nullopt},
        {dip, whole(6, 0), false, 2},                              // run 0 behaves as 1
        {dip, OnsetSearch{3, 6, 1, CrossingSelection::first}, false, 3},
        {dip, OnsetSearch{2, 3, 3, CrossingSelection::first}, false, 2},  // a run may pass the end bound
        {dip, OnsetSearch{4, 6, 3, CrossingSelection::first}, false, std::nullopt},  // start >= limit
        {{780, 780, 780, 780}, whole(4, 2, CrossingSelection::last), false, 2},
        {{800, 789, nan, 789, 789, 800}, whole(6, 2), false, 3},   // NaN breaks a run
        {{800, 811, 811, 800}, whole(4, 2), true, 1},
        {{800, 811, 811, 800}, whole(4, 2), false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = onset_noise_relative(c.samples, c.two_sided, DegenerateBandPolicy::refuse,
                                                 c.search, 800.0, 2.0, 5.0, 0.95, 1000.0);
        EXPECT_EQ(found(result), c.expected) << c.search.start << " " << c.search.run_samples;
    }
}

TEST(OnsetNoiseRelative, NothingFoundReportsTheSearchEnd) {
    const std::vector<double> samples{800, 800, 789, 789, 789, 800};
    const auto result = onset_noise_relative(samples, false, DegenerateBandPolicy::refuse,
                                             OnsetSearch{0, 3000, 4, CrossingSelection::first},
                                             800.0, 2.0, 5.0, 0.95, 1000.0);
    EXPECT_EQ(message(std::get<TrialError>(result)),
              "onset.threshold.noise_relative(k = 5) found no crossing within the search bound of 3 s");
}

TEST(OnsetNoiseRelative, CollapsedBand) {
    const std::vector<double> samples{800, 850, 850, 700, 700};
    const OnsetSearch search = whole(5, 1);
    // Dispersion 0: the band collapses onto the level.
    const auto refused = onset_noise_relative(samples, true, DegenerateBandPolicy::refuse, search,
                                              800.0, 0.0, 5.0, 0.95, 1000.0);
    const auto& band = std::get<TrialCollapsedBand>(std::get<TrialError>(refused));
    EXPECT_EQ(band.threshold_newtons, 800.0);
    EXPECT_EQ(band.dispersion_newtons, 0.0);
    EXPECT_EQ(message(std::get<TrialError>(refused)),
              "onset.threshold.noise_relative(k = 5) has no band to search: dispersion is 0 N and "
              "the threshold falls at 800 N");
    // A lower bound at or below zero collapses it too.
    const auto below_zero = onset_noise_relative(samples, false, DegenerateBandPolicy::refuse, search,
                                                 800.0, 200.0, 5.0, 0.95, 1000.0);
    EXPECT_EQ(std::get<TrialCollapsedBand>(std::get<TrialError>(below_zero)).threshold_newtons, -200.0);

    const struct {
        DegenerateBandPolicy policy;
        bool two_sided;
        std::optional<std::size_t> expected;
    } cases[] = {
        // Searched below 0.95 * 800 = 760 only, however two-sided the request.
        {DegenerateBandPolicy::fraction_of_reference, true, 3},
        {static_cast<DegenerateBandPolicy>(7), true, 3},
        // The collapsed band 800..800 searched as it is: 850 is above it.
        {DegenerateBandPolicy::search_as_stated, true, 1},
        {DegenerateBandPolicy::search_as_stated, false, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(onset_noise_relative(samples, c.two_sided, c.policy, search, 800.0, 0.0,
                                             5.0, 0.95, 1000.0)),
                  c.expected);
    }
    // A NaN dispersion does not collapse the band; nothing lies outside it.
    const auto unknown = onset_noise_relative(samples, false, DegenerateBandPolicy::refuse, search,
                                              800.0, nan, 5.0, 0.95, 1000.0);
    EXPECT_TRUE(std::holds_alternative<TrialNoCrossing>(std::get<TrialError>(unknown)));
}

TEST(OnsetRelativeToReference, StrictlyBelowTheFraction) {
    // 1000 * (1 - 0.025) = 975: 975 itself is not below.
    const std::vector<double> samples{980, 975, 974.9, 900};
    EXPECT_EQ(found(onset_relative_to_reference(samples, whole(4, 1), 1000.0, 0.025, 1000.0)), 2u);
    const auto none = onset_relative_to_reference(samples, OnsetSearch{0, 500, 3, CrossingSelection::first},
                                                  1000.0, 0.025, 1000.0);
    EXPECT_EQ(message(std::get<TrialError>(none)),
              "onset.threshold.relative_to_system_weight(fraction_below = 0.025) found no crossing "
              "within the search bound of 0.5 s");
}

bool outside(double x) { return x < 0.5; }

// What the searches take for outside: a sample carrying no number never is.
bool outside_with_a_number(double x) { return std::isfinite(x) && outside(x); }

// The run the search should find, by trying every start in turn.
std::optional<std::size_t> run_by_every_start(const std::vector<double>& samples,
                                              const OnsetSearch& search) {
    std::optional<std::size_t> expected;
    const std::size_t r = search.run_samples == 0 ? 1 : search.run_samples;
    if (samples.size() < r) return expected;
    const std::size_t limit = std::min(samples.size() - r + 1, search.end);
    for (std::size_t i = search.start; i < limit; ++i) {
        bool all = true;
        for (std::size_t j = i; j < i + r; ++j) all = all && outside_with_a_number(samples[j]);
        if (!all) continue;
        expected = i;
        if (search.selection == CrossingSelection::first) break;
    }
    return expected;
}

// The linear run search must answer exactly as trying every start in turn.
TEST(FindRun, AgreesWithTryingEveryStart) {
    std::mt19937 random(11);
    std::bernoulli_distribution low(0.6);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<double> samples(random() % 12);
        for (double& x : samples) x = low(random) ? 0.0 : 1.0;
        const OnsetSearch search{random() % 14, random() % 14, random() % 5,
                                 random() % 2 ? CrossingSelection::last : CrossingSelection::first};
        EXPECT_EQ(find_run(samples, search, outside), run_by_every_start(samples, search));
    }
}

// Long traces where outside samples are rare or common, so that stretches of
// quiet samples are passed together and runs start anywhere in them.
TEST(FindRun, AgreesWithTryingEveryStartOnLongTraces) {
    std::mt19937 random(17);
    for (const double density : {0.03, 0.3, 0.7}) {
        std::bernoulli_distribution low(density);
        for (int trial = 0; trial < 500; ++trial) {
            std::vector<double> samples(random() % 70);
            for (double& x : samples) {
                const double odd[] = {nan, -inf, inf};
                x = low(random) ? 0.0 : (random() % 9 == 0 ? odd[random() % 3] : 1.0);
            }
            const OnsetSearch search{random() % 72, random() % 72, random() % 4,
                                     random() % 2 ? CrossingSelection::last : CrossingSelection::first};
            EXPECT_EQ(find_run(samples, search, outside), run_by_every_start(samples, search))
                << density << " " << trial;
        }
    }
}

// The band's search on long traces, with samples carrying no number (NaN and
// the infinities) anywhere: none of them leaves the band, so no onset is
// placed on one. Traces longer than sixteen samples reach the wide pass where
// the processor has one, and their last few samples the plain one.
TEST(OnsetNoiseRelative, NoOnsetOnASampleWithoutANumber) {
    std::mt19937 random(23);
    const double levels[] = {700.0, 900.0, nan, -inf, inf};
    for (const int one_in : {30, 5, 2}) {
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<double> samples(random() % 80);
            for (double& x : samples) x = random() % one_in == 0 ? levels[random() % 5] : 800.0;
            const bool two_sided = random() % 2 == 0;
            const OnsetSearch search{random() % 20, random() % 90, random() % 4,
                                     random() % 2 ? CrossingSelection::last : CrossingSelection::first};
            // Band 800 +- 2 * 5.
            const auto leaves = [&](double x) {
                return std::isfinite(x) && (x < 790.0 || (two_sided && x > 810.0));
            };
            std::optional<std::size_t> expected;
            const std::size_t r = search.run_samples == 0 ? 1 : search.run_samples;
            for (std::size_t i = search.start;
                 samples.size() >= r && i < std::min(samples.size() - r + 1, search.end); ++i) {
                bool all = true;
                for (std::size_t j = i; j < i + r; ++j) all = all && leaves(samples[j]);
                if (!all) continue;
                expected = i;
                if (search.selection == CrossingSelection::first) break;
            }
            EXPECT_EQ(found(onset_noise_relative(samples, two_sided, DegenerateBandPolicy::refuse,
                                                 search, 800.0, 5.0, 2.0, 0.0, 1000.0)),
                      expected)
                << one_in << " " << trial;
        }
    }
}

TEST(OnsetAdaptiveTrailingWindow, EarliestOfTheStretchBelowItsOwnThreshold) {
    // W = 3, k = 1, sample estimator; the minimum 60 is at 9. Walking back,
    // sample 8 (70) is below its window [98, 90, 80, 70]: mean 84.5, sd
    // sqrt(443 / 3) = 12.15, threshold 72.35. So are 7 (80 < 82.91), 6
    // (90 < 92.24) and 5 (98 < 98.29); sample 4 (100) is not (99.18).
    const std::vector<double> samples{100, 101, 99, 100, 100, 98, 90, 80, 70, 60};
    EXPECT_EQ(found(onset_adaptive_trailing_window(samples, 3, DispersionEstimator::sample, 1.0, 1000.0)),
              5u);
    const auto none = onset_adaptive_trailing_window(samples, 3, DispersionEstimator::sample, 100.0, 1000.0);
    EXPECT_EQ(message(std::get<TrialError>(none)),
              "onset.threshold.adaptive_trailing_window(k = 100) found no crossing within the search "
              "bound of 0.009 s");
}

TEST(OnsetAdaptiveTrailingWindow, NoFullWindowBeforeTheMinimum) {
    // The minimum at W + 1 = 4 leaves no candidate with a whole window.
    const std::vector<double> samples{100, 100, 100, 100, 10, 100};
    const auto result = onset_adaptive_trailing_window(samples, 3, DispersionEstimator::sample, 1.0, 1000.0);
    EXPECT_EQ(message(std::get<TrialError>(result)),
              "onset.threshold.adaptive_trailing_window(trailing_window_samples = 3) found no "
              "crossing within the search bound of 0.004 s");
    // A trace with no number at all puts the minimum at 0.
    const std::vector<double> empty_of_numbers{nan, nan};
    EXPECT_TRUE(std::holds_alternative<TrialError>(
        onset_adaptive_trailing_window(empty_of_numbers, 0, DispersionEstimator::population, 1.0, 1000.0)));
    EXPECT_TRUE(std::holds_alternative<TrialError>(onset_adaptive_trailing_window(
        samples, std::numeric_limits<std::size_t>::max(), DispersionEstimator::sample, 1.0, 1000.0)));
}

// Band 800 +- 2 * 5: 790 to 810.
TEST(OnsetLastWithinBand, WalksBackFromTheDip) {
    const std::vector<double> plain{800, 800, 800, 785, 770, 760};
    const std::vector<double> overshoot{790, 805, 812, 806, 780};
    const struct {
        std::vector<double> samples;
        std::size_t from;
        std::size_t lookback;
        bool backtrack;
        std::size_t offset;
        std::size_t index;
        bool clamped;
    } cases[] = {
        // Last sample at or above 790 before the dip: 2. No overshoot above 810.
        {plain, 5, 3, true, 1, 1, false},
        {plain, 5, 3, true, 5, 0, true},     // the offset runs off the front
        {plain, 5, 3, false, 5, 2, false},   // last at or above the level 800
        {plain, 99, 3, false, 0, 2, false},  // `from` beyond the trace: the last sample
        // p = 3; lookback 2 covers 805, 812, 806 (812 > 810); their minimum is 805 at 1.
        {overshoot, 4, 2, true, 0, 1, false},   // back to 810: 805 is at or below it
        {overshoot, 4, 2, false, 0, 0, false},  // back to 800: 790 at 0
        {overshoot, 4, 0, false, 0, 3, false},  // no lookback: 806 at 3 is at or above 800
    };
    for (const auto& c : cases) {
        const auto result = onset_last_sample_within_noise_band(
            c.samples, c.from, c.lookback, c.backtrack, 800.0, 2.0, 5.0, 1000.0, c.offset);
        ASSERT_TRUE(std::holds_alternative<OnsetWithinBand>(result)) << c.from << " " << c.lookback;
        const auto& onset = std::get<OnsetWithinBand>(result);
        EXPECT_EQ(onset.index, c.index) << c.lookback << " " << c.backtrack;
        EXPECT_EQ(onset.clamped_at_zero, c.clamped);
    }
}

TEST(OnsetLastWithinBand, Failures) {
    const std::vector<double> below{780, 770, 760};
    const auto none = onset_last_sample_within_noise_band(below, 2, 3, true, 800.0, 2.0, 5.0, 1000.0, 0);
    EXPECT_EQ(message(std::get<TrialError>(none)),
              "onset.threshold.noise_relative(k = 5) found no crossing within the search bound of 0.003 s");
    const auto collapsed =
        onset_last_sample_within_noise_band(below, 2, 3, true, 800.0, 0.0, 5.0, 1000.0, 0);
    EXPECT_TRUE(std::holds_alternative<TrialCollapsedBand>(std::get<TrialError>(collapsed)));
    // Without the band edge, the walk back to the level can find nothing.
    const std::vector<double> under_level{795, 795, 780};
    const auto no_level =
        onset_last_sample_within_noise_band(under_level, 2, 0, false, 800.0, 2.0, 5.0, 1000.0, 0);
    EXPECT_EQ(message(std::get<TrialError>(no_level)),
              "onset.threshold.noise_relative(k = 5) found no crossing within the search bound of 0.001 s");
}

}  // namespace
}  // namespace tavrolin::core

namespace tavrolin::core {
namespace {

// Band 800 +- 10, below only; runs of two. Whether samples without a number
// may have moved the run found (or hidden one where none was), and the
// samples searched when so.
TEST(OnsetRunUnsettled, OnlyAStretchAsLongAsARunHoldingOneWithout) {
    const OnsetLevels below{790.0, inf};
    const struct {
        std::vector<double> samples;
        CrossingSelection selection;
        std::optional<std::size_t> last_read;  // none: settled
    } cases[] = {
        {{800, 789, nan, 789, 789, 800}, CrossingSelection::first, 4},  // cut the run
        {{800, nan, 789, 789, 800, 800}, CrossingSelection::first, 3},  // may have begun it
        {{800, nan, 800, 789, 789, 800}, CrossingSelection::first, std::nullopt},
        {{800, 789, 789, 800, nan, 789}, CrossingSelection::first, std::nullopt},  // after it
        {{800, 789, 789, 800, nan, 789}, CrossingSelection::last, 5},
        // Missing samples alone, as many as a run, could be the run.
        {{800, nan, nan, 800, 800, 800}, CrossingSelection::first, 5},
        {{800, nan, 800, nan, 800, 800}, CrossingSelection::first, std::nullopt},
        {{800, -inf, 789, 800, 800, 800}, CrossingSelection::first, 5},  // none found
        {{800, 800, 800, 800}, CrossingSelection::first, std::nullopt},
    };
    for (const auto& c : cases) {
        const OnsetSearch search{0, c.samples.size(), 2, c.selection};
        const auto result = onset_noise_relative(c.samples, false, DegenerateBandPolicy::refuse,
                                                 search, 800.0, 2.0, 5.0, 0.0, 1000.0);
        const auto bad = onset_run_unsettled(c.samples, search, found(result), below);
        ASSERT_EQ(bad.has_value(), c.last_read.has_value()) << c.samples.size();
        if (!bad) continue;
        EXPECT_EQ(bad->span_start_sample, 0u);
        EXPECT_EQ(bad->span_last_sample, *c.last_read);
    }
}

// The detectors' own levels are the ones the check is given.
TEST(OnsetRunUnsettled, LevelsAreTheDetectorsOwn) {
    EXPECT_FALSE(noise_relative_levels(false, DegenerateBandPolicy::refuse, 800, 0, 5, 0.9));
    const auto fraction =
        noise_relative_levels(true, DegenerateBandPolicy::fraction_of_reference, 800, 0, 5, 0.9);
    ASSERT_TRUE(fraction);
    EXPECT_EQ(fraction->below, 720.0);
    EXPECT_EQ(fraction->above, inf);
    const auto band = noise_relative_levels(true, DegenerateBandPolicy::refuse, 800, 2, 5, 0.9);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->below, 790.0);
    EXPECT_EQ(band->above, 810.0);
    EXPECT_EQ(relative_to_reference_levels(800, 0.025).below, 780.0);
}

}  // namespace
}  // namespace tavrolin::core
