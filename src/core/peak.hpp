#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <variant>

#include "core/smoothing.hpp"

namespace tavrolin::core {

// The span holds no sample; `end` is the end after clipping to the series.
struct SpanSelectsNoSamples {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The span holds samples that are NaN or infinite.
struct SpanCarriesNoNumber {
    std::size_t span_start_sample = 0;
    std::size_t span_last_sample = 0;  // inclusive
    std::size_t first_sample_carrying_no_number = 0;
    std::size_t samples_carrying_no_number = 0;
    std::size_t samples_read = 0;
};

using SpanError = std::variant<SpanSelectsNoSamples, SpanCarriesNoNumber, SmoothingError>;

// The samples of [start, stop) that carry no number, or none when all carry one.
std::optional<SpanCarriesNoNumber> samples_carrying_no_number(std::span<const double> samples,
                                                              std::size_t start, std::size_t stop);

// The largest sample of [start, min(end, n)).
std::variant<double, SpanError> maximum_over(std::span<const double> samples, std::size_t start,
                                             std::size_t end);

// The largest value of the moving average of `window_samples` samples over
// [start, min(end, n)). The average spreads every sample into its neighbours,
// so any sample of the trace that carries no number fails it.
std::variant<double, SpanError> maximum_of_moving_average_over(std::span<const double> samples,
                                                               std::size_t start, std::size_t end,
                                                               std::size_t window_samples);

// The force level at a percentage of a peak: (fraction x peak) / 100, the
// product first. A level that rounding puts above the peak, for a fraction
// of at most 100, is the peak itself, so 100 percent stops where force
// reaches the peak rather than nowhere.
double level_at_fraction_of_peak(double fraction_pct, double peak);

}  // namespace tavrolin::core
