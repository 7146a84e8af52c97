#include "core/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/numeric.hpp"

namespace tavrolin::core {

std::optional<DispersionEstimator> dispersion_estimator_from_published_str(std::string_view text) {
    if (text == "population") return DispersionEstimator::population;
    if (text == "sample") return DispersionEstimator::sample;
    return std::nullopt;
}

std::string_view published_name(DispersionEstimator estimator) {
    return estimator == DispersionEstimator::sample ? "sample" : "population";
}

std::size_t divisor_offset(DispersionEstimator estimator) {
    return estimator == DispersionEstimator::sample ? 1 : 0;
}

std::string_view option_word(VarianceAccumulation accumulation) {
    return accumulation == VarianceAccumulation::cumulative_sum_of_squares
               ? "cumulative_sum_of_squares"
               : "two_pass";
}

std::optional<double> median(std::span<const double> values) {
    const std::size_t n = values.size();
    if (n == 0) return std::nullopt;
    if (n == 1) return values[0];
    std::vector<double> copy(values.begin(), values.end());
    // Selecting the middle element under the same total order a full sort uses
    // gives the same element, in linear time.
    const auto middle = copy.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(copy.begin(), middle, copy.end(), total_order_less);
    const double upper = *middle;
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(copy.begin(), middle, total_order_less);
    return (lower + upper) * 0.5;
}

double compensated_mean(std::span<const double> values) {
    return neumaier_sum(values) / static_cast<double>(values.size());
}

double compensated_squared_deviations(std::span<const double> values, double mean) {
    NeumaierSum sum;
    for (double x : values) {
        const double deviation = x - mean;
        sum.add(deviation * deviation);
    }
    return sum.total();
}

namespace {

// Window variances from running sums in extended precision, centred on the
// first sample, to within a stated tolerance of the exact two-pass value.
// The sums are recomputed every w windows so that their drift stays bounded.
// The tolerance covers the rounding of both computations many times over:
// the running sums err by at most a few (w + 2) * epsilon(long double) times
// the largest squared deviation from the centre, and the two-pass value by a
// few epsilon(double) times the variance plus epsilon^2 times the squared
// mean. Traces with samples beyond 1e100 (whose squares could overflow and
// give NaN variances) are not screened at all.
class VarianceScreen {
public:
    VarianceScreen(std::span<const double> samples, std::size_t w) : samples_(samples), w_(w) {
        bool first = true;
        long double largest = 0.0L;
        for (double x : samples) {
            if (!std::isfinite(x)) continue;
            if (std::fabs(x) > 1e100) return;
            if (first) {
                centre_ = x;
                first = false;
            }
            const long double d = static_cast<long double>(x) - centre_;
            if (d * d > largest) largest = d * d;
        }
        const long double epsilon = std::numeric_limits<long double>::epsilon();
        const long double scale = largest + centre_ * centre_ + 1e-300L;
        tolerance_ = (1e-12L + (32.0L * static_cast<long double>(w) + 64.0L) * epsilon) * scale;
        active_ = true;
    }

    // Moves the sums to window k; called for every k in ascending order.
    void advance_to(std::size_t k) {
        if (!active_) return;
        if (k % w_ == 0) {
            s1_ = 0.0L;
            s2_ = 0.0L;
            for (std::size_t i = k; i < k + w_; ++i) add(i, 1.0L);
        } else {
            add(k + w_ - 1, 1.0L);
            add(k - 1, -1.0L);
        }
    }

    // Whether the current window's exact variance is above `best` for certain.
    bool certainly_above(double best) const {
        if (!active_) return false;
        const long double width = static_cast<long double>(w_);
        const long double mean = s1_ / width;
        const long double approx = s2_ / width - mean * mean;
        return approx - tolerance_ > static_cast<long double>(best);
    }

private:
    // Samples that carry no number only ever sit in rejected windows; they
    // count as the centre so that the sums around them stay finite.
    void add(std::size_t i, long double sign) {
        const double x = samples_[i];
        const long double d = std::isfinite(x) ? static_cast<long double>(x) - centre_ : 0.0L;
        s1_ += sign * d;
        s2_ += sign * (d * d);
    }

    std::span<const double> samples_;
    std::size_t w_;
    long double centre_ = 0.0L;
    long double tolerance_ = 0.0L;
    long double s1_ = 0.0L;
    long double s2_ = 0.0L;
    bool active_ = false;
};

}  // namespace

std::optional<LowestVarianceWindow> lowest_variance_window(std::span<const double> samples,
                                                           std::size_t window_samples,
                                                           std::optional<double> floor_newtons,
                                                           VarianceAccumulation accumulation) {
    const std::size_t n = samples.size();
    const std::size_t w = window_samples;
    if (w < 2 || n < w) return std::nullopt;
    const std::size_t windows = n - w + 1;
    const double width = static_cast<double>(w);

    // Per window: whether it may be compared, and its mean and variance.
    std::vector<unsigned char> admissible(windows, 0);
    std::vector<double> means(windows, 0.0);
    std::vector<double> variances(windows, 0.0);

    auto barred = [&](double x) {
        if (!std::isfinite(x)) return true;
        return floor_newtons.has_value() && x <= *floor_newtons;
    };
    std::size_t barred_in_window = 0;
    for (std::size_t i = 0; i < w; ++i) barred_in_window += barred(samples[i]) ? 1 : 0;
    std::size_t rejected = 0;
    for (std::size_t k = 0; k < windows; ++k) {
        if (k > 0) {
            barred_in_window -= barred(samples[k - 1]) ? 1 : 0;
            barred_in_window += barred(samples[k + w - 1]) ? 1 : 0;
        }
        admissible[k] = barred_in_window == 0 ? 1 : 0;
        if (!admissible[k]) ++rejected;
    }

    // Written as "not (later >= chosen)" so that a NaN variance on either side
    // replaces the choice, as the comparison rule has it.
    std::optional<std::size_t> chosen;
    auto compare = [&](std::size_t k) {
        if (!chosen || !(variances[k] >= variances[*chosen])) chosen = k;
    };

    if (accumulation == VarianceAccumulation::cumulative_sum_of_squares) {
        // Plain running sums in sample order. A sample that carries no number
        // adds nothing: every window holding it is rejected above, and the
        // windows after it keep sums that can still be differenced.
        std::vector<double> s1(n + 1, 0.0);
        std::vector<double> s2(n + 1, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = std::isfinite(samples[i]) ? samples[i] : 0.0;
            s1[i + 1] = s1[i] + x;
            s2[i + 1] = s2[i] + x * x;
        }
        for (std::size_t k = 0; k < windows; ++k) {
            if (!admissible[k]) continue;
            const double mean = (s1[k + w] - s1[k]) / width;
            means[k] = mean;
            variances[k] = (s2[k + w] - s2[k]) / width - mean * mean;
            compare(k);
        }
    } else {
        // The compensated two-pass form has no running equivalent that keeps
        // its last bit, so a window is summed afresh whenever it could matter.
        // A screen of running sums tells the windows that cannot: those whose
        // variance is certainly above the best so far can neither become the
        // choice nor tie with it (the best only falls), and are marked +inf.
        VarianceScreen screen(samples, w);
        for (std::size_t k = 0; k < windows; ++k) {
            screen.advance_to(k);
            if (!admissible[k]) continue;
            if (chosen && screen.certainly_above(variances[*chosen])) {
                variances[k] = std::numeric_limits<double>::infinity();
                continue;
            }
            const auto window = samples.subspan(k, w);
            const double mean = neumaier_sum(window) / width;
            const double root = std::sqrt(compensated_squared_deviations(window, mean) / width);
            means[k] = mean;
            variances[k] = root * root;
            compare(k);
        }
    }
    if (!chosen) return std::nullopt;

    LowestVarianceWindow result;
    result.start = *chosen;
    result.mean = means[*chosen];
    result.variance = variances[*chosen];
    result.rejected_window_count = rejected;
    result.compared_window_count = windows - rejected;
    result.tied_mean_lowest = std::numeric_limits<double>::infinity();
    result.tied_mean_highest = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < windows; ++k) {
        if (!admissible[k] || variances[k] != result.variance) continue;
        ++result.tied_window_count;
        if (means[k] < result.tied_mean_lowest) result.tied_mean_lowest = means[k];
        if (means[k] > result.tied_mean_highest) result.tied_mean_highest = means[k];
    }
    return result;
}

std::optional<std::size_t> first_minimum_index(std::span<const double> values, std::size_t first,
                                               std::size_t end) {
    std::optional<std::size_t> at;
    for (std::size_t i = first; i < end && i < values.size(); ++i) {
        if (std::isnan(values[i])) continue;
        if (!at || values[i] < values[*at]) at = i;
    }
    return at;
}

std::optional<std::size_t> first_maximum_index(std::span<const double> values, std::size_t first,
                                               std::size_t end) {
    std::optional<std::size_t> at;
    for (std::size_t i = first; i < end && i < values.size(); ++i) {
        if (std::isnan(values[i])) continue;
        if (!at || values[i] > values[*at]) at = i;
    }
    return at;
}

namespace {

// 2^64 as a double: the first product that no longer fits a 64-bit count.
constexpr double count_limit = 18446744073709551616.0;

std::size_t saturated(double whole) {
    if (!(whole > 0.0)) return 0;
    if (whole >= count_limit) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(whole);
}

}  // namespace

std::size_t count_toward_zero(double product) { return saturated(std::trunc(product)); }

std::size_t count_half_away_from_zero(double product) { return saturated(std::round(product)); }

}  // namespace tavrolin::core
