#pragma once

#include <cstddef>
#include <span>
#include <variant>

namespace tavrolin::core {

// F(t) = a + b * (1 - exp(-t / tau)), with t from the span's first sample.
struct ExponentialRise {
    double offset_newtons = 0.0;
    double amplitude_newtons = 0.0;
    double tau_seconds = 0.0;
    double mean_absolute_percentage_error = 0.0;
};

struct ExponentialRiseSpanTooShort {  // fewer than three samples; end after clipping
    std::size_t start = 0;
    std::size_t end = 0;
};
struct ExponentialRiseNoFit {};
using ExponentialRiseError = std::variant<ExponentialRiseSpanTooShort, ExponentialRiseNoFit>;

// Golden-section search on ln tau over [ln dt, ln((n - 1) dt)], exactly 200
// steps, with a and b by linear least squares at every tau tried.
std::variant<ExponentialRise, ExponentialRiseError> fit_exponential_rise(
    std::span<const double> samples, std::size_t start, std::size_t end, double dt);

}  // namespace tavrolin::core
