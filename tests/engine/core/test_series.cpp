/*
 * Tests for the series tools: running integrals under three rules, integration forward or backward
 * from a start, anchoring, operator ids, centre-of-mass velocity and displacement, takeoff
 * velocity, and the return to the plate. Velocity comes from a trial's force minus a weighing
 * epoch's level, divided by the mass level / g. It is integrated under an IntegrationSpec's start,
 * anchor, direction and rule. Displacement is then integrated from that velocity with the same
 * spec.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/series.hpp"
#include "core/trial.hpp"

namespace tavrolin::core {
namespace {

// NaN and infinity serve below both as a confirmation level and as samples inside a run.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The output always has the input's length and starts at 0. A single sample gives {0}, an empty
// series gives {}, and an out-of-range rule falls back to left rectangles.
TEST(RunningIntegral, Rules) {
    const struct {
        std::vector<double> values;
        IntegrationRule rule;
        double dt;
        std::vector<double> expected;
    } cases[] = {
        {{1, 1, 1, 1, 1}, IntegrationRule::trapezoid, 0.5, {0, 0.5, 1, 1.5, 2}},
        {{1, 1, 1, 1, 1}, IntegrationRule::rectangle, 0.5, {0, 0.5, 1, 1.5, 2}},
        {{1, 1, 1, 1, 1}, IntegrationRule::simpson, 0.5, {0, 0.5, 1, 1.5, 2}},
        // x^2 at unit steps: the even samples carry Simpson's exact integrals
        // (8/3, 64/3), the odd ones a trapezoid step after them (8/3 + 6.5).
        {{0, 1, 4, 9, 16},
         IntegrationRule::simpson,
         1.0,
         {0, 0.5, 2.6666666666666665, 9.166666666666666, 21.333333333333336}},
        {{1, 2, 3}, IntegrationRule::rectangle, 1.0, {0, 1, 3}},  // left rectangles
        {{1, 2, 3}, IntegrationRule::trapezoid, 1.0, {0, 1.5, 4}},
        {{1, 2, 3}, static_cast<IntegrationRule>(7), 1.0, {0, 1, 3}},  // unknown byte: rectangle
        {{4}, IntegrationRule::simpson, 1.0, {0}},
        {{}, IntegrationRule::trapezoid, 1.0, {}},
    };
    // EXPECT_EQ compares exactly, so the Simpson literals must be the very doubles the rule
    // yields.
    for (const auto& c : cases) {
        EXPECT_EQ(running_integral(c.values, c.rule, c.dt), c.expected);
    }
}

// Samples before the start stay 0 and the start itself is 0. From start 1, the 5 at sample 0 never
// enters: (1+1)/2 per step gives 0, 0, 1, 2. A start at or past the end gives all zeros.
TEST(Integrate, ForwardFromAStart) {
    const std::vector<double> values{5, 1, 1, 1};
    EXPECT_EQ(integrate_forward(values, 1, IntegrationRule::trapezoid, 1.0),
              (std::vector<double>{0, 0, 1, 2}));
    EXPECT_EQ(integrate_forward(values, 0, IntegrationRule::trapezoid, 1.0),
              (std::vector<double>{0, 3, 4, 5}));
    EXPECT_EQ(integrate_forward(values, 4, IntegrationRule::trapezoid, 1.0),
              (std::vector<double>(4, 0.0)));
    EXPECT_EQ(integrate_forward(values, 99, IntegrationRule::simpson, 1.0),
              (std::vector<double>(4, 0.0)));
}

// Steps run from the start toward sample 0 and are negated. From 2 over twos, sample 1 is -(2+2)/2
// = -2 and sample 0 is -4.
TEST(Integrate, BackwardNegatesTowardsTheStart) {
    const std::vector<double> twos{2, 2, 2};
    const auto from_last = integrate_backward(twos, 2, IntegrationRule::trapezoid, 1.0);
    EXPECT_EQ(from_last, (std::vector<double>{-4, -2, 0}));
    EXPECT_TRUE(std::signbit(from_last[2]));  // the start holds the negated zero
    const auto from_middle = integrate_backward(twos, 1, IntegrationRule::trapezoid, 1.0);
    EXPECT_EQ(from_middle, (std::vector<double>{-2, 0, 0}));
    EXPECT_TRUE(std::signbit(from_middle[1]));
    EXPECT_FALSE(std::signbit(from_middle[2]));  // after the start: untouched +0
    EXPECT_EQ(integrate_backward(twos, 3, IntegrationRule::trapezoid, 1.0),
              (std::vector<double>(3, 0.0)));

    // Simpson backward is the forward integral of the reversed values, negated
    // and mirrored: 16, 9, 4, 1, 0 gives 0, 12.5, 29.333333333333332, ...
    const std::vector<double> squares{0, 1, 4, 9, 16};
    // Built by hand as squares reversed, so the check below ties backward Simpson to the forward
    // rule bit for bit.
    const std::vector<double> reversed{16, 9, 4, 1, 0};
    const auto forward = running_integral(reversed, IntegrationRule::simpson, 1.0);
    const auto backward = integrate_backward(squares, 4, IntegrationRule::simpson, 1.0);
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(backward[4 - j], -forward[j]) << j;
}

// A single point subtracts the value at its index: index 1 gives 1-2, 2-2, 5-2. A stated value
// shifts the series so its index reads the value: 2 becomes 10, so +8 throughout. A two-point
// anchor with equal indices, reversed indices or one beyond the series leaves the series
// unchanged.
TEST(ApplyAnchor, Variants) {
    const std::vector<double> series{1, 2, 5};
    const struct {
        IntegrationAnchor anchor;
        std::vector<double> expected;
    } cases[] = {
        {AnchorSinglePoint{1}, {-1, 0, 3}},
        {AnchorSinglePoint{3}, {1, 2, 5}},
        {AnchorStatedValue{"integration.anchor.stated", 1, 10.0}, {9, 10, 13}},
        {AnchorStatedValue{"integration.anchor.stated", 5, 10.0}, {1, 2, 5}},
        // The line through (0, 1) and (2, 5) is 1, 3, 5.
        {AnchorTwoPoint{0, 2}, {0, -1, 0}},
        // Through (1, 2) and (2, 5): at 0 the line is -1, so 1 - (-1) = 2.
        {AnchorTwoPoint{1, 2}, {2, 0, 0}},
        {AnchorTwoPoint{2, 2}, {1, 2, 5}},
        {AnchorTwoPoint{2, 0}, {1, 2, 5}},
        {AnchorTwoPoint{0, 3}, {1, 2, 5}},
        {AnchorPerJumpMidflight{{{0, 2}}}, {1, 2, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_anchor(series, c.anchor), c.expected);
}

// A stated-value anchor reports its own label rather than a fixed id. The direction id follows the
// spec's backward flag.
TEST(IntegrationSpec, OperatorIds) {
    EXPECT_EQ(operator_id(IntegrationRule::trapezoid), "integration.rule.trapezoid");
    EXPECT_EQ(operator_id(IntegrationRule::simpson), "integration.rule.simpson");
    EXPECT_EQ(operator_id(IntegrationRule::rectangle), "integration.rule.rectangle");
    EXPECT_EQ(operator_id(IntegrationStart{IntegrationStart::Kind::trial_start, 0}),
              "integration.start.trial_start");
    EXPECT_EQ(operator_id(IntegrationStart{IntegrationStart::Kind::detected_onset, 4}),
              "integration.start.detected_onset");
    EXPECT_EQ(operator_id(IntegrationStart{IntegrationStart::Kind::detected_touchdown, 4}),
              "integration.start.detected_touchdown");
    EXPECT_EQ(operator_id(IntegrationAnchor{AnchorSinglePoint{0}}), "integration.anchor.single_point");
    EXPECT_EQ(operator_id(IntegrationAnchor{AnchorStatedValue{"anchor.mine", 0, 1.0}}), "anchor.mine");
    EXPECT_EQ(operator_id(IntegrationAnchor{AnchorTwoPoint{0, 1}}),
              "integration.anchor.two_point.kistler");
    EXPECT_EQ(operator_id(IntegrationAnchor{AnchorPerJumpMidflight{}}),
              "integration.anchor.per_jump_midflight.kistler");
    EXPECT_EQ(direction_operator_id(false), "integration.direction.forward");
    EXPECT_EQ(direction_operator_id(true), "integration.direction.backward");
}

// Only the level is set; it acts as body weight W, so a force equal to it is zero net force.
WeighingEpoch epoch_at(double level) {
    return WeighingEpoch{.level = Level::of(level)};
}

// Integrates forward from the onset and zeroes velocity at that same sample.
IntegrationSpec from_onset(std::size_t index, IntegrationRule rule = IntegrationRule::trapezoid) {
    return IntegrationSpec{IntegrationStart{IntegrationStart::Kind::detected_onset, index},
                           AnchorSinglePoint{index}, false, rule};
}

// Force equals the level throughout, so every step adds zero. The sample interval is recorded as 1
// / rate.
TEST(CentreOfMass, StandingStillDoesNotMove) {
    const Trial trial{std::vector<double>(50, 800.0), 1000.0};
    const auto velocity =
        centre_of_mass_velocity_meters_per_second(trial, epoch_at(800.0), from_onset(0), 9.80665);
    EXPECT_EQ(velocity.values, std::vector<double>(50, 0.0));
    EXPECT_EQ(velocity.start, 0u);
    EXPECT_EQ(velocity.sample_interval_seconds, 1.0 / 1000.0);
}

TEST(CentreOfMass, ConstantNetForceGivesUniformAcceleration) {
    // W = 800 N, g = 10: m = 80 kg; F - W = 100 N gives a = 1.25 m/s^2.
    // After k steps of 0.01 s, v = 0.0125 k and s = 0.0000625 k^2.
    std::vector<double> force(21, 900.0);
    const Trial trial{force, 100.0};
    const auto spec = from_onset(0);
    const auto velocity = centre_of_mass_velocity_meters_per_second(trial, epoch_at(800.0), spec, 10.0);
    // The trapezoid over a linear velocity is exact: s_k = 0.0125 k * k * 0.01 / 2 = 0.0000625
    // k^2.
    const auto displacement = centre_of_mass_displacement_meters(velocity, spec);
    for (std::size_t k = 0; k < 21; ++k) {
        EXPECT_NEAR(velocity.values[k], 0.0125 * static_cast<double>(k), 1e-12) << k;
        EXPECT_NEAR(displacement.values[k], 0.0000625 * static_cast<double>(k * k), 1e-12) << k;
    }
    // Displacement keeps the velocity's spec and carries its own spec with a single-point anchor.
    EXPECT_EQ(displacement.velocity_spec.rule, spec.rule);
    EXPECT_TRUE(std::holds_alternative<AnchorSinglePoint>(displacement.spec.anchor));
}

TEST(CentreOfMass, StartIsClippedAndRecorded) {
    const Trial trial{std::vector<double>(5, 900.0), 100.0};
    const auto velocity =
        centre_of_mass_velocity_meters_per_second(trial, epoch_at(800.0), from_onset(10), 10.0);
    // A start of 10 on a 5-sample trace is clipped to 5, so no step is taken and all values stay
    // 0.
    EXPECT_EQ(velocity.start, 5u);
    EXPECT_EQ(velocity.values, std::vector<double>(5, 0.0));

    // Backward from the end, anchored at the start of the trace.
    const IntegrationSpec back{IntegrationStart{IntegrationStart::Kind::detected_touchdown, 4},
                               AnchorSinglePoint{0}, true, IntegrationRule::trapezoid};
    // Backward from 4 gives v[k] = -(4 - k) * 0.0125, so v[0] = -0.05. The anchor at 0 subtracts
    // that, which lifts v[4] to 0.05.
    const auto backward = centre_of_mass_velocity_meters_per_second(trial, epoch_at(800.0), back, 10.0);
    EXPECT_EQ(backward.start, 4u);
    EXPECT_NEAR(backward.values[0], 0.0, 1e-15);
    EXPECT_NEAR(backward.values[4], 0.05, 1e-12);  // 4 steps of 0.0125 after the anchor
}

// Takeoff t reads v[t - 1] of an integral started at zero on the given start sample.
TEST(TakeoffVelocity, ReadsTheSampleBeforeTakeoff) {
    // As above, a = 1.25 m/s^2 at 100 Hz; takeoff 11 reads v[10] = 0.125 m/s.
    const Trial trial{std::vector<double>(21, 900.0), 100.0};
    const struct {
        std::size_t start;
        std::size_t takeoff;
        double expected;
    } cases[] = {
        {0, 11, 0.125},
        {5, 11, 0.0625},  // integration starts, at zero, on sample 5
        {0, 0, 0.0},      // takeoff 0 reads sample 0
        {0, 22, 0.0},     // sample 21 lies beyond the trace
        {0, 21, 0.25},
    };
    // Start 5, takeoff 11 reads v[10] after 5 steps: 5 * 0.0125 = 0.0625. Takeoff 21 reads v[20] =
    // 0.25.
    for (const auto& c : cases) {
        EXPECT_NEAR(takeoff_velocity_meters_per_second(trial, epoch_at(800.0), c.start, c.takeoff, 10.0),
                    c.expected, 1e-12)
            << c.start << " " << c.takeoff;
    }
}

// Starting on a sample at or below the threshold, the search finds runs above it. It returns the
// first run's start whose samples reach the confirmation level, where reaching means at least the
// level, as 21 for 21 shows.
TEST(ReturnToThePlate, FirstRunThatReachesTheConfirmation) {
    const struct {
        std::vector<double> samples;
        std::size_t start;
        double confirm;
        std::optional<std::size_t> expected;
    } cases[] = {
        // The run at 2 falls back at 3 without reaching 35; the run at 4 reaches 40.
        {{5, 3, 25, 8, 30, 40}, 1, 35.0, 4},
        {{5, 3, 25, 8, 30, 40}, 1, nan, 2},
        {{5, 3, 25, 8, 30, 40}, 1, inf, 2},
        {{5, 3, 25, 8, 30, 40}, 2, 35.0, std::nullopt},  // starts above the threshold
        {{5, nan, 25, 40}, 1, 35.0, std::nullopt},       // starts on no number
        {{5, 3}, 2, 35.0, std::nullopt},                 // starts beyond the trace
        {{5, 25, nan, 40}, 0, 35.0, 3},                  // NaN ends a run, never starts one
        {{5, 25, nan, 25}, 0, 35.0, std::nullopt},
        {{5, 25, inf, 40}, 0, 35.0, 3},                  // an infinite sample is no number either
        {{20, 20, 21}, 0, 21.0, 2},                      // at the threshold is not above it
    };
    for (const auto& c : cases) {
        // The threshold is 20 N in every case. Only the samples, the start and the confirmation
        // level vary.
        EXPECT_EQ(return_to_the_plate(c.samples, c.start, 20.0, c.confirm), c.expected);
    }
}

}  // namespace
}  // namespace tavrolin::core
