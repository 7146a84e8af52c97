#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "../shared_recordings.hpp"
#include "core/numeric.hpp"
#include "core/peak.hpp"
#include "core/statistics.hpp"
#include "core/trial.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(Median, TotalOrderMiddle) {
    const struct {
        std::vector<double> values;
        std::optional<double> expected;
    } cases[] = {
        {{3, 1, 2}, 2.0},
        {{4, 1, 3, 2}, 2.5},
        {{}, std::nullopt},
        {{7.5}, 7.5},
        {{1, nan, 3}, 3.0},               // a positive NaN sorts last
        {{-nan, 1, 2}, 1.0},              // a negative NaN sorts first
        {{-0.0, 0.0, -0.0}, -0.0},        // -0 sorts before +0
        {{2, 2, 1, 2}, 2.0},
    };
    for (const auto& c : cases) {
        const std::vector<double> before = c.values;
        const auto m = median(c.values);
        ASSERT_EQ(m.has_value(), c.expected.has_value());
        if (m) {
            EXPECT_EQ(total_order_key(*m), total_order_key(*c.expected));
        }
        EXPECT_EQ(c.values.size(), before.size());
    }
}

// Selection must give exactly the element a full sort puts in the middle.
TEST(Median, AgreesWithAFullSort) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(0, 9);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> values(1 + trial % 17);
        for (double& x : values) x = level(random) * 0.5;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end(), total_order_less);
        const std::size_t n = sorted.size();
        const double expected =
            n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
        EXPECT_EQ(*median(values), expected);
    }
}

// Long traces are first cut down around a sample's middle; the element must
// still be the one a full sort puts there, whether or not the cut holds it.
TEST(Median, LongTracesAgreeWithAFullSort) {
    std::mt19937 random(5);
    const auto noisy = [&](std::size_t, std::size_t) {
        return 700.0 + 0.01 * static_cast<double>(random() % 400);
    };
    const auto coarse = [&](std::size_t, std::size_t) { return static_cast<double>(random() % 4); };
    const auto signed_zeros = [](std::size_t i, std::size_t) {
        return i % 3 == 0 ? -0.0 : (i % 3 == 1 ? 0.0 : -1.0);
    };
    const auto ramp = [](std::size_t i, std::size_t) { return static_cast<double>(i); };
    // Low wherever an evenly spread sample of up to a few hundred points
    // reads, high elsewhere: a cut around the sample's middle misses the middle.
    const auto misleading = [](std::size_t i, std::size_t n) {
        return i % (n / 127) == 0 || i % (n / 255) == 0 ? 0.0 : 1000.0 + static_cast<double>(i);
    };
    const auto with_nan = [&](std::size_t i, std::size_t n) {
        return i % 97 == 0 ? nan : (i % 89 == 0 ? -nan : noisy(i, n));
    };
    // Negative values and negative zeros below a positive middle, and a trace below zero.
    const auto with_negatives = [&](std::size_t i, std::size_t n) {
        return i % 10 == 0 ? -5.0 - noisy(i, n) : (i % 10 == 1 ? -0.0 : noisy(i, n));
    };
    const auto negative = [&](std::size_t i, std::size_t n) { return -noisy(i, n); };
    const std::function<double(std::size_t, std::size_t)> shapes[] = {
        noisy, coarse, signed_zeros, ramp, misleading, with_nan, with_negatives, negative};
    for (const std::size_t n : {std::size_t{2031}, std::size_t{2032}, std::size_t{2033},
                                std::size_t{5000}, std::size_t{9999}}) {
        for (const auto& shape : shapes) {
            std::vector<double> values(n);
            for (std::size_t i = 0; i < n; ++i) values[i] = shape(i, n);
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end(), total_order_less);
            const double expected =
                n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
            const double found = *median(values);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(found)) << n;
            } else {
                EXPECT_EQ(total_order_key(found), total_order_key(expected)) << n;
            }
        }
    }
}

// Equal to the bit, save that a NaN is any NaN: which operand's NaN an
// addition passes on is the compiler's to choose.
bool same_bits(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return total_order_key(a) == total_order_key(b);
}

// The compensated sum as first written, magnitudes taken by comparison: the
// sum in use must keep its sum and compensation bit for bit, signed zeros,
// NaN and infinities included.
NeumaierSum textbook_sum(std::span<const double> values) {
    NeumaierSum s;
    for (double x : values) {
        const double t = s.sum + x;
        if ((s.sum < 0 ? -s.sum : s.sum) >= (x < 0 ? -x : x)) {
            s.compensation += (s.sum - t) + x;
        } else {
            s.compensation += (x - t) + s.sum;
        }
        s.sum = t;
    }
    return s;
}

TEST(NeumaierSum, KeepsTheBitsOfTheTextbookForm) {
    std::mt19937 random(11);
    std::vector<std::vector<double>> cases = {
        {1e16, 1.0, -1e16},
        {1.0, 1e100, 1.0, -1e100},
        {-0.0, -0.0},
        {-0.0, 0.0, -0.0},
        {0.0, -0.0},
        {3.0, nan, 1.0},
        {nan, -nan},
        {inf, 1.0, -inf},
        {-inf, -1e308, -1e308},
        {1e308, 1e308, -1e308},
        {5e-324, -5e-324, 1e-310, 2.5},
    };
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<double> values(1 + random() % 300);
        for (double& x : values) {
            const int kind = static_cast<int>(random() % 6);
            const double u = static_cast<double>(random()) / 4294967296.0;
            x = kind == 0   ? 700.0 + u
                : kind == 1 ? -std::ldexp(u, static_cast<int>(random() % 120) - 60)
                : kind == 2 ? std::ldexp(u, static_cast<int>(random() % 120) - 60)
                : kind == 3 ? (random() % 2 ? 0.0 : -0.0)
                            : u - 0.5;
        }
        cases.push_back(std::move(values));
    }
    for (const std::vector<double>& values : cases) {
        const NeumaierSum expected = textbook_sum(values);
        NeumaierSum sum;
        for (double x : values) sum.add(x);
        EXPECT_TRUE(same_bits(sum.sum, expected.sum));
        EXPECT_TRUE(same_bits(sum.compensation, expected.compensation));
        EXPECT_TRUE(same_bits(neumaier_sum(values), expected.total()));
    }
}

TEST(DispersionEstimator, PublishedNamesAreExact) {
    EXPECT_EQ(dispersion_estimator_from_published_str("population"),
              DispersionEstimator::population);
    EXPECT_EQ(dispersion_estimator_from_published_str("sample"), DispersionEstimator::sample);
    for (const char* text : {"Sample", " sample", "sample ", "", "pop"}) {
        EXPECT_FALSE(dispersion_estimator_from_published_str(text).has_value()) << text;
    }
    EXPECT_EQ(published_name(DispersionEstimator::sample), "sample");
    EXPECT_EQ(published_name(DispersionEstimator::population), "population");
}

TEST(SampleCounts, RoundingAndSaturation) {
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    const struct {
        double product;
        std::size_t toward_zero;
        std::size_t half_away;
    } cases[] = {
        {2.5, 2, 3},          {1.5, 1, 2},   {0.49999999999999994, 0, 0},
        {-2.5, 0, 0},         {nan, 0, 0},   {-inf, 0, 0},
        {inf, most, most},    {1e20, most, most},
        {18446744073709551616.0, most, most},  // 2^64
        {20.0, 20, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_toward_zero(c.product), c.toward_zero) << c.product;
        EXPECT_EQ(count_half_away_from_zero(c.product), c.half_away) << c.product;
    }
}

const VarianceAccumulation both[] = {VarianceAccumulation::two_pass,
                                     VarianceAccumulation::cumulative_sum_of_squares};

TEST(LowestVarianceWindow, EarliestOfTiedWindowsWins) {
    const std::vector<double> samples{5, 5, 9, 5, 5};
    for (auto accumulation : both) {
        const auto found = lowest_variance_window(samples, 2, std::nullopt, accumulation);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->start, 0u);
        EXPECT_EQ(found->mean, 5.0);
        EXPECT_EQ(found->variance, 0.0);
        EXPECT_EQ(found->tied_window_count, 2u);
        EXPECT_EQ(found->compared_window_count, 4u);
        EXPECT_EQ(found->rejected_window_count, 0u);
        EXPECT_EQ(found->tied_mean_lowest, 5.0);
        EXPECT_EQ(found->tied_mean_highest, 5.0);
    }
}

TEST(LowestVarianceWindow, TiedMeansSpanTheTiedWindows) {
    // Windows [1,3] and [7,9] both have population variance 1; [3,7] has 4.
    const std::vector<double> samples{1, 3, 7, 9};
    const auto found = lowest_variance_window(samples, 2, std::nullopt, VarianceAccumulation::two_pass);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, 0u);
    EXPECT_EQ(found->variance, 1.0);
    EXPECT_EQ(found->tied_window_count, 2u);
    EXPECT_EQ(found->tied_mean_lowest, 2.0);
    EXPECT_EQ(found->tied_mean_highest, 8.0);
}

TEST(LowestVarianceWindow, NoWindowToCompare) {
    const std::vector<double> samples{800, 801, 802};
    for (auto accumulation : both) {
        EXPECT_FALSE(lowest_variance_window(samples, 1, std::nullopt, accumulation));
        EXPECT_FALSE(lowest_variance_window(samples, 0, std::nullopt, accumulation));
        EXPECT_FALSE(lowest_variance_window(samples, 4, std::nullopt, accumulation));
        EXPECT_TRUE(lowest_variance_window(samples, 3, std::nullopt, accumulation));
    }
}

TEST(LowestVarianceWindow, FloorRejectsAtOrBelow) {
    // A window holding exactly the floor is rejected; one a hair above is not.
    const struct {
        double first;
        std::size_t rejected;
        std::size_t start;
    } cases[] = {{10.0, 1, 1}, {10.0001, 0, 1}, {9.0, 1, 1}};
    for (const auto& c : cases) {
        const std::vector<double> samples{c.first, 20, 21, 23};
        for (auto accumulation : both) {
            const auto found = lowest_variance_window(samples, 2, 10.0, accumulation);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->rejected_window_count, c.rejected) << c.first;
            EXPECT_EQ(found->compared_window_count, 3 - c.rejected) << c.first;
            EXPECT_EQ(found->start, c.start) << c.first;
        }
    }
    const std::vector<double> all_low{1, 2, 3, 4};
    EXPECT_FALSE(lowest_variance_window(all_low, 2, 10.0, VarianceAccumulation::two_pass));
}

// Floors that carry no number themselves: a NaN or -inf floor has no number
// at or below it and rejects only what carries none; +inf rejects everything.
TEST(LowestVarianceWindow, FloorsWithoutANumber) {
    const std::vector<double> samples{-inf, 5, 6, 8, nan, 9, 10, 12};
    const struct {
        std::optional<double> floor;
        std::optional<std::size_t> rejected;  // none: every window rejected
    } cases[] = {
        {std::nullopt, 3}, {nan, 3}, {-nan, 3}, {-inf, 3}, {8.0, 5}, {inf, std::nullopt},
    };
    for (const auto& c : cases) {
        for (auto accumulation : both) {
            const auto found = lowest_variance_window(samples, 2, c.floor, accumulation);
            ASSERT_EQ(found.has_value(), c.rejected.has_value());
            if (!found) continue;
            EXPECT_EQ(found->rejected_window_count, *c.rejected);
            EXPECT_EQ(found->compared_window_count, 7 - *c.rejected);
        }
    }
}

// A sample that carries no number never becomes part of the weight: the
// windows holding it are rejected and counted, and the windows after it are
// still compared under both arithmetics.
TEST(LowestVarianceWindow, SamplesCarryingNoNumberRejectTheirWindows) {
    const struct {
        std::vector<double> samples;
        std::size_t start;
        std::size_t rejected;
    } cases[] = {
        {{800, 801, nan, 805, 805, 805}, 3, 2},
        {{800, 801, inf, 805, 805, 805}, 3, 2},
        {{800, 800, 803, 801, 804, -inf}, 0, 1},
        {{805, 805, 801, 800, 800, nan}, 0, 1},  // the last window holds the NaN
    };
    for (const auto& c : cases) {
        for (auto accumulation : both) {
            const auto found = lowest_variance_window(c.samples, 2, std::nullopt, accumulation);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->start, c.start);
            EXPECT_EQ(found->rejected_window_count, c.rejected);
            EXPECT_TRUE(std::isfinite(found->mean));
            EXPECT_EQ(found->variance, 0.0);
        }
    }
    const std::vector<double> only_nan{nan, nan, nan};
    EXPECT_FALSE(lowest_variance_window(only_nan, 2, std::nullopt, VarianceAccumulation::two_pass));
}

// The first of equal extremes in [first, end), passing over NaN and the
// infinities, which carry no number; none when the range is empty or holds
// none. The end is clipped to the values.
TEST(FirstExtremeIndex, FirstOfEqualExtremesPassingOverNaN) {
    const struct {
        std::vector<double> values;
        std::size_t first;
        std::size_t end;
        std::optional<std::size_t> minimum;
        std::optional<std::size_t> maximum;
    } cases[] = {
        {{3, 1, 2, 1, 3}, 0, 5, 1, 0},
        {{nan, nan, 5, 4, 6}, 0, 5, 3, 4},
        {{2, nan, 1, nan, 3}, 0, 5, 2, 4},
        {{nan, nan}, 0, 2, std::nullopt, std::nullopt},
        {{1, 2, 3}, 2, 2, std::nullopt, std::nullopt},
        {{1, 2, 3}, 4, 9, std::nullopt, std::nullopt},
        {{5, 0, 9, -1}, 1, 99, 3, 2},
        {{-0.0, 0.0, -inf, inf}, 0, 2, 0, 0},
        {{inf, -inf, -inf, inf}, 0, 4, std::nullopt, std::nullopt},
        {{2, -inf, 1, inf, 3}, 0, 5, 2, 4},
        {{-inf, 7, -inf, 7, inf}, 0, 5, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_minimum_index(c.values, c.first, c.end), c.minimum);
        EXPECT_EQ(first_maximum_index(c.values, c.first, c.end), c.maximum);
    }
}

// On longer stretches, with ties, NaN, signed zeros and infinities anywhere:
// the index a plain scan keeps, where only a strictly better value replaces.
TEST(FirstExtremeIndex, AgreesWithAPlainScan) {
    const auto scan = [](const std::vector<double>& values, std::size_t first, std::size_t end,
                         bool minimum) -> std::optional<std::size_t> {
        std::optional<std::size_t> at;
        for (std::size_t i = first; i < std::min(end, values.size()); ++i) {
            if (!std::isfinite(values[i])) continue;
            if (!at || (minimum ? values[i] < values[*at] : values[i] > values[*at])) at = i;
        }
        return at;
    };
    const double levels[] = {nan, -nan, -inf, inf, -0.0, 0.0, 1.0, -1.0, 2.5, 700.0};
    std::mt19937 random(13);
    for (int trial = 0; trial < 600; ++trial) {
        std::vector<double> values(random() % 40);
        for (double& x : values) x = levels[random() % (trial % 3 == 0 ? 10 : 6 + trial % 4)];
        const std::size_t first = values.empty() ? 0 : random() % (values.size() + 1);
        const std::size_t end = first + random() % 45;
        EXPECT_EQ(first_minimum_index(values, first, end), scan(values, first, end, true)) << trial;
        EXPECT_EQ(first_maximum_index(values, first, end), scan(values, first, end, false)) << trial;
    }
}

// Finite samples whose squares overflow give NaN variances under the running
// sums; a NaN variance replaces the choice and every window after a NaN
// choice replaces it, so the last window is chosen and nothing ties.
TEST(LowestVarianceWindow, NaNVarianceReplacesTheChoice) {
    const std::vector<double> samples{1e200, 1e200, 1, 1};
    const auto found = lowest_variance_window(samples, 2, std::nullopt,
                                              VarianceAccumulation::cumulative_sum_of_squares);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, 2u);
    EXPECT_TRUE(std::isnan(found->variance));
    EXPECT_EQ(found->tied_window_count, 0u);
    EXPECT_EQ(found->tied_mean_lowest, inf);
    EXPECT_EQ(found->tied_mean_highest, -inf);
}

// Running sums are differenced, not clipped: on 0.1 repeated, windows 0 and 1
// come out of cancellation at -1.734723475976807e-18 (computed with the same
// plain sums in Python), below zero and below every later window, while the
// two-pass form sees ten windows of one and the same variance.
TEST(LowestVarianceWindow, RunningSumsAreComparedAsTheyAre) {
    const std::vector<double> samples(12, 0.1);
    const auto running = lowest_variance_window(samples, 3, std::nullopt,
                                                VarianceAccumulation::cumulative_sum_of_squares);
    const auto two_pass =
        lowest_variance_window(samples, 3, std::nullopt, VarianceAccumulation::two_pass);
    ASSERT_TRUE(running && two_pass);
    EXPECT_EQ(running->start, 0u);
    EXPECT_EQ(running->variance, -1.734723475976807e-18);
    EXPECT_EQ(running->tied_window_count, 2u);
    EXPECT_GE(two_pass->variance, 0.0);
    EXPECT_EQ(two_pass->tied_window_count, 10u);
}

// The two-pass search skips the exact sums of windows that a running-sum
// screen shows to be above the best so far. It must answer exactly as
// summing every window does: same start, mean, variance, counts and ties.
TEST(LowestVarianceWindow, TwoPassAgreesWithSummingEveryWindow) {
    std::mt19937 random(3);
    for (int trial = 0; trial < 500; ++trial) {
        const std::size_t n = 2 + random() % 60;
        std::vector<double> samples(n);
        const int kind = trial % 5;
        for (std::size_t i = 0; i < n; ++i) {
            if (kind == 0) samples[i] = static_cast<double>(random() % 3);  // many exact ties
            if (kind == 1) samples[i] = 800.0 + 0.1 * static_cast<double>(random() % 7);
            if (kind == 2) samples[i] = (i % 17 < 9 ? 800.0 : 300.0) + 1e-9 * static_cast<double>(random() % 5);
            if (kind == 3) samples[i] = random() % 11 == 0 ? nan : 700.0 + static_cast<double>(random() % 1000) / 7.0;
            // Nearly tied quiet windows beside large excursions, some in the same window.
            if (kind == 4) {
                samples[i] = random() % 13 == 0 ? 5e4 + static_cast<double>(random() % 9)
                                                : 800.0 + 1e-7 * static_cast<double>(random() % 5);
            }
        }
        const std::size_t w = 2 + random() % 8;
        const std::optional<double> floor =
            random() % 3 == 0 ? std::optional<double>(samples[random() % n]) : std::nullopt;

        // Every window summed, as the rule reads.
        const std::size_t windows = n >= w ? n - w + 1 : 0;
        std::vector<double> means(windows), variances(windows);
        std::vector<bool> admissible(windows, true);
        std::optional<std::size_t> chosen;
        for (std::size_t k = 0; k < windows; ++k) {
            const std::span<const double> window(samples.data() + k, w);
            for (double x : window) {
                if (!std::isfinite(x) || (floor && x <= *floor)) admissible[k] = false;
            }
            if (!admissible[k]) continue;
            means[k] = neumaier_sum(window) / static_cast<double>(w);
            NeumaierSum ss;
            for (double x : window) ss.add((x - means[k]) * (x - means[k]));
            const double root = std::sqrt(ss.total() / static_cast<double>(w));
            variances[k] = root * root;
            if (!chosen || !(variances[k] >= variances[*chosen])) chosen = k;
        }
        const auto found = lowest_variance_window(samples, w, floor, VarianceAccumulation::two_pass);
        ASSERT_EQ(found.has_value(), chosen.has_value()) << trial;
        if (!found) continue;
        std::size_t tied = 0;
        for (std::size_t k = 0; k < windows; ++k) tied += admissible[k] && variances[k] == variances[*chosen];
        EXPECT_EQ(found->start, *chosen) << trial;
        EXPECT_EQ(found->mean, means[*chosen]) << trial;
        EXPECT_EQ(found->variance, variances[*chosen]) << trial;
        EXPECT_EQ(found->tied_window_count, tied) << trial;
    }
}

// The screen that spares most windows their exact sums, on real recordings
// and windows of a real length: the window, its mean and variance and its ties
// are those of summing every window.
TEST(LowestVarianceWindow, TwoPassAgreesWithSummingEveryWindowOnRecordings) {
    const char* names[] = {"cmj-single-plate-1000hz.txt", "drop-jump-single-plate-1000hz.txt"};
    std::size_t read = 0;
    for (const char* name : names) {
        const test_support::SharedRecording recording = test_support::shared_recording(name);
        if (!recording) continue;
        std::ifstream in(recording.file);
        std::vector<double> samples;
        for (double x = 0.0; in >> x;) samples.push_back(x);
        if (samples.empty()) continue;
        ++read;
        // Quantised copies tie many windows exactly.
        std::vector<double> rounded(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) rounded[i] = std::round(samples[i]);
        for (const std::vector<double>* trace : {&samples, &rounded}) {
            for (const std::size_t w : {std::size_t{50}, std::size_t{1000}}) {
                for (const std::optional<double> floor : {std::optional<double>(), std::optional<double>(20.0)}) {
                    const std::size_t windows = trace->size() - w + 1;
                    std::vector<double> means(windows), variances(windows);
                    std::vector<bool> admissible(windows, true);
                    std::optional<std::size_t> chosen;
                    for (std::size_t k = 0; k < windows; ++k) {
                        const std::span<const double> window(trace->data() + k, w);
                        for (double x : window) {
                            if (!std::isfinite(x) || (floor && x <= *floor)) admissible[k] = false;
                        }
                        if (!admissible[k]) continue;
                        means[k] = neumaier_sum(window) / static_cast<double>(w);
                        const double root = std::sqrt(
                            compensated_squared_deviations(window, means[k]) / static_cast<double>(w));
                        variances[k] = root * root;
                        if (!chosen || !(variances[k] >= variances[*chosen])) chosen = k;
                    }
                    const auto found =
                        lowest_variance_window(*trace, w, floor, VarianceAccumulation::two_pass);
                    ASSERT_EQ(found.has_value(), chosen.has_value()) << name << " " << w;
                    if (!found) continue;
                    std::size_t tied = 0;
                    for (std::size_t k = 0; k < windows; ++k) {
                        tied += admissible[k] && variances[k] == variances[*chosen];
                    }
                    EXPECT_EQ(found->start, *chosen) << name << " " << w;
                    EXPECT_EQ(found->mean, means[*chosen]) << name << " " << w;
                    EXPECT_EQ(found->variance, variances[*chosen]) << name << " " << w;
                    EXPECT_EQ(found->tied_window_count, tied) << name << " " << w;
                }
            }
        }
    }
    if (read == 0) GTEST_SKIP() << test_support::shared_recording(names[0]).absent;
}

Trial trial_of(std::vector<double> samples, double rate) { return Trial{std::move(samples), rate}; }

TEST(WeighingEpoch, StatedSpanMeanOrMedian) {
    const Trial trial = trial_of({1, 2, 6, 100}, 1000.0);
    const struct {
        CentralTendency centre;
        DispersionEstimator estimator;
        double level;
        double spread;
    } cases[] = {
        // mean 3, squared deviations 4 + 1 + 9 = 14
        {CentralTendency::mean, DispersionEstimator::sample, 3.0, std::sqrt(7.0)},
        {CentralTendency::median, DispersionEstimator::sample, 2.0, std::sqrt(7.0)},
        {CentralTendency::median, DispersionEstimator::population, 2.0, std::sqrt(14.0 / 3.0)},
    };
    for (const auto& c : cases) {
        const auto result = WeighingEpoch::sample_window(trial, 0, 3, c.centre, c.estimator, 0.003);
        ASSERT_TRUE(std::holds_alternative<WeighingEpoch>(result));
        const auto& epoch = std::get<WeighingEpoch>(result);
        EXPECT_EQ(epoch.start, 0u);
        EXPECT_EQ(epoch.end, 3u);
        EXPECT_EQ(*epoch.level.number(), c.level);
        EXPECT_DOUBLE_EQ(epoch.spread, c.spread);
        EXPECT_EQ(epoch.tied_window_count, 1u);
        EXPECT_EQ(epoch.tied_level_lowest, c.level);
        EXPECT_EQ(epoch.tied_level_highest, c.level);
    }
}

TEST(WeighingEpoch, StatedSpanThatDoesNotFit) {
    // Rate 3 shows the two seconds forms: start / rate, and (1 / rate) * n,
    // which differ in the last bit (10 / 3 = 3.3333333333333335, but
    // (1 / 3) * 10 = 3.333333333333333).
    const Trial trial = trial_of(std::vector<double>(10, 700.0), 3.0);
    const struct {
        std::size_t start;
        std::size_t length;
    } cases[] = {{0, 1}, {0, 11}, {9, 2}, {1, std::numeric_limits<std::size_t>::max()}};
    for (const auto& c : cases) {
        const auto result = WeighingEpoch::sample_window(trial, c.start, c.length,
                                                         CentralTendency::mean,
                                                         DispersionEstimator::sample, 4.5);
        ASSERT_TRUE(std::holds_alternative<TrialError>(result));
        const auto& error = std::get<TrialEpochDoesNotFit>(std::get<TrialError>(result));
        EXPECT_EQ(error.requested_seconds, 4.5);
        EXPECT_EQ(error.start_seconds, static_cast<double>(c.start) / 3.0);
        EXPECT_EQ(error.available_seconds, 3.333333333333333);
    }
    const auto one = WeighingEpoch::sample_window(trial, 0, 1, CentralTendency::mean,
                                                  DispersionEstimator::sample, 1.0);
    EXPECT_EQ(message(std::get<TrialError>(one)),
              "weighing epoch of 1 s starting at 0 s does not fit in a trace of 3.333333333333333 s");
}

TEST(WeighingEpoch, LowestVarianceCarriesTheSearch) {
    // The quiet stretch [4, 8) is found; its median differs from its mean.
    const Trial trial = trial_of({700, 760, 640, 720, 800, 801, 800, 803, 650, 900}, 100.0);
    const auto result = WeighingEpoch::lowest_variance(
        trial, 4, 100, std::nullopt, VarianceAccumulation::two_pass,
        DispersionEstimator::sample, CentralTendency::median);
    ASSERT_TRUE(std::holds_alternative<LowestVarianceEpoch>(result));
    const auto& [epoch, window] = std::get<LowestVarianceEpoch>(result);
    EXPECT_EQ(epoch.start, 4u);
    EXPECT_EQ(epoch.end, 8u);
    EXPECT_EQ(*epoch.level.number(), 800.5);  // median of 800, 800, 801, 803
    EXPECT_EQ(window.mean, 801.0);
    // Sample spread about the mean 801: (1 + 0 + 1 + 4) / 3 = 2.
    EXPECT_DOUBLE_EQ(epoch.spread, std::sqrt(2.0));
    EXPECT_EQ(epoch.tied_window_count, 1u);
    EXPECT_EQ(epoch.tied_level_lowest, 801.0);
    EXPECT_EQ(epoch.tied_level_highest, 801.0);
    EXPECT_EQ(window.compared_window_count, 7u);
}

// The epoch's spread and level are those of its window taken afresh, whatever
// sums the search kept along the way.
TEST(WeighingEpoch, LowestVarianceSpreadIsThatOfItsWindow) {
    std::vector<std::vector<double>> traces;
    std::mt19937 random(5);
    std::vector<double> synthetic(3000);
    for (std::size_t i = 0; i < synthetic.size(); ++i) {
        synthetic[i] = (i / 700 % 2 == 0 ? 750.0 : 900.0) + static_cast<double>(random() % 1000) / 37.0;
    }
    traces.push_back(std::move(synthetic));
    std::vector<double> recording;
    if (const auto shared = test_support::shared_recording(test_support::countermovement_jump)) {
        std::ifstream in(shared.file);
        for (double x = 0.0; in >> x;) recording.push_back(x);
    }
    if (!recording.empty()) traces.push_back(std::move(recording));

    const struct {
        VarianceAccumulation accumulation;
        DispersionEstimator estimator;
        CentralTendency centre;
        std::size_t window;
    } cases[] = {
        {VarianceAccumulation::two_pass, DispersionEstimator::population, CentralTendency::mean, 1000},
        {VarianceAccumulation::two_pass, DispersionEstimator::sample, CentralTendency::mean, 1000},
        {VarianceAccumulation::two_pass, DispersionEstimator::sample, CentralTendency::median, 250},
        {VarianceAccumulation::cumulative_sum_of_squares, DispersionEstimator::sample, CentralTendency::mean, 1000},
        {VarianceAccumulation::cumulative_sum_of_squares, DispersionEstimator::population, CentralTendency::median, 250},
    };
    for (const std::vector<double>& samples : traces) {
        const Trial trial = trial_of(samples, 1000.0);
        for (const auto& c : cases) {
            const auto result = WeighingEpoch::lowest_variance(trial, c.window, samples.size(), 20.0,
                                                               c.accumulation, c.estimator, c.centre);
            ASSERT_TRUE(std::holds_alternative<LowestVarianceEpoch>(result));
            const WeighingEpoch& epoch = std::get<LowestVarianceEpoch>(result).epoch;
            const std::span<const double> window(samples.data() + epoch.start, c.window);
            const double mean = compensated_mean(window);
            const double divisor = static_cast<double>(c.window - divisor_offset(c.estimator));
            EXPECT_EQ(epoch.spread, std::sqrt(compensated_squared_deviations(window, mean) / divisor));
            if (c.centre == CentralTendency::median) {
                EXPECT_EQ(*epoch.level.number(), *median(window));
            }
        }
    }
}

// A level has a number exactly when every sample of its window carries one,
// so a rule that finds the weight has a number reads the spread and the
// samples of the weighing without looking there for one that carries none.
// Every trace of five samples drawn from numbers, numbers whose sums
// overflow and samples without a number, weighed over each window of two or
// more samples, and searched for the quietest window of two to four.
TEST(WeighingEpoch, ALevelHasANumberExactlyWhenItsWindowDoes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double drawn[] = {700.0, 1e308, -1e308, std::numeric_limits<double>::quiet_NaN(), inf,
                            -inf};
    constexpr std::size_t n = 5;
    std::vector<double> samples(n);
    std::size_t moved = 0;
    std::size_t overflowed = 0;
    for (std::size_t code = 0; code < 6 * 6 * 6 * 6 * 6; ++code) {
        for (std::size_t i = 0, rest = code; i < n; ++i, rest /= 6) samples[i] = drawn[rest % 6];
        const Trial trial = trial_of(samples, 1000.0);
        for (std::size_t start = 0; start + 2 <= n; ++start) {
            for (std::size_t length = 2; start + length <= n; ++length) {
                const auto missing = samples_carrying_no_number(samples, start, start + length);
                for (const CentralTendency centre : {CentralTendency::mean, CentralTendency::median}) {
                    const auto epoch = std::get<WeighingEpoch>(WeighingEpoch::sample_window(
                        trial, start, length, centre, DispersionEstimator::sample, 0.002));
                    const auto& by = epoch.level.moved_by();
                    ASSERT_EQ(by.has_value(), missing.has_value()) << code << " " << start << " " << length;
                    ASSERT_EQ(epoch.level.number().has_value(), !missing.has_value());
                    if (by) {
                        ++moved;
                        EXPECT_EQ(by->first_sample_carrying_no_number, missing->first_sample_carrying_no_number);
                        EXPECT_EQ(by->samples_carrying_no_number, missing->samples_carrying_no_number);
                    } else if (!std::isfinite(epoch.spread)) {
                        ++overflowed;
                    }
                }
            }
        }
        for (std::size_t window = 2; window <= 4; ++window) {
            for (const auto accumulation :
                 {VarianceAccumulation::two_pass, VarianceAccumulation::cumulative_sum_of_squares}) {
                const auto found = WeighingEpoch::lowest_variance(trial, window, n, std::nullopt, accumulation,
                                                                  DispersionEstimator::sample,
                                                                  CentralTendency::mean);
                const auto* chosen = std::get_if<LowestVarianceEpoch>(&found);
                if (chosen == nullptr) continue;
                EXPECT_TRUE(chosen->epoch.level.number().has_value()) << code;
                EXPECT_FALSE(samples_carrying_no_number(samples, chosen->epoch.start, chosen->epoch.end))
                    << code;
            }
        }
    }
    // Both kinds of window were met: one moved, one whose spread overflowed.
    EXPECT_GT(moved, 0u);
    EXPECT_GT(overflowed, 0u);
}

TEST(WeighingEpoch, LowestVarianceThatDoesNotFit) {
    const Trial trial = trial_of(std::vector<double>(10, 700.0), 3.0);
    const struct {
        std::size_t window;
        std::size_t search;
        std::optional<double> floor;
        double requested;
        double available;
    } cases[] = {
        {1, 100, std::nullopt, 1.0 / 3.0, 10.0 / 3.0},
        {6, 5, std::nullopt, 2.0, 5.0 / 3.0},  // the window is longer than the search
        {2, 10, 700.0, 2.0 / 3.0, 10.0 / 3.0},  // every window at the floor
    };
    for (const auto& c : cases) {
        const auto result = WeighingEpoch::lowest_variance(
            trial, c.window, c.search, c.floor, VarianceAccumulation::two_pass,
            DispersionEstimator::sample, CentralTendency::mean);
        ASSERT_TRUE(std::holds_alternative<TrialError>(result));
        const auto& error = std::get<TrialEpochDoesNotFit>(std::get<TrialError>(result));
        EXPECT_EQ(error.requested_seconds, c.requested);
        EXPECT_EQ(error.start_seconds, 0.0);
        EXPECT_EQ(error.available_seconds, c.available);
    }
}

// A window the search left out for a sample without a number could have been
// the quietest when its other samples vary less than the chosen window does,
// and tied with it when they vary as little, earlier or later; one holding a
// sample at or below the floor is out whatever its missing samples were.
TEST(WindowLeftOutCouldBeQuieter, OnlyWhereItsOtherSamplesAllowIt) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> samples;
        std::optional<double> floor;
        std::optional<std::size_t> expected;
    } cases[] = {
        {{5, 5, 9, 5, 5}, std::nullopt, std::nullopt},               // every sample a number
        {{10, 10, nan, 10, 20, 30}, std::nullopt, 1},                // as quiet, later: a tie
        {{10, 10, 20, nan, 40, 60}, std::nullopt, 2},                // one known sample: a tie
        {{20, 30, nan, 10, 10}, std::nullopt, 1},                    // as quiet, earlier
        {{20, 30, -inf, 40, 50}, std::nullopt, 1},                   // quieter than 20, 30
        {{20, 30, nan, 31, 40}, std::nullopt, 1},
        {{20, 1, nan, 1, 10, 12}, 5.0, std::nullopt},                // each holds the floor
        {{nan, nan, 10, 12}, std::nullopt, 0},                       // nothing known of it
    };
    for (const auto& c : cases) {
        const auto chosen =
            lowest_variance_window(c.samples, 2, c.floor, VarianceAccumulation::two_pass);
        ASSERT_TRUE(chosen) << c.samples.size();
        EXPECT_EQ(window_left_out_could_be_quieter(c.samples, 2, c.floor, *chosen), c.expected)
            << c.samples.size() << " " << c.samples[0];
    }
}

// Two constant stretches a few hundredths of a newton apart: every window in
// either has a variance of exactly zero, and so would one holding the missing
// sample had it carried its stretch's value, however far its level lies from
// the chosen window's and under either arithmetic.
TEST(WindowLeftOutCouldBeQuieter, SeesAWindowInAnotherConstantStretchTie) {
    for (const auto accumulation :
         {VarianceAccumulation::two_pass, VarianceAccumulation::cumulative_sum_of_squares}) {
        for (const auto& [first, second] : {std::pair{812.345, 800.0}, std::pair{800.0, 812.345}}) {
            for (const std::size_t at : {500, 1750}) {
                std::vector<double> samples(1000, first);
                samples.resize(2500, second);
                samples[at] = nan;
                const auto chosen = lowest_variance_window(samples, 1000, std::nullopt, accumulation);
                ASSERT_TRUE(chosen);
                const double slack =
                    accumulation == VarianceAccumulation::two_pass
                        ? 0.0
                        : running_sums_slack(samples, 1000, *chosen);
                EXPECT_TRUE(window_left_out_could_be_quieter(samples, 1000, std::nullopt, *chosen,
                                                             slack))
                    << option_word(accumulation) << " " << first << " then " << second << ", "
                    << at;
            }
        }
    }
}

// Running sums past a sample without a number round each later window as that
// sample's value has it: a window within that rounding of the choice, where
// one of the two lies after the sample, could have taken its place or tied.
TEST(RunningSumsCouldReorder, OnlyWithinTheirRoundingAfterAMissingSample) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> samples;
        std::optional<double> floor;
        std::optional<std::size_t> expected;
    } cases[] = {
        {{5, 6, 5, 6, 5}, std::nullopt, std::nullopt},             // every sample a number
        {{nan, 5, 6, 5, 6}, std::nullopt, 2},                     // exact ties after it
        {{5, 6, 5, nan, 9, 9.5}, std::nullopt, std::nullopt},     // far apart
        {{5, 6, 5, 6, inf, 9, 12}, std::nullopt, std::nullopt},   // ties before it only
        {{-inf, 6, 7, 3, 1, 2}, 2.5, std::nullopt},               // the tie holds the floor
    };
    for (const auto& c : cases) {
        const auto chosen = lowest_variance_window(
            c.samples, 2, c.floor, VarianceAccumulation::cumulative_sum_of_squares);
        ASSERT_TRUE(chosen) << c.samples.size();
        EXPECT_EQ(running_sums_could_reorder(c.samples, 2, c.floor, *chosen), c.expected)
            << c.samples.size() << " " << c.samples[0];
    }
}

}  // namespace
}  // namespace tavrolin::core
