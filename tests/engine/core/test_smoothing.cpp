#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/smoothing.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> smoothed(std::span<const double> samples, std::size_t window, std::size_t degree) {
    auto result = savitzky_golay_interpolated_edges(samples, window, degree);
    EXPECT_TRUE(std::holds_alternative<std::vector<double>>(result)) << window << " " << degree;
    if (auto* values = std::get_if<std::vector<double>>(&result)) return *values;
    return {};
}

void expect_near(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

TEST(SavitzkyGolayCoefficients, ClassicWeights) {
    const auto quadratic = std::get<std::vector<double>>(savitzky_golay_coefficients(5, 2));
    expect_near(quadratic, {-3.0 / 35, 12.0 / 35, 17.0 / 35, 12.0 / 35, -3.0 / 35}, 1e-15);
    double total = 0;
    for (double h : quadratic) total += h;
    EXPECT_NEAR(total, 1.0, 1e-15);
    // Degree 2 and 3 share their weights at the centre (7-point: -2, 3, 6, 7, 6, 3, -2 over 21).
    const auto cubic = std::get<std::vector<double>>(savitzky_golay_coefficients(7, 3));
    expect_near(cubic, {-2.0 / 21, 3.0 / 21, 6.0 / 21, 7.0 / 21, 6.0 / 21, 3.0 / 21, -2.0 / 21}, 1e-14);
    expect_near(std::get<std::vector<double>>(savitzky_golay_coefficients(3, 0)), {1.0 / 3, 1.0 / 3, 1.0 / 3},
                1e-16);
    expect_near(std::get<std::vector<double>>(savitzky_golay_coefficients(4, 0)), {0.25, 0.25, 0.25, 0.25},
                1e-16);
}

TEST(SavitzkyGolay, Errors) {
    const std::vector<double> five{1, 2, 3, 4, 5};
    const auto high = savitzky_golay_coefficients(3, 3);
    const auto& degree = std::get<SmoothingDegreeNotBelowWindow>(std::get<SmoothingError>(high));
    EXPECT_EQ(degree.window, 3u);
    EXPECT_EQ(degree.degree, 3u);
    const auto longer = savitzky_golay_interpolated_edges(five, 7, 2);
    const auto& window = std::get<SmoothingWindowLongerThanTrace>(std::get<SmoothingError>(longer));
    EXPECT_EQ(window.window, 7u);
    EXPECT_EQ(window.samples, 5u);
    // A window of no samples has no degree below it.
    EXPECT_TRUE(std::holds_alternative<SmoothingDegreeNotBelowWindow>(
        std::get<SmoothingError>(savitzky_golay_interpolated_edges(five, 0, 0))));
    EXPECT_TRUE(std::holds_alternative<SmoothingDegreeNotBelowWindow>(
        std::get<SmoothingError>(savitzky_golay_interpolated_edges(five, 5, 5))));
}

TEST(SavitzkyGolay, MovingAverageWithEndMeans) {
    const std::vector<double> ramp{1, 2, 3, 4, 5};
    expect_near(smoothed(ramp, 3, 0), {2, 2, 3, 4, 4}, 1e-14);
    // n = m: only the edge fits and, for odd m, the one interior sample.
    expect_near(smoothed(ramp, 5, 0), {3, 3, 3, 3, 3}, 1e-14);
    // Even windows: the weights' centre falls half a sample after t, so the
    // interior of a ramp reads t + 0.5; each end is the mean of its window.
    const std::vector<double> eight{0, 1, 2, 3, 4, 5, 6, 7};
    expect_near(smoothed(eight, 4, 0), {1.5, 1.5, 2.5, 3.5, 4.5, 5.5, 5.5, 5.5}, 1e-14);
    // A window of one leaves the input as it is.
    const std::vector<double> odd{3.5, -1.25, 7, 0.1};
    EXPECT_EQ(smoothed(odd, 1, 0), odd);
}

TEST(SavitzkyGolay, PolynomialsOfTheDegreePassUnchanged) {
    const std::vector<double> squares{1, 4, 9, 16, 25, 36, 49};
    expect_near(smoothed(squares, 5, 2), squares, 1e-12);
    const std::vector<double> constant(9, 812.25);
    for (std::size_t degree = 0; degree < 7; ++degree) {
        expect_near(smoothed(constant, 7, degree), constant, 1e-9);
    }
}

TEST(SavitzkyGolay, NoNumberSpreadsThroughItsWindows) {
    std::vector<double> samples(11, 5.0);
    samples[5] = nan;
    const auto out = smoothed(samples, 3, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(std::isnan(out[i]), i >= 4 && i <= 6) << i;
    }
    // At the edge the fit of the whole end window carries it.
    samples[5] = 5.0;
    samples[0] = nan;
    const auto edge = smoothed(samples, 5, 1);
    EXPECT_TRUE(std::isnan(edge[0]) && std::isnan(edge[1]) && std::isnan(edge[2]));
    EXPECT_FALSE(std::isnan(edge[3]));
}

// The first sample an output is made from, as the smoothing itself shows it:
// a sample without a number there leaves the output without one, and one
// just before it does not, for odd and even windows, at both edges and inside.
TEST(SavitzkyGolay, FirstSampleReadIsTheEarliestAnOutputDependsOn) {
    for (std::size_t n : {8u, 9u}) {
        for (std::size_t window = 1; window <= 5; ++window) {
            for (std::size_t t = 0; t < n; ++t) {
                SCOPED_TRACE(::testing::Message() << n << " samples, window " << window << ", output " << t);
                const std::size_t first = interpolated_edges_first_read(n, window, t);
                ASSERT_LE(first, t);
                std::vector<double> samples(n, 1.0);
                samples[first] = nan;
                EXPECT_TRUE(std::isnan(smoothed(samples, window, 0)[t]));
                if (first == 0) continue;
                samples[first] = 1.0;
                samples[first - 1] = nan;
                EXPECT_FALSE(std::isnan(smoothed(samples, window, 0)[t]));
            }
        }
    }
}

TEST(ThinQr, Factorises) {
    const auto single = thin_qr({{3, 4}});
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->q[0], (std::vector<double>{0.6, 0.8}));
    EXPECT_EQ(single->r[0][0], 5.0);
    const auto two = thin_qr({{1, 1, 1}, {0, 1, 2}});
    ASSERT_TRUE(two.has_value());
    EXPECT_NEAR(two->r[0][1], std::sqrt(3.0), 1e-15);  // (1, 1, 1) . (0, 1, 2) / sqrt 3
    EXPECT_NEAR(two->r[1][1], std::sqrt(2.0), 1e-15);
    EXPECT_EQ(two->r[1][0], 0.0);
    const auto empty = thin_qr({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->q.empty() && empty->r.empty());
}

TEST(ThinQr, LostRank) {
    const Columns cases[] = {
        {{0, 0, 0}},
        {{1, 0}, {2, 0}},  // exactly zero once its projection is removed
        {{1, nan}},
        {{1, 0}, {0, 1}, {1, 1}},
    };
    for (const auto& columns : cases) EXPECT_FALSE(thin_qr(columns).has_value());
}

TEST(FitPolynomial, HighestPowerFirst) {
    const std::vector<double> x{-1, 0, 1};
    const std::vector<double> line{-1, 1, 3};  // 2x + 1
    const auto fit = fit_polynomial(x, line, 1);
    ASSERT_TRUE(fit.has_value());
    expect_near(*fit, {2, 1}, 1e-15);
    const std::vector<double> zeros{0, 0, 0};  // the x column is all zeros
    EXPECT_FALSE(fit_polynomial(zeros, line, 1).has_value());
    const std::vector<double> zero_and_two{0, 2};
    EXPECT_EQ(vandermonde_columns(zero_and_two, 2), (Columns{{1, 1}, {0, 2}, {0, 4}}));
}

}  // namespace
}  // namespace tavrolin::core
