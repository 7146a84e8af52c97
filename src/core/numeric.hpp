#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace tavrolin::core {

// Neumaier's compensated sum. Sums of samples go through this so that a long
// quiet-standing epoch does not lose the small terms to the large running sum.
struct NeumaierSum {
    double sum = 0.0;
    double compensation = 0.0;

    void add(double x) {
        const double t = sum + x;
        // Magnitudes as fabs (a mask, not a compare and select): -0 and NaN
        // compare here as they would under any other way of taking them.
        if (std::fabs(sum) >= std::fabs(x)) {
            compensation += (sum - t) + x;
        } else {
            compensation += (x - t) + sum;
        }
        sum = t;
    }
    double total() const { return sum + compensation; }
};

inline double neumaier_sum(std::span<const double> values) {
    NeumaierSum s;
    for (double x : values) s.add(x);
    return s.total();
}

// A sample as a search reads it: one that carries no number (NaN or an
// infinity) becomes NaN, which no compare admits and every extreme passes
// over, so an infinity leads a search where NaN at the same place leads it.
inline double number_or_nan(double x) {
    return std::isfinite(x) ? x : std::numeric_limits<double>::quiet_NaN();
}

// Key under which doubles order as IEEE totalOrder: negative NaN, -inf,
// negatives, -0, +0, positives, +inf, positive NaN.
inline std::int64_t total_order_key(double x) {
    auto bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

inline bool total_order_less(double a, double b) {
    return total_order_key(a) < total_order_key(b);
}

}  // namespace tavrolin::core
