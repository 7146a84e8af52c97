/*
 * Span checks and maximum searches over sample series. samples_carrying_no_number counts the
 * non-finite samples of a span and acts as the gate for both maximum searches. A span holding a
 * NaN or an infinity yields SpanCarriesNoNumber instead of a value, and a span left empty after
 * clipping yields SpanSelectsNoSamples.
 */
#include "core/peak.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/assert.hpp"

namespace tavrolin::core {

std::optional<SpanCarriesNoNumber> samples_carrying_no_number(std::span<const double> samples,
                                                              std::size_t start, std::size_t stop) {
    // Every rule calls this with a span it worked out itself, and a span past
    // the trace would read memory that is not the recording.
    TAVROLIN_ASSERT(start >= stop || stop <= samples.size(),
                    "samples counted for a number up to sample " + std::to_string(stop) +
                        " of a trace of " + std::to_string(samples.size()));
    SpanCarriesNoNumber found;
    for (std::size_t i = start; i < stop; ++i) {
        if (std::isfinite(samples[i])) continue;
        // Only the first non-finite index is recorded; the count keeps growing.
        if (found.samples_carrying_no_number == 0) found.first_sample_carrying_no_number = i;
        ++found.samples_carrying_no_number;
    }
    // An empty span (start >= stop) reads nothing and returns nullopt, so stop - 1 is never formed
    // for it.
    if (found.samples_carrying_no_number == 0) return std::nullopt;
    found.span_start_sample = start;
    found.span_last_sample = stop - 1;
    found.samples_read = stop - start;
    return found;
}

namespace peak_cpp {
namespace {

std::variant<double, SpanError> largest(std::span<const double> values, std::size_t start,
                                        std::size_t end) {
    const std::size_t stop = end < values.size() ? end : values.size();
    // The error carries the clipped end, e.g. start 10 and end 50 on 8 samples report {10, 8}.
    if (start >= stop) return SpanSelectsNoSamples{start, stop};
    if (auto bad = samples_carrying_no_number(values, start, stop)) return *bad;
    // The span is non-empty and all finite here, so the result is always one of its samples.
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t i = start; i < stop; ++i) {
        if (values[i] > top) top = values[i];
    }
    return top;
}

}  // namespace
}  // namespace peak_cpp

std::variant<double, SpanError> maximum_over(std::span<const double> samples, std::size_t start,
                                             std::size_t end) {
    return peak_cpp::largest(samples, start, end);
}

std::variant<double, SpanError> maximum_of_moving_average_over(std::span<const double> samples,
                                                               std::size_t start, std::size_t end,
                                                               std::size_t window_samples) {
    if (window_samples <= 1) return maximum_over(samples, start, end);
    auto smoothed = savitzky_golay_interpolated_edges(samples, window_samples, 0);
    if (auto* error = std::get_if<SmoothingError>(&smoothed)) return *error;
    // This checks the whole trace, after any smoothing error, so a non-number anywhere fails even
    // when the span itself is empty.
    if (auto bad = samples_carrying_no_number(samples, 0, samples.size())) return *bad;
    return peak_cpp::largest(std::get<std::vector<double>>(smoothed), start, end);
}

double level_at_fraction_of_peak(double fraction_pct, double peak) {
    const double level = (fraction_pct * peak) / 100.0;
    // Above 100 percent the product is returned unclamped.
    return fraction_pct <= 100.0 && level > peak ? peak : level;
}

}  // namespace tavrolin::core
