#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <variant>
#include <vector>

#include "core/takeoff/landing_shape.hpp"

namespace tavrolin::core::landing_shape {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Registry defaults; at 1000 Hz the bridged gap is 20 samples, the minimum run
// 8 samples, the rise window 600 samples and the slope span 10 samples.
const LandingShapeParameters defaults{};

std::vector<double> concat(std::initializer_list<std::vector<double>> parts) {
    std::vector<double> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<double> repeat(std::size_t n, double value) { return std::vector<double>(n, value); }

// The runs and the takeoff of a threshold with a number, which no call refuses.
std::vector<Run> runs_below(std::span<const double> samples, const LandingShapeParameters& parameters,
                            double threshold, double weight, double rate) {
    return std::get<std::vector<Run>>(low_force_runs(samples, parameters, threshold, weight, rate));
}
LandingShapeTakeoff shaped_takeoff(std::span<const double> samples,
                                   const LandingShapeParameters& parameters, double weight,
                                   double threshold, double rate) {
    return std::get<LandingShapeTakeoff>(
        takeoff_by_landing_shape(samples, parameters, weight, threshold, rate));
}

// A threshold without a number would be crossed by no sample, and the runs it
// found (none, or the whole recording under +inf) would be told as the
// recording's: both entries refuse it, whatever the rate, the weight or the
// samples, as a number stated for a rule is refused.
TEST(LandingShapeRuns, AThresholdWithoutANumberIsRefused) {
    const auto samples = concat({repeat(100, 1000.0), repeat(50, 0.0), {20.0}, repeat(700, 3000.0)});
    const struct {
        double threshold;
        double weight;
        double rate;
        const char* message;
    } cases[] = {
        {nan, 1000.0, 1000.0, "threshold_newtons must be a finite number, got NaN"},
        {inf, 1000.0, 1000.0, "threshold_newtons must be a finite number, got inf"},
        {-inf, 1000.0, 1000.0, "threshold_newtons must be a finite number, got -inf"},
        {nan, nan, 0.0, "threshold_newtons must be a finite number, got NaN"},
        {inf, -5.0, -1.0, "threshold_newtons must be a finite number, got inf"},
    };
    for (const auto& c : cases) {
        for (const std::span<const double> trace : {std::span<const double>(samples),
                                                    std::span<const double>()}) {
            const auto runs = low_force_runs(trace, defaults, c.threshold, c.weight, c.rate);
            const auto takeoff = takeoff_by_landing_shape(trace, defaults, c.weight, c.threshold, c.rate);
            for (const Refusal* refusal : {std::get_if<Refusal>(&runs), std::get_if<Refusal>(&takeoff)}) {
                ASSERT_NE(refusal, nullptr) << c.message;
                EXPECT_EQ(refusal->code, RefusalCode::parameter_not_finite);
                EXPECT_EQ(refusal->method_id, "");
                EXPECT_EQ(refusal->parameter, "threshold_newtons");
                EXPECT_EQ(refusal->message, c.message);
            }
        }
    }
    // The largest and smallest thresholds with a number are searched with.
    for (const double threshold : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
        EXPECT_TRUE(std::holds_alternative<std::vector<landing_shape::Run>>(
            low_force_runs(samples, defaults, threshold, 1000.0, 1000.0)));
    }
}

TEST(LandingShapeRuns, GapsAreBridgedUpToTheLimitAndTheCeiling) {
    // W = 800 N: the gap ceiling is 0.1 * 800 = 80 N.
    const struct {
        std::vector<double> gap;
        std::size_t runs;
    } cases[] = {
        {repeat(20, 50.0), 1},
        {repeat(21, 50.0), 2},
        {repeat(20, 80.0), 1},                  // at the ceiling is not above it
        {concat({repeat(4, 50.0), {81.0}}), 2},  // however short the gap
        {concat({repeat(9, 50.0), {nan}, repeat(9, 50.0)}), 1},  // NaN is ignored by the peak
        {concat({repeat(9, 50.0), {inf}, repeat(9, 50.0)}), 1},  // and so is infinity
    };
    for (const auto& c : cases) {
        const auto samples = concat({repeat(10, 800.0), repeat(30, 0.0), c.gap, repeat(30, 0.0),
                                     repeat(10, 800.0)});
        const auto runs = runs_below(samples, defaults, 20.0, 800.0, 1000.0);
        ASSERT_EQ(runs.size(), c.runs) << c.gap.size();
        EXPECT_EQ(runs.front().start, 10u);
        EXPECT_EQ(runs.back().end, samples.size() - 10);
    }
}

TEST(LandingShapeRuns, ShortRunsAreDropped) {
    const auto samples = concat({repeat(10, 800.0), repeat(7, 0.0), repeat(100, 800.0), repeat(8, 0.0)});
    const auto runs = runs_below(samples, defaults, 20.0, 800.0, 1000.0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].start, 117u);
    EXPECT_EQ(runs[0].end, 125u);  // reaching the end: the trace length
    // A weight below zero leaves a ceiling of 0: a one-sample gap of 25 N keeps
    // the runs apart, where W = 300 N (ceiling 30 N) bridges it.
    const auto gapped = concat({repeat(10, 0.0), {25.0}, repeat(10, 0.0)});
    EXPECT_EQ(runs_below(gapped, defaults, 20.0, -5.0, 1000.0).size(), 2u);
    EXPECT_EQ(runs_below(gapped, defaults, 20.0, 300.0, 1000.0).size(), 1u);
    EXPECT_TRUE(runs_below({}, defaults, 20.0, 800.0, 1000.0).empty());
    // Minus infinity carries no number: it is no low sample, so it opens no
    // run and splits the one it falls in.
    const auto standing_with_minus_inf = concat({repeat(10, 800.0), repeat(9, -inf), repeat(10, 800.0)});
    EXPECT_TRUE(runs_below(standing_with_minus_inf, defaults, 20.0, 800.0, 1000.0).empty());
    const auto split = concat({repeat(10, 800.0), repeat(9, 0.0), {-inf}, repeat(9, 0.0),
                               repeat(10, 800.0)});
    const auto halves = runs_below(split, defaults, 20.0, 800.0, 1000.0);
    ASSERT_EQ(halves.size(), 1u);  // bridged: the gap of one sample holds nothing above 80 N
    EXPECT_EQ(halves[0].start, 10u);
    EXPECT_EQ(halves[0].end, 29u);
}

// W = 1000 N at 1000 Hz. The run ends at sample 150 (20 N), and the force
// steps to 3000 N on the next sample. The smoothed force (w = 10) stops
// rising ten steps in, so the peak is p = 10; the rise is 3000 - 20 = 2980 N;
// fullness (0 + 10 * 1) / 11; the steepest slope (3000 - 20) / 0.01 s =
// 298000 N/s = 298 body weights per second (checked against a plain Python
// transcription of the steps).
const std::vector<double> step_landing =
    concat({repeat(100, 1000.0), repeat(50, 0.0), {20.0}, repeat(700, 3000.0)});

TEST(RiseAfter, ReadsTheStepOfALanding) {
    const auto shape = rise_after(step_landing, 150, defaults, 1000.0, 1000.0);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->rise_fullness, 10.0 / 11.0);
    EXPECT_DOUBLE_EQ(shape->peak_rise_rate_bodyweights_per_second, 298.0);
    EXPECT_EQ(shape->peak_bodyweights, 3.0);
    EXPECT_EQ(shape->rise_seconds, 0.01);
    EXPECT_EQ(shape->peak_sample, 160u);
    EXPECT_TRUE(looks_like_a_landing(*shape, defaults));
}

TEST(RiseAfter, NoRiseToRead) {
    const auto small_rise = concat({repeat(100, 1000.0), repeat(50, 0.0), {20.0}, repeat(700, 209.0)});
    const auto flat = concat({repeat(100, 1000.0), repeat(50, 0.0), repeat(700, 500.0)});
    const struct {
        const std::vector<double>* samples;
        std::size_t end;
        double weight;
        const char* why;
    } cases[] = {
        {&step_landing, 150, 0.0, "weight zero"},
        {&step_landing, 150, -1000.0, "weight negative"},
        {&step_landing, 150, nan, "weight carries no number"},
        {&step_landing, step_landing.size() - 2, 1000.0, "two samples before the end"},
        {&step_landing, step_landing.size(), 1000.0, "at the end"},
        {&step_landing, step_landing.size() - 3, 1000.0, "three samples is no window of four"},
        {&small_rise, 150, 1000.0, "a rise of 189 N is below 0.2 W"},
        {&flat, 150, 1000.0, "a flat force rises by nothing"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(rise_after(*c.samples, c.end, defaults, c.weight, 1000.0).has_value()) << c.why;
    }
}

TEST(ClassifyRuns, VerdictPerRun) {
    // A slow push of 20 N to 2000 N over 0.3 s rises 66 N per 10 ms at most:
    // 6.6 body weights per second, far below the floor of 20.
    std::vector<double> push = concat({repeat(100, 1000.0), repeat(50, 0.0)});
    for (int k = 0; k < 300; ++k) push.push_back(20.0 + (2000.0 - 20.0) * k / 300.0);
    push.insert(push.end(), 400, 2000.0);
    const struct {
        std::vector<double> samples;
        bool has_shape;
        bool is_flight;
        bool ends;
    } cases[] = {
        {step_landing, true, true, false},
        {push, true, false, false},
        {concat({repeat(100, 1000.0), repeat(50, 0.0)}), false, false, true},
    };
    for (const auto& c : cases) {
        const auto runs = runs_below(c.samples, defaults, 20.0, 1000.0, 1000.0);
        ASSERT_EQ(runs.size(), 1u);
        const auto classified = classify_runs(c.samples, runs, defaults, 1000.0, 1000.0);
        ASSERT_EQ(classified.size(), 1u);
        EXPECT_EQ(classified[0].start_sample, 100u);
        EXPECT_EQ(classified[0].end_sample, 150u);
        EXPECT_EQ(classified[0].duration_seconds, 0.05);
        EXPECT_EQ(classified[0].shape.has_value(), c.has_shape);
        EXPECT_EQ(classified[0].is_flight, c.is_flight);
        EXPECT_EQ(classified[0].ends_the_recording, c.ends);
    }
}

TEST(TakeoffByLandingShape, FirstOfTheRunsALandingEnds) {
    const auto twice = concat({repeat(100, 1000.0), repeat(50, 0.0), {20.0}, repeat(100, 3000.0),
                               repeat(100, 1000.0), repeat(50, 0.0), {20.0}, repeat(700, 3000.0)});
    const auto two = shaped_takeoff(twice, defaults, 1000.0, 20.0, 1000.0);
    EXPECT_EQ(two.takeoff, 100u);
    EXPECT_EQ(two.landing_count, 2u);

    const auto in_the_air = concat({repeat(100, 1000.0), repeat(50, 0.0)});
    const auto none = shaped_takeoff(in_the_air, defaults, 1000.0, 20.0, 1000.0);
    EXPECT_FALSE(none.takeoff.has_value());
    EXPECT_EQ(none.landing_count, 0u);
    EXPECT_FALSE(shaped_takeoff({}, defaults, 1000.0, 20.0, 1000.0).takeoff.has_value());
}

}  // namespace
}  // namespace tavrolin::core::landing_shape
