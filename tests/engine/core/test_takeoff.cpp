#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "core/landing.hpp"
#include "core/takeoff.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

std::optional<std::size_t> found(const std::variant<std::size_t, TrialError>& result) {
    if (const auto* index = std::get_if<std::size_t>(&result)) return *index;
    return std::nullopt;
}

// High samples (100 N) with low runs (0 N) of the given lengths, one high
// sample before each run and one at the end.
std::vector<double> runs_of(std::initializer_list<std::size_t> lengths) {
    std::vector<double> samples;
    for (std::size_t length : lengths) {
        samples.push_back(100.0);
        samples.insert(samples.end(), length, 0.0);
    }
    samples.push_back(100.0);
    return samples;
}

TEST(LowForceRuns, MaximalStretchesBelowTheThreshold) {
    const std::vector<double> samples{0, 30, -30, 5, nan, 5, 5};
    EXPECT_EQ(low_force_runs(samples, false, 20.0).size(), 3u);
    const auto signed_runs = low_force_runs(samples, false, 20.0);
    EXPECT_EQ(signed_runs[0].start, 0u);
    EXPECT_EQ(signed_runs[0].end, 0u);
    EXPECT_EQ(signed_runs[1].start, 2u);  // -30 is low when signed
    EXPECT_EQ(signed_runs[1].end, 3u);
    EXPECT_EQ(signed_runs[2].start, 5u);  // NaN is never low; the open run ends at the last sample
    EXPECT_EQ(signed_runs[2].end, 6u);
    const auto magnitude_runs = low_force_runs(samples, true, 20.0);
    ASSERT_EQ(magnitude_runs.size(), 3u);
    EXPECT_EQ(magnitude_runs[1].start, 3u);  // |-30| = 30 is not low
}

TEST(TakeoffLongestRun, Choices) {
    const auto five_nine_nine = runs_of({5, 9, 9});  // runs start at 1, 7 and 17
    const struct {
        std::vector<double> samples;
        std::size_t minimum;
        bool filter_then_rank;
        std::size_t start;
        std::size_t qualifying;
        std::size_t first_qualifying;
        bool is_first;
    } cases[] = {
        {five_nine_nine, 1, false, 7, 3, 1, false},  // the first of the two nines
        {five_nine_nine, 6, false, 7, 2, 7, true},
        {five_nine_nine, 6, true, 7, 2, 7, true},
        {runs_of({2, 4}), 1, true, 4, 2, 1, false},  // a short first run, a longer later one
        {runs_of({2, 4}), 3, true, 4, 1, 4, true},
    };
    for (const auto& c : cases) {
        const auto result = takeoff_longest_run(c.samples, c.minimum, false, c.filter_then_rank, 20.0, 1000.0);
        ASSERT_TRUE(std::holds_alternative<LongestRun>(result));
        const auto& run = std::get<LongestRun>(result);
        EXPECT_EQ(run.start, c.start);
        EXPECT_EQ(run.end - run.start + 1, c.start == 4 ? 4u : 9u);
        EXPECT_EQ(run.qualifying_run_count, c.qualifying);
        EXPECT_EQ(run.first_qualifying_start, c.first_qualifying);
        EXPECT_EQ(run.is_first_qualifying, c.is_first);
    }
}

TEST(TakeoffLongestRun, TooShortEitherWay) {
    const auto samples = runs_of({5, 9, 9});  // 27 samples
    for (bool filter_then_rank : {true, false}) {
        const auto result = takeoff_longest_run(samples, 10, false, filter_then_rank, 20.0, 1000.0);
        EXPECT_EQ(message(std::get<TrialError>(result)),
                  "takeoff.threshold.absolute_force(minimum_flight_samples = 10) found no crossing "
                  "within the search bound of 0.027 s");
    }
    const std::vector<double> never_low{100, 100};
    EXPECT_TRUE(std::holds_alternative<TrialError>(
        takeoff_longest_run(never_low, 1, false, false, 20.0, 1000.0)));
}

TEST(TakeoffDescendingCrossing, ConfirmedByTheSamplesAfter) {
    const struct {
        std::vector<double> samples;
        std::size_t run;
        std::optional<std::size_t> expected;
    } cases[] = {
        // The crossing at 1 is broken by 25 at 3; the one at 4 holds.
        {{30, 10, 10, 25, 10, 10, 10}, 2, 4},
        {{30, 10}, 2, std::nullopt},  // nothing follows the crossing
        {{30, 10}, 0, 1},
        {{10, 10, 30, 10, 10}, 1, 3},  // starting low is no crossing
        {{30, 10, nan, 30, 10, 10}, 1, 4},
        {{20, 19.9, 19.9}, 1, 1},  // at the threshold counts as above
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(takeoff_descending_crossing(c.samples, c.run, 20.0, 1000.0)), c.expected);
    }
    const std::vector<double> short_trace{30, 10};
    EXPECT_EQ(message(std::get<TrialError>(takeoff_descending_crossing(short_trace, 2, 20.0, 1000.0))),
              "takeoff.threshold.descending_crossing(threshold_newtons = 20) found no crossing within "
              "the search bound of 0.002 s");
}

// The skip past a broken confirmation must answer as checking every crossing.
TEST(TakeoffDescendingCrossing, AgreesWithCheckingEveryCrossing) {
    std::mt19937 random(5);
    std::discrete_distribution<int> level({4, 4, 1, 1, 1});
    // The infinities carry no number, as NaN does: neither above nor below.
    const double values[] = {0.0, 50.0, nan, -inf, inf};
    const auto below = [](double x) { return std::isfinite(x) && x < 20.0; };
    const auto above = [](double x) { return std::isfinite(x) && x >= 20.0; };
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<double> samples(random() % 14);
        for (double& x : samples) x = values[level(random)];
        const std::size_t run = random() % 4;
        std::optional<std::size_t> expected;
        for (std::size_t i = 1; i < samples.size() && !expected; ++i) {
            if (!(above(samples[i - 1]) && below(samples[i]))) continue;
            if (samples.size() - (i + 1) < run) continue;
            bool held = true;
            for (std::size_t j = i + 1; j <= i + run; ++j) held = held && below(samples[j]);
            if (held) expected = i;
        }
        EXPECT_EQ(found(takeoff_descending_crossing(samples, run, 20.0, 1000.0)), expected);
    }
}

TEST(TakeoffFirstSustainedRun, FromTheSearchStart) {
    const struct {
        std::vector<double> samples;
        std::size_t run;
        bool magnitude;
        std::size_t start;
        std::optional<std::size_t> expected;
    } cases[] = {
        {{100, -30, 5, 5}, 1, false, 0, 1},
        {{100, -30, 5, 5}, 1, true, 0, 2},  // -30 N counts as 30 N
        {{100, 5, nan, 5, 5, 100}, 2, false, 0, 3},  // NaN ends the first stretch
        {{100, -inf, 5, 100}, 1, false, 0, 2},       // minus infinity is not below 20 N
        {{100, -inf, -inf, 100}, 1, false, 0, std::nullopt},
        {{100, 5, -inf, 5, 5, 100}, 2, true, 0, 3},  // nor is it low in magnitude
        {{5, 5, 100}, 0, false, 0, 0},
        {{5, 5, 100}, 2, false, 1, std::nullopt},  // the run before the start does not count
        {{100, 5, 5, 5}, 3, false, 0, 1},
        {{100, 5, 5}, 3, false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(takeoff_first_sustained_run(c.samples, c.run, c.magnitude, c.start, 20.0, 1000.0)),
                  c.expected);
    }
    const std::vector<double> samples{5, 5};
    EXPECT_EQ(message(std::get<TrialError>(takeoff_first_sustained_run(samples, 1, false, 2, 20.0, 1000.0))),
              "takeoff.threshold.absolute_force(threshold_newtons = 20) found no crossing within the "
              "search bound of 0.002 s");
}

// Long traces with rare or common low samples, negative, NaN and infinite
// ones among them: the first start, from the search start, of a run of `run`
// finite samples below the threshold (in magnitude when asked), as trying
// every start finds. Traces longer than sixteen samples reach the wide pass
// where the processor has one, and their last few samples the plain one.
TEST(TakeoffFirstSustainedRun, AgreesWithTryingEveryStart) {
    std::mt19937 random(19);
    const double levels[] = {5.0, -30.0, -5.0, nan, 19.999, 20.0, -inf, inf};
    for (const int one_in : {40, 4, 2}) {
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<double> samples(1 + random() % 70);
            for (double& x : samples) x = random() % one_in == 0 ? levels[random() % 8] : 700.0;
            const std::size_t run = random() % 4;
            const bool magnitude = random() % 2 == 0;
            const std::size_t start = random() % (samples.size() + 1);
            const auto is_low = [&](double x) {
                return std::isfinite(x) && (magnitude ? std::fabs(x) : x) < 20.0;
            };
            std::optional<std::size_t> expected;
            const std::size_t r = run < 2 ? 1 : run;
            for (std::size_t i = start; i + r <= samples.size() && !expected; ++i) {
                bool all = true;
                for (std::size_t j = i; j < i + r; ++j) all = all && is_low(samples[j]);
                if (all) expected = i;
            }
            EXPECT_EQ(found(takeoff_first_sustained_run(samples, run, magnitude, start, 20.0, 1000.0)),
                      expected)
                << one_in << " " << trial;
        }
    }
}

TEST(TakeoffReestimatedFlightThreshold, MeanPlusKSdOfTheTrimmedFlight) {
    // Provisional 10 N throughout. The flight is the run at or below it; the
    // trim is trunc(fraction * (end - start)) at each side, and the flight's
    // last sample stays out of the spread.
    const double trimmed = 6.0 + 5.0 * std::sqrt(2.0);
    const struct {
        const char* what;
        std::vector<double> samples;
        DispersionEstimator estimator;
        double trim;
        double k;
        std::size_t takeoff;
        std::size_t provisional;
        double threshold;
    } cases[] = {
        // The flight is samples 2..4 (5, 7, 9); 3 samples with trim 0.25 trim
        // trunc(0.5) = 0 and leave 2 and 3: mean 6, sample sd sqrt(2), k = 5:
        // T = 6 + 5 sqrt(2) = 13.07, which the 12 N at sample 1 is below already.
        {"mean + k sd", {800, 12, 5, 7, 9, 800}, DispersionEstimator::sample, 0.25, 5.0, 1, 2,
         trimmed},
        {"a flight of one sample keeps the provisional threshold", {800, 5, 800},
         DispersionEstimator::sample, 0.25, 5.0, 1, 1, 10.0},
        // Population spread of 5, 7: mean 6 + 1 * 1.
        {"a flight running to the end of the trace", {800, 5, 7, 9},
         DispersionEstimator::population, 0.0, 1.0, 1, 1, 7.0},
        // A sample without a number is never low: the flight ends before it,
        // as before a sample above the threshold.
        {"NaN in the flight", {800, 12, 5, 7, 9, nan, 1, 1, 1, 1, 800}, DispersionEstimator::sample,
         0.25, 5.0, 1, 2, trimmed},
        {"infinity in the flight", {800, 12, 5, 7, 9, inf, 1, 1, 1, 1, 800},
         DispersionEstimator::sample, 0.25, 5.0, 1, 2, trimmed},
        {"minus infinity in the flight", {800, 12, 5, 7, 9, -inf, 1, 1, 1, 1, 800},
         DispersionEstimator::sample, 0.25, 5.0, 1, 2, trimmed},
        {"NaN closing the trace", {800, 12, 5, 7, 9, nan}, DispersionEstimator::sample, 0.25, 5.0,
         1, 2, trimmed},
        {"NaN just after the flight opens", {800, 12, 5, nan, 7, 9, 800},
         DispersionEstimator::sample, 0.25, 5.0, 2, 2, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto takeoff = std::get<ReestimatedTakeoff>(takeoff_reestimated_flight_threshold(
            c.samples, 0, c.estimator, 10.0, c.trim, c.k, 1000.0));
        EXPECT_EQ(takeoff.takeoff, c.takeoff);
        EXPECT_EQ(takeoff.provisional_takeoff, c.provisional);
        EXPECT_EQ(takeoff.threshold_newtons, c.threshold);
        // The same as where each sample without a number is a high one.
        std::vector<double> high = c.samples;
        for (double& x : high) x = std::isfinite(x) ? x : 800.0;
        const auto same = std::get<ReestimatedTakeoff>(takeoff_reestimated_flight_threshold(
            high, 0, c.estimator, 10.0, c.trim, c.k, 1000.0));
        EXPECT_EQ(same.takeoff, takeoff.takeoff);
        EXPECT_EQ(same.threshold_newtons, takeoff.threshold_newtons);
    }
}

TEST(TakeoffReestimatedFlightThreshold, NoFlight) {
    const std::vector<double> samples{800, 800, 5};
    for (std::size_t start : {std::size_t{4}, std::size_t{3}}) {
        const auto result = takeoff_reestimated_flight_threshold(samples, start, DispersionEstimator::sample,
                                                                10.0, 0.25, 5.0, 1000.0);
        EXPECT_EQ(message(std::get<TrialError>(result)),
                  "takeoff.threshold.flight_noise_k_sd(provisional_threshold_newtons = 10) found no "
                  "crossing within the search bound of 0.003 s");
    }
}

// The arrival before takeoff: the first sample of the last contact before
// takeoff, past the push's tail below the threshold, sustained, on a trace
// that opens with the plate unloaded.
TEST(ArrivalBeforeTakeoff, TheContactThatReachesTakeoff) {
    const struct {
        const char* what;
        std::vector<double> samples;
        std::size_t takeoff;
        std::size_t run;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"arrival", {0, 0, 900, 900, 900, 0, 0}, 5, 2, 2},
        {"a touch before it is another contact", {0, 900, 0, 900, 900, 0}, 5, 2, 3},
        {"at the threshold is contact", {0, 20, 900, 0}, 3, 1, 1},
        {"opens loaded, then steps off and on", {900, 0, 900, 900, 0}, 4, 2, std::nullopt},
        {"loaded from the first sample", {900, 900, 900, 0}, 3, 1, std::nullopt},
        {"too brief", {0, 0, 900, 0}, 3, 2, std::nullopt},
        {"no contact before takeoff", {0, 0, 0, 900}, 3, 1, std::nullopt},
        {"takeoff at the first sample", {0, 900}, 0, 1, std::nullopt},
        {"first sample without a number", {nan, 0, 900, 900, 0}, 4, 1, std::nullopt},
        {"first sample minus infinity", {-inf, 0, 900, 900, 0}, 4, 1, std::nullopt},
        {"contact opens after a sample without a number", {0, nan, 900, 900, 0}, 4, 1,
         std::nullopt},
        {"a contact opening after an infinity", {0, 0, 900, inf, 900, 0}, 5, 1, std::nullopt},
        {"an infinity is no contact", {0, 0, 900, inf, 0, 900, 900, 0}, 7, 1, 5},
        {"takeoff past the trace", {0, 900, 900}, 9, 2, 1},
        {"a run of 0 counts as 1", {0, 900, 0}, 2, 0, 1},
        // The push falls through the threshold before the feet leave.
        {"the push's tail below the threshold", {0, 0, 900, 900, 10, 5, 0}, 6, 2, 2},
        {"a tail to the first sample is no contact", {0, 10, 5}, 3, 1, std::nullopt},
        {"a tail holding a sample without a number", {0, 900, 900, nan, 5}, 5, 1, std::nullopt},
        {"a tail holding an infinity", {0, 900, 900, inf, 5}, 5, 1, std::nullopt},
        {"a brief touch in the tail is the last contact", {0, 900, 900, 0, 900, 5}, 6, 2,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(arrival_before_takeoff(c.samples, c.takeoff, c.run, 20.0), c.expected);
    }
}

TEST(LandingFirstSustainedRun, UpwardCrossingsOnly) {
    const struct {
        std::vector<double> samples;
        std::size_t run;
        std::size_t start;
        std::optional<std::size_t> expected;
    } cases[] = {
        {{5, 25, 5, 25, 25, 25}, 3, 0, 3},
        {{5, 25, 5, 25, 25, 25}, 1, 0, 1},
        {{5, 25, 5, 25, 25, 25}, 0, 0, 1},
        {{25, 25, 5, 25}, 1, 0, 3},        // a stretch above from the start is no crossing
        {{5, nan, 25, 25}, 1, 0, std::nullopt},  // a NaN predecessor opens nothing
        {{5, 25, nan, 25}, 2, 0, std::nullopt},  // NaN closes the run
        {{5, inf, 25, 25}, 1, 0, std::nullopt},  // so does infinity: it is no contact
        {{5, -inf, 25, 25}, 1, 0, std::nullopt}, // nor is minus infinity an empty plate
        {{5, 25, inf, 5, 25}, 2, 0, std::nullopt},
        {{5, 20, 20}, 2, 0, 1},            // at the threshold counts as above
        {{5, 25, 5, 25}, 1, 1, 3},         // the walk begins after the start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(landing_first_sustained_run(c.samples, c.run, c.start, "landing.threshold.absolute_force",
                                                    "threshold_n", 20.0, 1000.0)),
                  c.expected);
    }
    const std::vector<double> samples{5, 5};
    const auto result = landing_first_sustained_run(samples, 1, 5, "landing.threshold.absolute_force",
                                                    "threshold_n", 20.0, 500.0);
    EXPECT_EQ(message(std::get<TrialError>(result)),
              "landing.threshold.absolute_force(threshold_n = 20) found no crossing within the search "
              "bound of 0.004 s");
}

}  // namespace
}  // namespace tavrolin::core
