#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavrolin::core {

// Which standard deviation stands beside a reduced value: the sum of squared
// deviations divided by n (population) or by n - 1 (sample).
enum class DispersionEstimator : std::uint8_t { population = 0, sample = 1 };

// "population" or "sample" exactly (case-sensitive, no trimming); none otherwise.
std::optional<DispersionEstimator> dispersion_estimator_from_published_str(std::string_view text);
std::string_view published_name(DispersionEstimator estimator);

// What the estimator takes off the count before dividing: 1 for sample, 0 for population.
std::size_t divisor_offset(DispersionEstimator estimator);

// How the lowest-variance search computes each window's variance.
enum class VarianceAccumulation : std::uint8_t {
    two_pass = 0,                   // compensated mean, then compensated squared deviations
    cumulative_sum_of_squares = 1,  // plain running sums of x and x*x, differenced per window
};
std::string_view option_word(VarianceAccumulation accumulation);

// Median under the total order of doubles (a positive NaN sorts last); none when empty.
std::optional<double> median(std::span<const double> values);

// Compensated mean of the values (their Neumaier sum over their count).
double compensated_mean(std::span<const double> values);

// Compensated sum of (x - mean) * (x - mean) over the values.
double compensated_squared_deviations(std::span<const double> values, double mean);

struct LowestVarianceWindow {
    std::size_t start = 0;  // relative to the searched span
    double mean = 0.0;
    double variance = 0.0;  // population form, as the search computed it
    // The compensated sum of squared deviations about `mean`, when the search
    // summed the window in the two-pass form; none for running sums.
    std::optional<double> squared_deviations;
    std::size_t compared_window_count = 0;
    std::size_t tied_window_count = 0;
    // Windows that were not compared: a sample at or below the floor, or a
    // sample that carries no number (NaN or infinite).
    std::size_t rejected_window_count = 0;
    double tied_mean_lowest = 0.0;
    double tied_mean_highest = 0.0;
};

// The window of w samples with the least variance over `samples`, the earliest
// of equal variances. A window holding a sample at or below `floor_newtons`, or
// one that carries no number, is rejected rather than compared, so one bad
// sample can never become the weight. None when w < 2, w exceeds the span, or
// every window is rejected.
std::optional<LowestVarianceWindow> lowest_variance_window(std::span<const double> samples,
                                                           std::size_t window_samples,
                                                           std::optional<double> floor_newtons,
                                                           VarianceAccumulation accumulation);

// Whether a window the search left out for holding samples without a number
// (NaN or an infinity), and no sample at or below the floor, could have been
// the quietest or tied with the chosen one: the least variance such a window
// can have, whatever its missing samples were, is its other samples' squared
// deviations about their own mean over the window length, and that, less
// what its own rounding could have added, is at most the chosen variance
// (plus `slack`, what the search's own rounding could take off it). So a
// window whose other samples are all one value is seen to tie with a chosen
// variance of zero, whatever level either lies at. The first such window's
// start, or none. A chosen variance of infinity asks whether any such window
// could have been compared at all.
std::optional<std::size_t> window_left_out_could_be_quieter(std::span<const double> samples,
                                                            std::size_t window_samples,
                                                            std::optional<double> floor_newtons,
                                                            const LowestVarianceWindow& chosen,
                                                            double slack = 0.0);

// Running sums run past a sample without a number: the search adds nothing
// for it, a finite value adds itself, and every window after it is
// differenced from sums rounded differently. The first compared window (at or
// above the floor, every sample a number) other than the chosen one whose
// variance, as the search computed it, lies within that rounding of the
// chosen variance, where one of the two comes after such a sample; or none.
// A missing sample is taken to be at most sixteen times the largest magnitude
// the recording holds.
std::optional<std::size_t> running_sums_could_reorder(std::span<const double> samples,
                                                      std::size_t window_samples,
                                                      std::optional<double> floor_newtons,
                                                      const LowestVarianceWindow& chosen);

// The most that rounding could take off a left-out window's running-sum
// variance against the chosen one's, under the same reach of a missing sample.
double running_sums_slack(std::span<const double> samples, std::size_t window_samples,
                          const LowestVarianceWindow& chosen);

// The earliest of equal minima (maxima) of values[first, end), skipping
// samples that carry no number (NaN or an infinity); a later value replaces it
// only when strictly smaller (greater). None when the stretch is empty or
// carries no number.
std::optional<std::size_t> first_minimum_index(std::span<const double> values, std::size_t first,
                                               std::size_t end);
std::optional<std::size_t> first_maximum_index(std::span<const double> values, std::size_t first,
                                               std::size_t end);

// Seconds-times-rate products become whole sample counts in two ways. Both
// take NaN and negative products as 0 and products of 2^64 or more as the
// largest count.
std::size_t count_toward_zero(double product);
std::size_t count_half_away_from_zero(double product);

}  // namespace tavrolin::core
