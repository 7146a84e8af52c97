/*
 * Tests fit_exponential_rise, which fits offset plus amplitude times (1 - exp(-t / tau)) to the
 * samples from start to end at interval dt. It returns either the fit or an ExponentialRiseError
 * that holds a too-short span or a no-fit. Synthetic rises check that known parameters are
 * recovered, that a flat span fits, that the span is clipped, and which inputs are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/exponential_rise.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Sample j lies at time j * dt, so y starts at offset and approaches offset + amplitude; with tau
// 0.05 and dt 0.001, sample 50 is offset + amplitude * (1 - e^-1), about 100 + 316.06.
std::vector<double> rise(std::size_t n, double offset, double amplitude, double tau, double dt) {
    std::vector<double> y(n);
    for (std::size_t j = 0; j < n; ++j) {
        y[j] = offset + amplitude * (1.0 - std::exp(-static_cast<double>(j) * dt / tau));
    }
    return y;
}

TEST(ExponentialRise, RecoversASyntheticRise) {
    // y = 100 + 500 (1 - exp(-t / 0.05)) at 1000 Hz over 0.3 s.
    const auto y = rise(300, 100.0, 500.0, 0.05, 0.001);
    const auto fit = std::get<ExponentialRise>(fit_exponential_rise(y, 0, 300, 0.001));
    EXPECT_NEAR(fit.tau_seconds, 0.05, 1e-9);
    EXPECT_NEAR(fit.offset_newtons, 100.0, 1e-7);
    EXPECT_NEAR(fit.amplitude_newtons, 500.0, 1e-7);
    EXPECT_LT(fit.mean_absolute_percentage_error, 1e-8);

    // The same rise placed after other samples: time starts at the span's start.
    std::vector<double> later(50, 700.0);
    later.insert(later.end(), y.begin(), y.end());
    // The end of 1000 is past the 350 samples, and the fit still succeeds on the clipped span.
    const auto shifted = std::get<ExponentialRise>(fit_exponential_rise(later, 50, 1000, 0.001));
    EXPECT_NEAR(shifted.tau_seconds, 0.05, 1e-9);
}

TEST(ExponentialRise, ConstantSpan) {
    const std::vector<double> y(40, 812.5);
    const auto fit = std::get<ExponentialRise>(fit_exponential_rise(y, 0, 40, 0.001));
    EXPECT_NEAR(fit.offset_newtons, 812.5, 1e-9);
    // A flat span fits with zero amplitude; tau is left unchecked here.
    EXPECT_NEAR(fit.amplitude_newtons, 0.0, 1e-9);
    EXPECT_LT(fit.mean_absolute_percentage_error, 1e-9);
}

TEST(ExponentialRise, SpanTooShort) {
    const std::vector<double> y{1, 2, 3, 4};
    const struct {
        std::size_t start;
        std::size_t end;
        std::size_t clipped;
    } cases[] = {{0, 2, 2}, {2, 99, 4}, {3, 3, 3}, {5, 9, 4}};
    for (const auto& c : cases) {
        const auto error = std::get<ExponentialRiseSpanTooShort>(
            std::get<ExponentialRiseError>(fit_exponential_rise(y, c.start, c.end, 0.001)));
        EXPECT_EQ(error.start, c.start);
        EXPECT_EQ(error.end, c.clipped);
    }
    // Three samples are enough to try.
    EXPECT_TRUE(std::holds_alternative<ExponentialRise>(fit_exponential_rise(y, 1, 4, 0.001)));
}

// The error is refused as a no-fit when any sample is not finite, when dt is zero or negative, or
// when an all-zero trace leaves no sample to weigh the percentage error.
TEST(ExponentialRise, NoFit) {
    const auto y = rise(30, 100.0, 500.0, 0.005, 0.001);
    auto with_nan = y;
    with_nan.back() = nan;
    auto with_inf = y;
    with_inf[3] = std::numeric_limits<double>::infinity();
    const std::vector<double> zeros(30, 0.0);
    const struct {
        const std::vector<double>* samples;
        double dt;
        const char* why;
    } cases[] = {
        {&with_nan, 0.001, "the last sample is NaN"},
        {&with_inf, 0.001, "an infinite sample"},
        {&y, 0.0, "a zero interval"},
        {&y, -0.001, "a negative interval"},
        {&zeros, 0.001, "no sample to weigh the error"},
    };
    for (const auto& c : cases) {
        const auto result = fit_exponential_rise(*c.samples, 0, 30, c.dt);
        ASSERT_TRUE(std::holds_alternative<ExponentialRiseError>(result)) << c.why;
        EXPECT_TRUE(std::holds_alternative<ExponentialRiseNoFit>(std::get<ExponentialRiseError>(result))) << c.why;
    }
}

}  // namespace
}  // namespace tavrolin::core
