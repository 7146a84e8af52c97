/*
 * Tests the trial checks and helpers of core/signal. check_trial reports an empty trace before it
 * looks at the rate, and rejects zero, negative, NaN and infinite rates. message renders each
 * trial error from its template. partition_sentinels splits values into kept values and dropped
 * indices by sentinel kind. integrate_offset_newton_seconds sums trapezoids above an offset,
 * clipping the end and flagging spans shorter than two samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/signal.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(TrialCheck, EmptinessFirstThenRate) {
    const std::vector<double> none;
    const std::vector<double> one{700.0};
    // A rate of 0 would also fail here, so getting the empty-trace text shows emptiness is checked
    // first.
    EXPECT_EQ(message(*check_trial(none, 0.0)), "trace is empty");
    const struct {
        double rate;
        const char* text;
    } bad[] = {{0.0, "sample rate must be positive, got 0"},
               {-0.0, "sample rate must be positive, got -0"},
               {-2.0, "sample rate must be positive, got -2"},
               {nan, "sample rate must be positive, got NaN"},
               {-inf, "sample rate must be positive, got -inf"},
               {inf, "sample rate must be positive, got inf"}};
    // Each text renders the rate as given: -0 keeps its sign, and NaN and the infinities appear by
    // name.
    for (const auto& c : bad) {
        auto error = check_trial(one, c.rate);
        ASSERT_TRUE(error.has_value()) << c.text;
        EXPECT_EQ(message(*error), c.text);
    }
    // denorm_min is the smallest positive double, so even it counts as a positive rate.
    EXPECT_FALSE(check_trial(one, std::numeric_limits<double>::denorm_min()).has_value());
}

TEST(TrialErrorMessage, DetectorTemplates) {
    EXPECT_EQ(message(TrialNoCrossing{"onset.threshold.noise_relative", "k", 5.0, 3.0}),
              "onset.threshold.noise_relative(k = 5) found no crossing within the search "
              "bound of 3 s");
    EXPECT_EQ(message(TrialCollapsedBand{"onset.threshold.noise_relative", "k", 5.0, 0.0, 700.5}),
              "onset.threshold.noise_relative(k = 5) has no band to search: dispersion is 0 N "
              "and the threshold falls at 700.5 N");
    EXPECT_EQ(message(TrialEpochDoesNotFit{1.0, 0.25, 0.8}),
              "weighing epoch of 1 s starting at 0.25 s does not fit in a trace of 0.8 s");
}

TEST(PartitionSentinels, ByConvention) {
    const std::vector<double> values{0.0, -0.0, 1.5, nan, -1.0};
    const struct {
        Sentinel sentinel;
        std::vector<double> kept;
        std::vector<std::size_t> dropped;
    } cases[] = {
        {{Sentinel::Kind::zero, 0.0}, {1.5, -1.0}, {0, 1, 3}},
        {{Sentinel::Kind::negative_one, 0.0}, {0.0, -0.0, 1.5}, {3, 4}},
        {{Sentinel::Kind::value, nan}, {0.0, -0.0, 1.5, -1.0}, {3}},
        {{Sentinel::Kind::value, 1.5}, {0.0, -0.0, -1.0}, {2, 3}},
    };
    // The NaN at index 3 is dropped under every kind, while a zero sentinel also drops both signed
    // zeros at 0 and 1.
    for (const auto& c : cases) {
        const Partition p = partition_sentinels(values, c.sentinel);
        EXPECT_EQ(p.kept, c.kept);
        EXPECT_EQ(p.dropped_indices, c.dropped);
    }
    // An empty input with a default sentinel gives two empty lists.
    const Partition empty = partition_sentinels({}, Sentinel{});
    EXPECT_TRUE(empty.kept.empty() && empty.dropped_indices.empty());
}

TEST(OffsetIntegral, TrapezoidAboveOffset) {
    // At 1000 Hz each sample spans 0.001 s.
    const Trial trial{{700.0, 900.0, 1100.0, 700.0}, 1000.0};
    // Two samples: ((700 + 900) / 2 - 700) * (1 / 1000) = 0.1 N.s.
    const auto two = integrate_offset_newton_seconds(trial, 0, 2, 700.0);
    EXPECT_FALSE(two.too_short);
    EXPECT_DOUBLE_EQ(two.value, 0.1);
    // An end past the trace is clipped: (100 + 300 + 200) / 1000 = 0.6 N.s.
    const auto clipped = integrate_offset_newton_seconds(trial, 0, 99, 700.0);
    EXPECT_DOUBLE_EQ(clipped.value, 0.6);
    // A one-sample span, an empty one, a reversed one and one starting past the trace all count as
    // too short and give 0.
    for (auto [start, end] : {std::pair<std::size_t, std::size_t>{1, 2}, {3, 3}, {3, 1}, {5, 9}}) {
        const auto short_span = integrate_offset_newton_seconds(trial, start, end, 0.0);
        EXPECT_TRUE(short_span.too_short);
        EXPECT_EQ(short_span.value, 0.0);
    }
}

}  // namespace
}  // namespace tavrolin::core
