// The detectors run together over one countermovement jump, as the spine of
// an analysis runs them: weighing epoch, onset, takeoff, landing.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include "../shared_recordings.hpp"
#include "core/landing.hpp"
#include "core/onset.hpp"
#include "core/statistics.hpp"
#include "core/takeoff.hpp"
#include "core/takeoff/landing_shape.hpp"
#include "core/trial.hpp"

namespace tavrolin::core {
namespace {

constexpr double rate = 1000.0;
constexpr double gravity = 9.80665;
constexpr double mass = 80.0;
const double weight = mass * gravity;  // 784.532 N

// The instants the profile is built around.
constexpr std::size_t known_onset = 2000;
constexpr std::size_t known_takeoff = 2700;
constexpr std::size_t known_landing = 3040;

// Deterministic plate noise of at most 0.2 N.
double noise(std::size_t i) { return 0.2 * (static_cast<double>((i * 7919) % 13) - 6.0) / 6.0; }

// 2 s of quiet standing; an unloading half-sine of 500 N over 0.3 s from the
// onset; a push half-sine of 900 N over 0.4 s; flight from the takeoff for
// 0.34 s; an impact rising to 4 W in 30 ms from the landing, decaying to W.
std::vector<double> countermovement_jump() {
    const double pi = std::numbers::pi;
    std::vector<double> force(4000);
    for (std::size_t i = 0; i < force.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double f = weight;
        if (i >= known_landing + 30) {
            f = weight + 3.0 * weight * std::exp(-(t - 3.07) / 0.05);
        } else if (i >= known_landing) {
            f = 4.0 * weight * std::sin(pi * (t - 3.04) / 0.06);
        } else if (i >= known_takeoff) {
            f = 0.0;
        } else if (i >= 2300) {
            f = weight + 900.0 * std::sin(pi * (t - 2.3) / 0.4);
        } else if (i >= known_onset) {
            f = weight - 500.0 * std::sin(pi * (t - 2.0) / 0.3);
        }
        force[i] = i >= known_landing && i < known_landing + 30 ? f : f + noise(i);
    }
    return force;
}

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

std::size_t index_of(const std::variant<std::size_t, TrialError>& result) {
    EXPECT_TRUE(std::holds_alternative<std::size_t>(result));
    const auto* index = std::get_if<std::size_t>(&result);
    return index ? *index : 0;
}

WeighingEpoch weigh(const Trial& trial) {
    const double floor = 0.025 * median(trial.samples).value_or(0.0);
    const auto weighed = WeighingEpoch::lowest_variance(trial, 1000, trial.samples.size(), floor,
                                                        VarianceAccumulation::two_pass,
                                                        DispersionEstimator::sample,
                                                        CentralTendency::mean);
    EXPECT_TRUE(std::holds_alternative<LowestVarianceEpoch>(weighed));
    return std::get<LowestVarianceEpoch>(weighed).epoch;
}

TEST(CountermovementJump, DetectorsFindTheKnownInstants) {
    const Trial trial{countermovement_jump(), rate};
    const auto& f = trial.samples;
    const WeighingEpoch epoch = weigh(trial);
    EXPECT_LE(epoch.end, known_onset);
    EXPECT_NEAR(*epoch.level.number(), weight, 0.05);
    EXPECT_GT(epoch.spread, 0.0);

    // Onset: the first of 30 samples below W - 5 sd, and the last sample
    // still inside the band walking back from the countermovement's dip.
    const OnsetSearch search{epoch.end, f.size(), 30, CrossingSelection::first};
    const std::size_t onset = index_of(onset_noise_relative(
        f, false, DegenerateBandPolicy::refuse, search, *epoch.level.number(), epoch.spread, 5.0, 0.95, rate));
    EXPECT_LE(distance(onset, known_onset), 1u) << onset;
    const auto within = onset_last_sample_within_noise_band(f, 2150, 500, true, *epoch.level.number(), epoch.spread,
                                                            5.0, rate, 0);
    ASSERT_TRUE(std::holds_alternative<OnsetWithinBand>(within));
    EXPECT_LE(distance(std::get<OnsetWithinBand>(within).index, known_onset), 1u);

    // Takeoff by every threshold rule.
    const std::size_t takeoffs[] = {
        index_of(takeoff_first_sustained_run(f, 1, false, epoch.end, 20.0, rate)),
        index_of(takeoff_descending_crossing(f, 20, 20.0, rate)),
        std::get<LongestRun>(takeoff_longest_run(f, 1, false, true, 20.0, rate)).start,
        std::get<ReestimatedTakeoff>(takeoff_reestimated_flight_threshold(
                                         f, epoch.end, DispersionEstimator::sample, 10.0, 0.25, 5.0, rate))
            .takeoff,
    };
    for (std::size_t takeoff : takeoffs) EXPECT_LE(distance(takeoff, known_takeoff), 1u) << takeoff;
    const auto shaped = std::get<landing_shape::LandingShapeTakeoff>(landing_shape::takeoff_by_landing_shape(
        f, landing_shape::LandingShapeParameters{}, *epoch.level.number(), 20.0, rate));
    ASSERT_TRUE(shaped.takeoff.has_value());
    EXPECT_LE(distance(*shaped.takeoff, known_takeoff), 1u);
    EXPECT_EQ(shaped.landing_count, 1u);

    // Landing, from the takeoff.
    const std::size_t landing = index_of(landing_first_sustained_run(
        f, 1, known_takeoff, "landing.threshold.absolute_force", "threshold_n", 20.0, rate));
    EXPECT_LE(distance(landing, known_landing), 1u);
    const auto touchdown = return_to_the_plate(f, known_takeoff, 20.0, *epoch.level.number());
    ASSERT_TRUE(touchdown.has_value());
    EXPECT_LE(distance(*touchdown, known_landing), 1u);

    // The push leaves with the velocity its impulse gives: (900 * 0.8 / pi -
    // 500 * 0.6 / pi) N.s / 80 kg = 1.6711 m/s, and that velocity is in the
    // air for 2 v / g = 0.3408 s, which the profile's 0.34 s flight matches.
    const double expected_velocity = (900.0 * 0.8 - 500.0 * 0.6) / std::numbers::pi / mass;
    const double velocity = takeoff_velocity_meters_per_second(trial, epoch, onset, known_takeoff, gravity);
    EXPECT_NEAR(velocity, expected_velocity, 0.005 * expected_velocity);
    EXPECT_NEAR(2.0 * velocity / gravity, 0.34, 0.002);
}

// A real recording (see the data folder's README): a countermovement jump at
// 1000 Hz, single plate. Reference figures from a plain Python reading of the
// file: the first sample below 20 N is 2355 (15.052 N), the first at or above
// it again is 2866 (98.761 N); the quietest second starts near sample 198 and
// averages 663.05 N.
TEST(CountermovementJump, RealRecording) {
    const test_support::SharedRecording recording =
        test_support::shared_recording(test_support::countermovement_jump);
    if (!recording) GTEST_SKIP() << recording.absent;
    std::ifstream in(recording.file);
    std::vector<double> samples;
    for (double x; in >> x;) samples.push_back(x);
    ASSERT_EQ(samples.size(), 5000u);
    const Trial trial{samples, rate};

    const WeighingEpoch epoch = weigh(trial);
    EXPECT_NEAR(*epoch.level.number(), 663.05, 0.5);
    EXPECT_LT(epoch.end, 2355u);
    const OnsetSearch search{epoch.end, samples.size(), 30, CrossingSelection::first};
    const std::size_t onset = index_of(onset_noise_relative(
        samples, false, DegenerateBandPolicy::refuse, search, *epoch.level.number(), epoch.spread, 5.0, 0.95, rate));
    const std::size_t takeoff = index_of(takeoff_first_sustained_run(samples, 1, false, epoch.end, 20.0, rate));
    EXPECT_EQ(takeoff, 2355u);
    EXPECT_LT(onset, takeoff);
    EXPECT_GT(takeoff - onset, 300u);  // a countermovement takes more than 0.3 s
    const auto shaped = std::get<landing_shape::LandingShapeTakeoff>(landing_shape::takeoff_by_landing_shape(
        samples, landing_shape::LandingShapeParameters{}, *epoch.level.number(), 20.0, rate));
    EXPECT_EQ(shaped.takeoff, 2355u);
    EXPECT_EQ(index_of(landing_first_sustained_run(samples, 1, takeoff, "landing.threshold.absolute_force",
                                                   "threshold_n", 20.0, rate)),
              2866u);
    EXPECT_EQ(return_to_the_plate(samples, takeoff, 20.0, *epoch.level.number()), 2866u);
}

// The touchdown search passes samples in flight several at a time; it finds
// what a sample-by-sample reading finds on traces mixing flight, contact and
// samples carrying no number.
TEST(CountermovementJump, ReturnToThePlateAgreesWithASampleBySampleReading) {
    const auto one_by_one = [](const std::vector<double>& f, std::size_t start, double threshold,
                               double confirm) -> std::optional<std::size_t> {
        if (start >= f.size() || !std::isfinite(f[start]) || f[start] > threshold) {
            return std::nullopt;
        }
        std::optional<std::size_t> run;
        for (std::size_t i = start; i < f.size(); ++i) {
            if (!std::isfinite(f[i]) || !(f[i] > threshold)) {
                run.reset();
                continue;
            }
            if (!run) run = i;
            if (!std::isfinite(confirm) || f[i] >= confirm) return run;
        }
        return std::nullopt;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double levels[] = {0.0, 5.0, 20.0, 25.0, 700.0, -3.0, nan, inf, -inf};
    const double thresholds[] = {20.0, -inf, inf, nan};
    const double confirms[] = {25.0, 600.0, nan};
    std::mt19937 random(23);
    for (int round = 0; round < 4000; ++round) {
        std::vector<double> f(1 + random() % 80);
        const std::size_t one_in = 2 + random() % 30;
        for (double& x : f) x = random() % one_in == 0 ? levels[random() % 9] : 2.0;
        const std::size_t start = random() % f.size();
        const double threshold = thresholds[random() % 4];
        const double confirm = confirms[random() % 3];
        EXPECT_EQ(return_to_the_plate(f, start, threshold, confirm),
                  one_by_one(f, start, threshold, confirm))
            << "round " << round;
    }
}

// The impulse and the takeoff velocity taken in one pass carry the bits of
// the two taken apart, on the real recordings, for spans inside the trace,
// reaching its end, too short to integrate and leaving it.
TEST(CountermovementJump, ImpulseAndVelocityInOnePassMatchTheTwoApart) {
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    for (const char* name : {"cmj-single-plate-1000hz.txt", "squat-jump-single-plate-1000hz.txt",
                             "drop-jump-single-plate-1000hz.txt"}) {
        const test_support::SharedRecording recording = test_support::shared_recording(name);
        if (!recording) GTEST_SKIP() << recording.absent;
        std::ifstream in(recording.file);
        std::vector<double> samples;
        for (double x; in >> x;) samples.push_back(x);
        ASSERT_GT(samples.size(), 3000u);
        const std::size_t n = samples.size();
        const Trial trial{samples, rate};
        const WeighingEpoch epoch = weigh(trial);
        const std::pair<std::size_t, std::size_t> spans[] = {
            {1500, 2355}, {0, n}, {0, 2}, {7, 8}, {n - 2, n}, {n - 1, n}, {100, n + 1},
            {n, n + 5},   {2355, 1500}, {0, 0}, {3, 2}, {2000, 2001}, {2000, 2002},
        };
        for (const auto& [start, takeoff] : spans) {
            for (const double offset : {*epoch.level.number(), 0.0}) {
                const ImpulseAndVelocity both =
                    impulse_and_takeoff_velocity(trial, epoch, start, takeoff, gravity, offset);
                const OffsetIntegral impulse =
                    integrate_offset_newton_seconds(trial, start, takeoff, offset);
                EXPECT_EQ(bits(both.impulse.value), bits(impulse.value)) << name << " " << start;
                EXPECT_EQ(both.impulse.too_short, impulse.too_short) << name << " " << start;
                EXPECT_EQ(bits(both.velocity),
                          bits(takeoff_velocity_meters_per_second(trial, epoch, start, takeoff,
                                                                  gravity)))
                    << name << " " << start << " " << takeoff;
            }
        }
    }
}

}  // namespace
}  // namespace tavrolin::core
