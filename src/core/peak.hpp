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

}  // namespace tavrolin::core
