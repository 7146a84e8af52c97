#include "core/statistics.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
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
    // Selecting the middle element under the same total order a full sort uses
    // gives the same element, in linear time. The selection runs on the
    // order's integer keys, which compare as the doubles do and give each
    // double back bit for bit (the key of a key is the double's bits).
    std::vector<std::int64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = total_order_key(values[i]);
    const auto middle = keys.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(keys.begin(), middle, keys.end());
    const auto value_of = [](std::int64_t key) {
        return std::bit_cast<double>(total_order_key(std::bit_cast<double>(key)));
    };
    const double upper = value_of(*middle);
    if (n % 2 == 1) return upper;
    const double lower = value_of(*std::max_element(keys.begin(), middle));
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

// Window variances from running sums, centred on the first sample, to within
// a stated tolerance of the exact two-pass value. The sums start afresh every
// w windows, so that their drift stays bounded; in between, the samples that
// enter and the samples that leave are summed apart. The tolerance covers the
// rounding of both computations many times over: each sum holds at most w
// terms, each erring by at most epsilon times w + 1 times the largest squared
// deviation from the centre, which the division by w brings to a few
// (w + 2) * epsilon times that deviation for the variance; the two-pass value
// errs by a few epsilon times the variance plus epsilon^2 times the squared
// mean. Traces with samples beyond 1e100 (whose squares could overflow and
// give NaN variances) are not screened at all.
class VarianceScreen {
public:
    VarianceScreen(std::span<const double> samples, std::size_t w) : samples_(samples), w_(w) {
        bool first = true;
        double largest = 0.0;
        for (double x : samples) {
            if (!std::isfinite(x)) continue;
            if (std::fabs(x) > 1e100) return;
            if (first) {
                centre_ = x;
                first = false;
            }
            const double d = x - centre_;
            if (d * d > largest) largest = d * d;
        }
        const double epsilon = std::numeric_limits<double>::epsilon();
        const double scale = largest + centre_ * centre_ + 1e-300;
        tolerance_ = (1e-12 + (32.0 * static_cast<double>(w) + 64.0) * epsilon) * scale;
        active_ = true;
    }

    bool active() const { return active_; }

    // The screen's variance of every admissible window, written to `out`;
    // the least of them, none when no window is admissible.
    std::optional<double> approximate_all(const std::vector<unsigned char>& admissible,
                                          std::vector<double>& out) const {
        const double width = static_cast<double>(w_);
        const std::size_t windows = admissible.size();
        std::optional<double> least;
        for (std::size_t block = 0; block < windows; block += w_) {
            double base1 = 0.0;
            double base2 = 0.0;
            for (std::size_t i = block; i < block + w_; ++i) {
                const double d = deviation(i);
                base1 += d;
                base2 += d * d;
            }
            double entered1 = 0.0;
            double entered2 = 0.0;
            double left1 = 0.0;
            double left2 = 0.0;
            for (std::size_t k = block; k < block + w_ && k < windows; ++k) {
                if (k > block) {
                    const double in = deviation(k + w_ - 1);
                    const double out_of = deviation(k - 1);
                    entered1 += in;
                    entered2 += in * in;
                    left1 += out_of;
                    left2 += out_of * out_of;
                }
                if (!admissible[k]) continue;
                const double mean = ((base1 + entered1) - left1) / width;
                out[k] = ((base2 + entered2) - left2) / width - mean * mean;
                if (!least || out[k] < *least) least = out[k];
            }
        }
        return least;
    }

    // Whether the exact variance of a window of this approximate variance is
    // above `best` for certain.
    bool certainly_above(double approximate, double best) const {
        return active_ && approximate - tolerance_ > best;
    }

    // Whether it is above, for certain, the exact variance of a window whose
    // approximate variance is `least`.
    bool certainly_above_approximate(double approximate, double least) const {
        return active_ && approximate - tolerance_ > least + tolerance_;
    }

private:
    // Samples that carry no number only ever sit in rejected windows; they
    // count as the centre so that the sums around them stay finite.
    double deviation(std::size_t i) const {
        const double x = samples_[i];
        return std::isfinite(x) ? x - centre_ : 0.0;
    }

    std::span<const double> samples_;
    std::size_t w_;
    double centre_ = 0.0;
    double tolerance_ = 0.0;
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
    // A window is admissible when the last barred sample up to its end lies
    // before its start.
    std::optional<std::size_t> last_barred;
    for (std::size_t i = 0; i + 1 < w; ++i) {
        if (barred(samples[i])) last_barred = i;
    }
    std::size_t rejected = 0;
    for (std::size_t k = 0; k < windows; ++k) {
        if (barred(samples[k + w - 1])) last_barred = k + w - 1;
        admissible[k] = !last_barred || *last_barred < k ? 1 : 0;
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
        // The screen's variance of every window first, and the least of them,
        // so that only the windows within the tolerance of it are summed
        // afresh: every other window is certainly above the least exact
        // variance, and the chosen window and its ties are among those summed.
        VarianceScreen screen(samples, w);
        std::optional<double> least;
        if (screen.active()) least = screen.approximate_all(admissible, variances);
        for (std::size_t k = 0; k < windows; ++k) {
            if (!admissible[k]) continue;
            if (least && (screen.certainly_above_approximate(variances[k], *least) ||
                          (chosen && screen.certainly_above(variances[k], variances[*chosen])))) {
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
