/*
 * Checks the phase landmark finders and the validity figures on short force and velocity traces
 * with hand-worked answers. Phase models return a PhaseModelOutcome variant: PhasePlaced with its
 * landmark indices, PhaseNotFound naming the landmark that failed, PhaseNothingQualified giving
 * the failed landmark's position, the sample its search started from and the sample it returned,
 * or PhaseNoInterval for bounds that cannot be used. Several finders return an optional instead,
 * which is empty when the span is too short, out of range or holds only NaN. Because a NaN never
 * passes a comparison, it decides several of the cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/phases.hpp"
#include "core/validity.hpp"

namespace tavrolin::core {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(VelocityThresholdCrossing, FromTheMinimum) {
    const std::vector<double> v{0.1, -0.5, -0.2, 0.05, 0.3};
    const struct {
        std::vector<double> values;
        std::size_t first;
        std::size_t end;
        double threshold;
        std::optional<VelocityCrossing> expected;
    } cases[] = {
        {v, 0, 5, 0.0, VelocityCrossing{3, 1, true}},
        {v, 0, 5, 0.5, VelocityCrossing{2, 1, false}},  // nothing crosses: the sample after the minimum
        {v, 0, 2, 0.0, std::nullopt},                   // the minimum is the span's last sample
        {v, 2, 3, 0.0, std::nullopt},                   // first + 1 < end fails
        {v, 0, 6, 0.0, std::nullopt},                   // end beyond the series
        {{nan, nan, nan}, 0, 3, 0.0, std::nullopt},
        {{nan, -1, nan, 1}, 0, 4, 0.0, VelocityCrossing{2, 1, false}},  // NaN fails both tests
    };
    // The crossing is sought after the span minimum: from -0.5 at 1, the first value not below 0
    // is 0.05 at 3. When nothing reaches the threshold, the sample after the minimum comes back
    // with crossed false, which needs such a sample inside the span; that is why {0, 2} and {2, 3}
    // are empty. In the last case sample 3, though above 0, is not reported.
    for (const auto& c : cases) {
        const auto crossing = velocity_threshold_crossing(c.values, c.first, c.end, c.threshold);
        ASSERT_EQ(crossing.has_value(), c.expected.has_value()) << c.first << " " << c.end;
        if (crossing) {
            EXPECT_EQ(crossing->index, c.expected->index);
            EXPECT_EQ(crossing->minimum, c.expected->minimum);
            EXPECT_EQ(crossing->crossed, c.expected->crossed);
        }
    }
}

// Asserting the alternative first keeps the std::get below from throwing on any other outcome.
void expect_placed(const PhaseModelOutcome& outcome, const std::vector<std::size_t>& landmarks) {
    ASSERT_TRUE(std::holds_alternative<PhasePlaced>(outcome));
    EXPECT_EQ(std::get<PhasePlaced>(outcome).landmarks, landmarks);
}

// The label is the exact text the model gives to the landmark it could not find.
void expect_not_found(const PhaseModelOutcome& outcome, const char* label) {
    ASSERT_TRUE(std::holds_alternative<PhaseNotFound>(outcome)) << label;
    EXPECT_EQ(std::get<PhaseNotFound>(outcome).label, label);
}

TEST(PhaseModelUnweighting, DepartureAndReturn) {
    const std::vector<double> force{800, 800, 700, 600, 700, 900, 1000};
    // Departure at 2; minimum at 3; last at or below 800 walking down from 6 is 4.
    expect_placed(phase_model_unweighting_single(force, 0, 6, 800.0), {2, 4});
    // From sample 5 the force is 900 and 1000, never below 800, so the first landmark is missing.
    expect_not_found(phase_model_unweighting_single(force, 5, 6, 800.0), "departure below system weight");
    // Still at or below W at the end sample.
    const auto low_end = phase_model_unweighting_single(force, 0, 4, 800.0);
    ASSERT_TRUE(std::holds_alternative<PhaseNothingQualified>(low_end));
    const auto& failed = std::get<PhaseNothingQualified>(low_end);
    // Position 1 is the second landmark, the return. The search was anchored at the minimum 3, and
    // it returned the end sample 4, whose 700 is still at or below 800.
    EXPECT_EQ(failed.boundary_position, 1u);
    EXPECT_EQ(failed.search_anchor, 3u);
    EXPECT_EQ(failed.returned, 4u);
    const std::vector<double> nan_dip{800, 700, nan, nan, 900};
    // NaN is not below 800, so from sample 2 onward nothing departs.
    expect_not_found(phase_model_unweighting_single(nan_dip, 2, 4, 800.0), "departure below system weight");
    // An empty span, a reversed one, and an end of 7 on a seven-sample trace all give no interval,
    // because the end is a sample index that has to exist.
    for (auto [onset, end] : {std::pair<std::size_t, std::size_t>{3, 3}, {4, 2}, {0, 7}}) {
        EXPECT_TRUE(std::holds_alternative<PhaseNoInterval>(phase_model_unweighting_single(force, onset, end, 800.0)));
    }
}

TEST(PhaseModelUnloadingYielding, FiveLandmarks) {
    // W = 800, drop 2 %: the unloading level is 784 N.
    const std::vector<double> force{800, 800, 780, 700, 600, 700, 900, 1200, 1000, 800};
    const std::vector<double> velocity{0, 0, -0.1, -0.3, -0.5, -0.6, -0.4, 0.2, 0.8, 1.2};
    // Departure 2; force minimum over [2, 7) at 4; velocity minimum over
    // [4, 9) at 5; the velocity rises through 0 at 7; end 9.
    expect_placed(phase_model_unloading_yielding_split(force, velocity, 0, 7, 800.0, 2.0, 9), {2, 4, 5, 7, 9});

    const std::vector<double> never_positive{0, 0, -0.1, -0.3, -0.5, -0.6, -0.4, -0.2, -0.1, -0.05};
    // Velocity never reaches 0 after its minimum at 5, so the fourth landmark, at position 3,
    // fails, and the search fell back to sample 6, the one after its anchor.
    const auto stuck = phase_model_unloading_yielding_split(force, never_positive, 0, 7, 800.0, 2.0, 9);
    ASSERT_TRUE(std::holds_alternative<PhaseNothingQualified>(stuck));
    EXPECT_EQ(std::get<PhaseNothingQualified>(stuck).boundary_position, 3u);
    EXPECT_EQ(std::get<PhaseNothingQualified>(stuck).search_anchor, 5u);
    EXPECT_EQ(std::get<PhaseNothingQualified>(stuck).returned, 6u);

    // A 50 % drop puts the level at 400 N, below every force sample.
    expect_not_found(phase_model_unloading_yielding_split(force, velocity, 0, 7, 800.0, 50.0, 9),
                     "departure below the unloading level");
    // The fourth argument bounds the force-minimum search. At 2 the span from the departure at 2
    // is empty, and at 11 it runs past the ten force samples; both report the minimum as not found
    // rather than as no interval.
    expect_not_found(phase_model_unloading_yielding_split(force, velocity, 0, 2, 800.0, 2.0, 9),
                     "minimum of force before the propulsive peak");
    expect_not_found(phase_model_unloading_yielding_split(force, velocity, 0, 11, 800.0, 2.0, 9),
                     "minimum of force before the propulsive peak");
    expect_not_found(phase_model_unloading_yielding_split(force, velocity, 0, 5, 800.0, 2.0, 5),
                     "minimum of centre of mass velocity");
    // The velocity minimum is the last sample before the end: nothing to cross.
    expect_not_found(phase_model_unloading_yielding_split(force, velocity, 0, 5, 800.0, 2.0, 6),
                     "crossing to positive centre of mass velocity");
    // A velocity trace shorter than the force, or an onset after the fourth argument, gives
    // PhaseNoInterval.
    const std::vector<double> short_velocity(5, 0.0);
    EXPECT_TRUE(std::holds_alternative<PhaseNoInterval>(
        phase_model_unloading_yielding_split(force, short_velocity, 0, 7, 800.0, 2.0, 9)));
    EXPECT_TRUE(std::holds_alternative<PhaseNoInterval>(
        phase_model_unloading_yielding_split(force, velocity, 9, 7, 800.0, 2.0, 9)));
}

TEST(StickingRegion, LocalMaximumThenMinimum) {
    const struct {
        std::vector<double> v;
        std::size_t first;
        std::size_t end;
        std::optional<std::pair<std::size_t, std::size_t>> expected;
    } cases[] = {
        {{0, 1, 2, 1, 0, 1}, 0, 5, std::pair<std::size_t, std::size_t>{2, 4}},
        {{0, 1, 2, 1, 0, 1}, 0, 99, std::pair<std::size_t, std::size_t>{2, 4}},  // end clipped
        {{0, 1, 2, 3, 4, 5}, 0, 5, std::nullopt},
        {{0, 1, 2, 1, 0}, 0, 4, std::nullopt},  // no minimum after the maximum
        {{0, 2, 2, 1, 1, 3}, 0, 5, std::pair<std::size_t, std::size_t>{1, 3}},  // plateaus: first of each
        {{0, 1}, 0, 1, std::nullopt},
        {{}, 0, 3, std::nullopt},
    };
    // The region runs from the first local maximum to the first local minimum after it, with the
    // end clipped to the trace. A plateau is placed at its first sample, and the final sample is
    // never taken as a minimum.
    for (const auto& c : cases) {
        EXPECT_EQ(sticking_region_by_velocity_minimum(c.v, c.first, c.end), c.expected);
    }
}

TEST(PositiveImpulseWindow, AroundThePush) {
    const std::vector<double> force{800, 700, 600, 700, 850, 1000, 900, 700, 100};
    // Minimum over [0, 4) at 2; at or below 800 walking down from 4: 3; the
    // maximum over [3, 8) at 5; at or below 800 walking up from 5: 7.
    const auto window = positive_impulse_window(force, 0, 4, 8, 800.0);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->start, 3u);
    EXPECT_EQ(window->minimum, 2u);
    EXPECT_TRUE(window->start_before_bound);
    EXPECT_EQ(window->end, 7u);
    EXPECT_EQ(window->maximum, 5u);
    EXPECT_TRUE(window->end_after_maximum);
    // The minimum span 4 to 4 is empty, a bound or third argument of 9 reaches past the nine
    // samples, and a third argument of 3 is not after the start 3.
    EXPECT_FALSE(positive_impulse_window(force, 4, 4, 8, 800.0));
    EXPECT_FALSE(positive_impulse_window(force, 0, 9, 8, 800.0));
    EXPECT_FALSE(positive_impulse_window(force, 0, 4, 3, 800.0));  // c not after the start
    EXPECT_FALSE(positive_impulse_window(force, 0, 4, 9, 800.0));
    const std::vector<double> stays_high{800, 700, 600, 700, 850, 1000, 900, 850, 810};
    // No sample after the peak 1000 falls to 800 or below, so the window has no end.
    EXPECT_FALSE(positive_impulse_window(stays_high, 0, 4, 8, 800.0));
}

TEST(WindowEndByForceDropoff, BelowTheRunningMaximum) {
    const std::vector<double> force{100, 200, 300, 280, 260};
    // Window 1 leaves the force as it is; 10 % below the maximum 300 is 270.
    const struct {
        SampleRounding rounding;
        double seconds;
        std::optional<std::size_t> expected;
        bool fails;
    } cases[] = {
        {SampleRounding::toward_zero, 0.001, 4, false},
        {SampleRounding::up, 0.0004, 4, false},            // 0.4 samples up to 1
        {SampleRounding::half_away_from_zero, 0.0004, std::nullopt, true},  // 0 samples
        {SampleRounding::toward_zero, 0.0019, 4, false},   // 1.9 down to 1
        {SampleRounding::toward_zero, -0.001, std::nullopt, true},
        {SampleRounding::toward_zero, nan, std::nullopt, true},
    };
    // The window in samples is seconds times 1000 Hz, rounded as chosen, so 0.0019 s is 1.9
    // samples, truncated to 1. A window of 0 samples, a negative time and a NaN time are all
    // refused. Unsmoothed, the running maximum is 300 at sample 2, and 260 at sample 4 is the
    // first force below 270.
    for (const auto& c : cases) {
        const auto result = window_end_by_force_dropoff_from_running_maximum(force, c.rounding, 0, c.seconds,
                                                                             1000.0, 10.0);
        if (c.fails) {
            EXPECT_TRUE(std::holds_alternative<SmoothingDegreeNotBelowWindow>(std::get<SmoothingError>(result)));
            continue;
        }
        EXPECT_EQ(std::get<std::optional<std::size_t>>(result), c.expected) << c.seconds;
    }
    // A rising trace never falls below its running maximum, so no end is found, and a start at the
    // last sample leaves nothing after it.
    const std::vector<double> rising{100, 200, 300, 400};
    EXPECT_EQ(std::get<std::optional<std::size_t>>(window_end_by_force_dropoff_from_running_maximum(
                  rising, SampleRounding::toward_zero, 0, 0.001, 1000.0, 10.0)),
              std::nullopt);
    EXPECT_EQ(std::get<std::optional<std::size_t>>(window_end_by_force_dropoff_from_running_maximum(
                  rising, SampleRounding::toward_zero, 3, 0.001, 1000.0, 10.0)),
              std::nullopt);
    // 0.005 s is 5 samples, one more than the four in the trace.
    EXPECT_TRUE(std::holds_alternative<SmoothingWindowLongerThanTrace>(
        std::get<SmoothingError>(window_end_by_force_dropoff_from_running_maximum(
            rising, SampleRounding::toward_zero, 0, 0.005, 1000.0, 10.0))));
}

TEST(TransientPeakCount, LocalMaxima) {
    const struct {
        std::vector<double> force;
        std::size_t first;
        std::size_t end;
        double allowed;
        std::vector<std::size_t> peaks;
        bool flagged;
    } cases[] = {
        {{0, 3, 3, 0}, 0, 4, 1.0, {1}, false},  // a plateau counts once, at its first sample
        {{0, 5, 0, 9, 0}, 0, 3, 0.0, {1}, true},  // end - first = 3 examines first + 1 only
        {{0, 5, 0, 9, 0}, 1, 4, 0.0, {}, false},
        {{0, 5, 0, 9, 0}, 0, 5, 1.0, {1, 3}, true},
        {{0, 5, nan, 9, 0}, 0, 5, 1.0, {}, false},  // NaN neighbours fail both comparisons
    };
    // Only samples first + 1 to end - 2 are examined. The figure is flagged when the count exceeds
    // the allowed number: 1 peak against 0 allowed and 2 against 1 are flagged, while 1 against 1
    // is not.
    for (const auto& c : cases) {
        const auto result = transient_peak_count(c.force, c.first, c.end, c.allowed);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->peaks, c.peaks);
        EXPECT_EQ(result->figure.unit, "count");
        EXPECT_EQ(result->figure.value, static_cast<double>(c.peaks.size()));
        EXPECT_EQ(result->figure.limit, c.allowed);
        EXPECT_EQ(result->figure.flagged, c.flagged);
    }
    // maximum_force_newtons is the largest force in the span, the 9 at sample 3.
    const std::vector<double> force{0, 5, 0, 9, 0};
    EXPECT_EQ(transient_peak_count(force, 0, 5, 1.0)->maximum_force_newtons, 9.0);
    // Two samples, a reversed span, an end past the trace and a span holding only NaN all give no
    // result.
    EXPECT_FALSE(transient_peak_count(force, 0, 2, 1.0));
    EXPECT_FALSE(transient_peak_count(force, 3, 2, 1.0));
    EXPECT_FALSE(transient_peak_count(force, 0, 6, 1.0));
    const std::vector<double> no_number{nan, nan, nan, nan};
    EXPECT_FALSE(transient_peak_count(no_number, 0, 4, 1.0));
}

TEST(CountermovementContamination, DipAgainstTheQuietBand) {
    const std::vector<double> quiet{800, 802, 798, 800};
    const std::vector<double> later{799, 790, 795};
    // Mean 800, squared deviations 8: sample sd sqrt(8 / 3), population sqrt 2.
    const auto sample = countermovement_contamination(quiet, later, DispersionEstimator::sample, 3.0);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->unit, "newtons");
    // The value is the lowest later force, 790. It is flagged when below the mean minus k
    // deviations, here 800 - 3 * 1.633, about 795.1.
    EXPECT_EQ(sample->value, 790.0);
    EXPECT_DOUBLE_EQ(sample->limit, 800.0 - 3.0 * std::sqrt(8.0 / 3.0));
    EXPECT_TRUE(sample->flagged);
    const auto population = countermovement_contamination(quiet, later, DispersionEstimator::population, 8.0);
    EXPECT_DOUBLE_EQ(population->limit, 800.0 - 8.0 * std::sqrt(2.0));
    // With k = 8 and sqrt 2 the limit is about 788.7, under 790, so nothing is flagged.
    EXPECT_FALSE(population->flagged);

    const std::vector<double> one{800};
    // A single quiet sample gives no figure with the sample estimator, whose n - 1 is 0, but gives
    // one with the population estimator.
    EXPECT_FALSE(countermovement_contamination(one, later, DispersionEstimator::sample, 3.0));
    EXPECT_TRUE(countermovement_contamination(one, later, DispersionEstimator::population, 3.0));
    const std::vector<double> no_number{nan};
    // A later trace with no number, or an empty quiet trace, gives no figure.
    EXPECT_FALSE(countermovement_contamination(quiet, no_number, DispersionEstimator::sample, 3.0));
    EXPECT_FALSE(countermovement_contamination({}, later, DispersionEstimator::population, 3.0));
}

TEST(FlightTimeAcceptance, BoundsInclusive) {
    const std::vector<FlightCandidate> candidates{
        {10, 210, 0.2}, {300, 800, 0.5}, {900, 1400, 0.5}, {1500, 2400, 0.9}, {2500, 2600, nan}};
    // Both bounds are inclusive. 0.2 s passes at the lower bound, while 0.9 s is over 0.6 and NaN
    // fails, so two of the five read are rejected.
    const auto first = flight_time_acceptance_window(candidates, FlightSelection::first_qualifying, 0.2, 0.6);
    EXPECT_EQ(first.chosen, 0u);  // exactly the lower bound is accepted
    EXPECT_EQ(first.rejected_count, 2u);
    EXPECT_EQ(first.read_count, 5u);
    const bool accepted[] = {true, true, true, false, false};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(first.candidates[i].accepted, accepted[i]) << i;
    EXPECT_EQ(first.candidates[1].candidate.takeoff, 300u);

    const auto longest =
        flight_time_acceptance_window(candidates, FlightSelection::longest_qualifying_batch, 0.2, 0.6);
    EXPECT_EQ(longest.chosen, 2u);  // the later of the two equal longest flights

    // With bounds 1 to 2 every candidate is rejected and chosen is empty.
    const auto none = flight_time_acceptance_window(candidates, FlightSelection::first_qualifying, 1.0, 2.0);
    EXPECT_FALSE(none.chosen.has_value());
    EXPECT_EQ(none.rejected_count, 5u);
}

}  // namespace
}  // namespace tavrolin::core
