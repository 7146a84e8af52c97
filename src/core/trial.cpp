#include "core/trial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"
#include "core/peak.hpp"
#include "core/wide_pass.hpp"


namespace tavrolin::core {

std::string_view option_word(CentralTendency centre) {
    return centre == CentralTendency::median ? "median" : "mean";
}

namespace trial_cpp {
namespace {

// The window holds at least two samples, so the divisor is never zero.
double spread_of(std::size_t count, double squared_deviations, DispersionEstimator estimator) {
    const double divisor = static_cast<double>(count - divisor_offset(estimator));
    return std::sqrt(squared_deviations / divisor);
}

double spread_about(std::span<const double> window, double mean, DispersionEstimator estimator) {
    return spread_of(window.size(), compensated_squared_deviations(window, mean), estimator);
}

}  // namespace
}  // namespace trial_cpp

std::variant<WeighingEpoch, TrialError> WeighingEpoch::sample_window(
    const Trial& trial, std::size_t start, std::size_t length, CentralTendency centre,
    DispersionEstimator estimator, double requested_seconds) {
    const std::size_t n = trial.samples.size();
    const std::size_t stop =
        start > std::numeric_limits<std::size_t>::max() - length ? std::numeric_limits<std::size_t>::max()
                                                                 : start + length;
    if (length < 2 || stop > n) {
        return TrialEpochDoesNotFit{requested_seconds,
                                    static_cast<double>(start) / trial.sample_rate_hz,
                                    (1.0 / trial.sample_rate_hz) * static_cast<double>(n)};
    }
    const auto window = std::span<const double>(trial.samples).subspan(start, length);
    const double mean = compensated_mean(window);
    // A mean that came out without a number is the only sign a sample of the
    // window may carry none, so a window whose samples all do is not read twice.
    const auto without = std::isfinite(mean) ? std::nullopt
                                             : samples_carrying_no_number(trial.samples, start, stop);
    const double level = without                         ? mean
                         : centre == CentralTendency::median ? *median(window)
                                                             : mean;
    return WeighingEpoch{.start = start,
                         .end = stop,
                         .level = without ? Level::moved_by(*without) : Level::of(level),
                         .spread = trial_cpp::spread_about(window, mean, estimator),
                         .tied_window_count = 1,
                         .tied_level_lowest = level,
                         .tied_level_highest = level};
}

std::variant<LowestVarianceEpoch, TrialError> WeighingEpoch::lowest_variance(
    const Trial& trial, std::size_t window_samples, std::size_t search_length,
    std::optional<double> floor_newtons, VarianceAccumulation accumulation,
    DispersionEstimator estimator, CentralTendency centre) {
    const std::size_t span = std::min(search_length, trial.samples.size());
    const auto searched = std::span<const double>(trial.samples).first(span);
    const auto found = lowest_variance_window(searched, window_samples, floor_newtons, accumulation);
    if (!found) {
        return TrialEpochDoesNotFit{static_cast<double>(window_samples) / trial.sample_rate_hz, 0.0,
                                    static_cast<double>(span) / trial.sample_rate_hz};
    }
    const auto window = searched.subspan(found->start, window_samples);
    return LowestVarianceEpoch{
        WeighingEpoch{
            .start = found->start,
            .end = found->start + window_samples,
            // The search passes over every window holding a sample without a number.
            .level = Level::of(centre == CentralTendency::median ? *median(window) : found->mean),
            // The spread is taken about the compensated mean, whichever
            // arithmetic the search compared variances with; the two-pass
            // search has already summed exactly that about exactly that mean.
            .spread = found->squared_deviations
                          ? trial_cpp::spread_of(window_samples, *found->squared_deviations,
                                                 estimator)
                          : trial_cpp::spread_about(window, compensated_mean(window), estimator),
            .tied_window_count = found->tied_window_count,
            .tied_level_lowest = found->tied_mean_lowest,
            .tied_level_highest = found->tied_mean_highest},
        *found};
}

double takeoff_velocity_meters_per_second(const Trial& trial, const WeighingEpoch& epoch,
                                          std::size_t start, std::size_t takeoff,
                                          double gravity) {
    // One element of the velocity series of the default integration (the
    // trapezoid forward from `start`, anchored to zero there), computed with
    // the same expressions in the same order as the series, so the bits are
    // those of the series, without building it. The anchor subtracts the
    // series' value at `start`, which is exactly zero, and x - 0.0 is x.
    const auto& force = trial.samples;
    const std::size_t n = force.size();
    const std::size_t k = takeoff == 0 ? 0 : takeoff - 1;
    if (k >= n || start >= n || k <= start) return 0.0;
    // Without a weight the velocity has no number either.
    const double weight = epoch.level.number().value_or(std::numeric_limits<double>::quiet_NaN());
    const double mass = weight / gravity;
    const double dt = 1.0 / trial.sample_rate_hz;
    const auto acceleration = [&](std::size_t i) { return (force[i] - weight) / mass; };
    double velocity = 0.0;
    double before = acceleration(start);
    for (std::size_t i = start + 1; i <= k; ++i) {
        const double here = acceleration(i);
        velocity = ((before + here) * 0.5) * dt + velocity;
        before = here;
    }
    return velocity;
}

ImpulseAndVelocity impulse_and_takeoff_velocity(const Trial& trial, const WeighingEpoch& epoch,
                                                std::size_t start, std::size_t takeoff,
                                                double gravity, double offset_newtons) {
    const std::size_t n = trial.samples.size();
    if (takeoff > n || takeoff < 2 || start > takeoff - 2) {
        return {integrate_offset_newton_seconds(trial, start, takeoff, offset_newtons),
                takeoff_velocity_meters_per_second(trial, epoch, start, takeoff, gravity)};
    }
    // From here start + 2 <= takeoff <= n: both read the pairs of samples
    // (i - 1, i) for start < i < takeoff, the impulse's trapezoids and the
    // velocity's steps alike, so the two independent sums share the reads.
    const auto& force = trial.samples;
    // Without a weight the velocity has no number either.
    const double weight = epoch.level.number().value_or(std::numeric_limits<double>::quiet_NaN());
    const double mass = weight / gravity;
    const double dt = 1.0 / trial.sample_rate_hz;
    NeumaierSum sum;
    double velocity = 0.0;
    double before = (force[start] - weight) / mass;
    for (std::size_t i = start + 1; i < takeoff; ++i) {
        sum.add((force[i - 1] + force[i]) * 0.5 - offset_newtons);
        const double here = (force[i] - weight) / mass;
        velocity = ((before + here) * 0.5) * dt + velocity;
        before = here;
    }
    return {{sum.total() * dt, false}, velocity};
}

namespace trial_cpp {
namespace {

// A sample a run back on the plate can hold: finite and above the threshold.
bool on_the_plate(double x, double threshold) { return std::isfinite(x) && x > threshold; }

#if TAVROLIN_WIDE_PASS
// A sample on the plate: ordered compares above the threshold and below
// infinity take exactly the finite samples above it.
struct OnThePlate {
    double threshold;
    __attribute__((target("avx2"))) __m256d operator()(__m256d v) const {
        return _mm256_and_pd(
            _mm256_cmp_pd(v, _mm256_set1_pd(threshold), _CMP_GT_OQ),
            _mm256_cmp_pd(v, _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ));
    }
};
#endif

std::size_t pass_in_flight(const double* x, std::size_t i, std::size_t n, double threshold) {
#if TAVROLIN_WIDE_PASS
    if (wide_pass_available()) i = wide_pass(x, i, n, OnThePlate{threshold});
#endif
    return narrow_pass(x, i, n, [&](double sample) { return on_the_plate(sample, threshold); });
}

}  // namespace
}  // namespace trial_cpp

std::optional<std::size_t> return_to_the_plate(std::span<const double> samples, std::size_t start,
                                               double threshold_newtons, double confirm_newtons) {
    const std::size_t n = samples.size();
    if (start >= n || !std::isfinite(samples[start]) || samples[start] > threshold_newtons) {
        return std::nullopt;
    }
    const bool any_run_confirms = !std::isfinite(confirm_newtons);
    std::optional<std::size_t> run_start;
    for (std::size_t i = start; i < n; ++i) {
        // Where no run is under way, samples none of which is on the plate
        // leave it so, and are passed together.
        if (!run_start) {
            i = trial_cpp::pass_in_flight(samples.data(), i, n, threshold_newtons);
            if (i == n) break;
        }
        const double x = samples[i];
        if (!std::isfinite(x) || !(x > threshold_newtons)) {
            run_start.reset();
            continue;
        }
        if (!run_start) run_start = i;
        if (any_run_confirms || x >= confirm_newtons) return run_start;
    }
    return std::nullopt;
}

}  // namespace tavrolin::core
