/*
 * Checks the peak, moving-average, level-crossing, power and rate helpers on short traces whose
 * answers are worked out by hand. Spans are given as a start and an end index. The peak and
 * crossing helpers clip an end past the trace, while a power phase past it is refused as
 * PowerPhaseOutsideSeries. NaN and infinity both count as samples carrying no number, and they
 * turn a result into SpanCarriesNoNumber, which records the span read, the first such sample and
 * how many there were. Each case unwraps the variant alternative it expects with std::get, so any
 * other alternative throws and fails the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/assert.hpp"
#include "core/peak.hpp"
#include "core/power.hpp"
#include "core/rate.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(MaximumOver, LargestOfTheSpan) {
    const std::vector<double> samples{3, 9, 4, nan, 7};
    // The end is exclusive: span 0 to 3 reads 3, 9 and 4.
    EXPECT_EQ(std::get<double>(maximum_over(samples, 0, 3)), 9.0);
    EXPECT_EQ(std::get<double>(maximum_over(samples, 4, 99)), 7.0);  // NaN outside the span is ignored
    const struct {
        std::size_t start;
        std::size_t end;
        std::size_t clipped;
    } empty[] = {{2, 2, 2}, {10, 20, 5}, {3, 1, 1}};
    // Each error keeps the start as given and the end clipped to the trace length 5. So {10, 20}
    // becomes 10 to 5 and a reversed {3, 1} stays at 1, and both select nothing.
    for (const auto& c : empty) {
        const auto none = std::get<SpanSelectsNoSamples>(std::get<SpanError>(maximum_over(samples, c.start, c.end)));
        EXPECT_EQ(none.start, c.start);
        EXPECT_EQ(none.end, c.clipped);
    }
}

TEST(MaximumOver, SamplesCarryingNoNumber) {
    const std::vector<double> samples{3, nan, 4, inf, 7, nan};
    // Span 1 to 5 reads samples 1 to 4. The NaN at 1 and the infinity at 3 make two, while the NaN
    // at 5 lies past the exclusive end and is not counted.
    const auto bad = std::get<SpanCarriesNoNumber>(std::get<SpanError>(maximum_over(samples, 1, 5)));
    EXPECT_EQ(bad.span_start_sample, 1u);
    EXPECT_EQ(bad.span_last_sample, 4u);
    EXPECT_EQ(bad.first_sample_carrying_no_number, 1u);
    EXPECT_EQ(bad.samples_carrying_no_number, 2u);
    EXPECT_EQ(bad.samples_read, 4u);
}

// A span that ends past the trace is a fault of the rule that worked it out,
// stopped before a sample is read; an empty one reads nothing, wherever it lies.
TEST(SamplesCarryingNoNumber, ASpanPastTheTraceIsAnInternalFault) {
    const std::vector<double> samples{3, nan, 4, inf, 7};
    const struct {
        std::size_t start;
        std::size_t stop;
        std::size_t found;  // samples without a number, or SIZE_MAX for the fault
    } cases[] = {{0, 5, 2}, {4, 5, 0}, {5, 5, 0}, {9, 9, 0}, {9, 2, 0}, {0, 6, SIZE_MAX},
                 {4, 6, SIZE_MAX}, {5, 6, SIZE_MAX}, {0, SIZE_MAX, SIZE_MAX}};
    // An empty span is not checked against the trace, so {9, 9} and {9, 2} raise no fault even
    // though 9 lies past the five samples. Any non-empty span whose stop exceeds 5 throws.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.stop));
        if (c.found == SIZE_MAX) {
            EXPECT_THROW(samples_carrying_no_number(samples, c.start, c.stop), InternalAssertion);
            continue;
        }
        // The result is empty when every sample read carries a number, so an absent result counts
        // as 0.
        const auto bad = samples_carrying_no_number(samples, c.start, c.stop);
        EXPECT_EQ(bad ? bad->samples_carrying_no_number : 0u, c.found);
    }
}

TEST(MaximumOfMovingAverage, SmoothedPeak) {
    // Window 3: ends are the means of their windows (3 and 0), the interior
    // averages 0, 0, 9 into 3 at samples 1 to 3.
    const std::vector<double> samples{0, 0, 9, 0, 0, 0, 0};
    EXPECT_NEAR(std::get<double>(maximum_of_moving_average_over(samples, 0, 7, 3)), 3.0, 1e-15);
    // Through a window of 3, the 9 at sample 2 reaches only samples 1 to 3, so every smoothed
    // value over 4 to 7 is 0.
    EXPECT_NEAR(std::get<double>(maximum_of_moving_average_over(samples, 4, 7, 3)), 0.0, 1e-15);
    // Widths 0 and 1 leave the trace unsmoothed and give the raw peak 9.
    for (std::size_t width : {0u, 1u}) {
        EXPECT_EQ(std::get<double>(maximum_of_moving_average_over(samples, 0, 7, width)), 9.0);
    }
    // A window of 8 over 7 samples is a SmoothingError nested inside SpanError, two levels down.
    const auto longer = maximum_of_moving_average_over(samples, 0, 7, 8);
    EXPECT_TRUE(std::holds_alternative<SmoothingWindowLongerThanTrace>(
        std::get<SmoothingError>(std::get<SpanError>(longer))));
    // A start at the trace length selects nothing, and that is reported at the SpanError level
    // itself.
    EXPECT_TRUE(std::holds_alternative<SpanSelectsNoSamples>(
        std::get<SpanError>(maximum_of_moving_average_over(samples, 7, 9, 3))));
}

TEST(MaximumOfMovingAverage, AnyNoNumberInTheTraceFails) {
    const std::vector<double> samples{nan, 0, 9, 0, 0, 0, inf};
    // Outside the span: the plain maximum ignores it, the average does not.
    EXPECT_EQ(std::get<double>(maximum_of_moving_average_over(samples, 2, 4, 1)), 9.0);
    // With a real window the whole trace is checked, not just the span. The error reports samples
    // 0 to 6, the NaN at 0 first and the infinity at 6 as the second, with all seven read.
    const auto bad = std::get<SpanCarriesNoNumber>(
        std::get<SpanError>(maximum_of_moving_average_over(samples, 2, 4, 3)));
    EXPECT_EQ(bad.span_start_sample, 0u);
    EXPECT_EQ(bad.span_last_sample, 6u);
    EXPECT_EQ(bad.first_sample_carrying_no_number, 0u);
    EXPECT_EQ(bad.samples_carrying_no_number, 2u);
    EXPECT_EQ(bad.samples_read, 7u);
}

TEST(FirstCrossingAtOrAbove, InterpolatedPosition) {
    const std::vector<double> samples{0, 10, 20};
    const struct {
        std::size_t start;
        std::size_t end;
        double level;
        std::optional<std::size_t> index;
        double position;
    } cases[] = {
        {0, 2, 15.0, 2, 1.5},
        {0, 2, 10.0, 1, 1.0},
        {0, 2, 0.0, 0, 0.0},
        {0, 2, 25.0, std::nullopt, 0.0},
        {0, 99, 15.0, 2, 1.5},         // the end is clipped to the last sample
        {0, 1, 15.0, std::nullopt, 0.0},  // the end is inclusive: sample 1 only
        {1, 2, 5.0, 1, 1.0},
        {3, 5, 0.0, std::nullopt, 0.0},
        {2, 1, 0.0, std::nullopt, 0.0},
    };
    // Position interpolates linearly from the sample below the level to the first at or above it:
    // for 15 it is 1 + (15 - 10) / (20 - 10) = 1.5, at index 2. A sample that meets the level
    // exactly, or a span that starts above it as in {1, 2, 5}, takes that sample's own index as
    // its position.
    for (const auto& c : cases) {
        const auto result = first_crossing_at_or_above(samples, c.start, c.end, c.level);
        const auto& crossing = std::get<std::optional<LevelCrossing>>(result);
        ASSERT_EQ(crossing.has_value(), c.index.has_value()) << c.level;
        if (crossing) {
            EXPECT_EQ(crossing->index, *c.index);
            EXPECT_EQ(crossing->position, c.position);
        }
    }
    // An empty trace gives no crossing rather than an error, as does a span that starts past the
    // trace or is reversed.
    EXPECT_FALSE(std::get<std::optional<LevelCrossing>>(first_crossing_at_or_above({}, 0, 5, 1.0)));
    const std::vector<double> broken{0, nan, 20};
    // The end 9 is clipped to 2 and all three samples are read. The NaN at 1 makes the whole call
    // an error, even though the 20 at sample 2 would cross 15.
    const auto bad = std::get<SpanCarriesNoNumber>(
        std::get<SpanError>(first_crossing_at_or_above(broken, 0, 9, 15.0)));
    EXPECT_EQ(bad.span_last_sample, 2u);
    EXPECT_EQ(bad.first_sample_carrying_no_number, 1u);
    EXPECT_EQ(bad.samples_read, 3u);
}

TEST(InstantaneousPower, TermAndSign) {
    const std::vector<double> force{900, 700};
    const std::vector<double> velocity{1, 2};
    const struct {
        ForceTerm term;
        PowerSignConvention sign;
        std::vector<double> expected;
    } cases[] = {
        {ForceTerm::total, PowerSignConvention::upward_positive, {900, 1400}},
        {ForceTerm::net, PowerSignConvention::upward_positive, {100, -200}},
        {ForceTerm::net, PowerSignConvention::downward_positive, {-100, 200}},
        {ForceTerm::total, PowerSignConvention::downward_positive, {-900, -1400}},
    };
    for (const auto& c : cases) {
        // The net term subtracts the 800 passed here before multiplying: (900 - 800) * 1 = 100 and
        // (700 - 800) * 2 = -200. The total term uses the force as given, downward_positive flips
        // every sign, and the result records both choices.
        const auto power = instantaneous_power_watts(force, velocity, 800.0, c.term, c.sign);
        EXPECT_EQ(power.values, c.expected);
        EXPECT_EQ(power.force_term, c.term);
        EXPECT_EQ(power.sign_convention, c.sign);
    }
}

TEST(MeanPower, TrapezoidWorkOverDuration) {
    const std::vector<double> power{0, 10, 20, 30};
    // (10 + 20) / 2 * 0.5 + (20 + 30) / 2 * 0.5 = 20 J over 1 s.
    const auto mean = std::get<MeanPower>(mean_power_watts(power, PowerPhase{"propulsion", 1, 3}, 0.5));
    EXPECT_EQ(mean.label, "propulsion");
    EXPECT_EQ(mean.start, 1u);
    EXPECT_EQ(mean.end, 3u);
    EXPECT_EQ(mean.mean_power_watts, 20.0);
    // The phase end is inclusive: samples 1 to 3 span two intervals of 0.5 s, so the duration is 1
    // s.
    EXPECT_EQ(mean.duration_seconds, 1.0);
    // Over two samples it is their average.
    EXPECT_EQ(std::get<MeanPower>(mean_power_watts(power, PowerPhase{"", 2, 3}, 0.001)).mean_power_watts, 25.0);
    // A duration that is not positive gives 0.
    EXPECT_EQ(std::get<MeanPower>(mean_power_watts(power, PowerPhase{"", 0, 3}, 0.0)).mean_power_watts, 0.0);

    // A phase end of 4 equals the series length, so as an inclusive index it is outside. A
    // reversed phase is refused the same way, while a one-sample phase is too few, with samples 1.
    const auto outside = std::get<PowerPhaseOutsideSeries>(
        std::get<PowerError>(mean_power_watts(power, PowerPhase{"", 1, 4}, 0.5)));
    EXPECT_EQ(outside.start, 1u);
    EXPECT_EQ(outside.end, 4u);
    EXPECT_EQ(outside.series_length, 4u);
    EXPECT_TRUE(std::holds_alternative<PowerPhaseOutsideSeries>(
        std::get<PowerError>(mean_power_watts(power, PowerPhase{"", 3, 2}, 0.5))));
    EXPECT_EQ(std::get<PowerTooFewSamples>(
                  std::get<PowerError>(mean_power_watts(power, PowerPhase{"", 2, 2}, 0.5)))
                  .samples,
              1u);
}

TEST(RateOfPowerDevelopment, PeakToPeak) {
    const std::vector<double> power{5, 1, 3, 3, 2};
    // Minimum at 1, the later of the equal maxima at 3: 2 W over 2 samples.
    const auto rate = std::get<PowerDevelopment>(rate_of_power_development_peak_to_peak(power, 0, 5, 0.5));
    // (3 - 1) W over 2 samples of 0.5 s gives 2 W/s. The 5 at sample 0 is not used because the
    // maximum is taken only after the minimum.
    EXPECT_EQ(rate.from_sample, 1u);
    EXPECT_EQ(rate.to_sample, 3u);
    EXPECT_EQ(rate.rate_watts_per_second, 2.0);
    const struct {
        std::vector<double> samples;
        std::size_t start;
        std::size_t end;
        std::size_t held;
    } too_few[] = {
        {{3, 2, 1}, 0, 3, 1},   // the minimum is the last sample
        {{3, 2, 1}, 1, 2, 1},
        {{3, 2, 1}, 2, 1, 0},   // the end before the start
        {{3, 2, 1}, 5, 9, 0},
        {{1, 1, 0, 4}, 0, 3, 1},
    };
    // held counts the samples from the minimum to the end of the clipped, exclusive span. In {3,
    // 2, 1} over 0 to 3 the minimum 1 is at sample 2, the last, so one sample remains and no rise
    // can follow it. Empty or reversed spans hold 0.
    for (const auto& c : too_few) {
        const auto result = rate_of_power_development_peak_to_peak(c.samples, c.start, c.end, 0.5);
        EXPECT_EQ(std::get<PowerTooFewSamples>(std::get<PowerError>(result)).samples, c.held);
    }
    // The end is clipped: the minimum 0 at 2 is followed by 4 at 3.
    const std::vector<double> clipped{1, 1, 0, 4};
    // (4 - 0) W over 1 sample of 1.0 s gives 4 W/s.
    EXPECT_EQ(std::get<PowerDevelopment>(rate_of_power_development_peak_to_peak(clipped, 0, 99, 1.0))
                  .rate_watts_per_second,
              4.0);
}

TEST(RateOfPowerDevelopment, AnchoredAtThePhaseStart) {
    const std::vector<double> power{1, 5, 5, 2};
    const auto rate = std::get<PowerDevelopment>(
        rate_of_power_development_phase_anchored(power, PowerPhase{"", 0, 3}, 0.5));
    EXPECT_EQ(rate.from_sample, 0u);
    EXPECT_EQ(rate.to_sample, 2u);  // the later of the equal peaks
    EXPECT_EQ(rate.rate_watts_per_second, 4.0);  // (5 - 1) / (0.5 * 2)
    const std::vector<double> falling{9, 5, 5, 2};
    // In the falling trace, anchor sample 0 already holds the peak 9, so the rise from it covers a
    // single sample.
    EXPECT_EQ(std::get<PowerTooFewSamples>(std::get<PowerError>(
                  rate_of_power_development_phase_anchored(falling, PowerPhase{"", 0, 3}, 0.5)))
                  .samples,
              1u);
    // The phase end is an inclusive index here too, and 4 equals the length of the four-sample
    // trace.
    EXPECT_TRUE(std::holds_alternative<PowerPhaseOutsideSeries>(std::get<PowerError>(
        rate_of_power_development_phase_anchored(falling, PowerPhase{"", 0, 4}, 0.5))));
}

}  // namespace
}  // namespace tavrolin::core
