#include "core/statistics.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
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
        std::size_t i = 0;
        while (i < samples.size() && !std::isfinite(samples[i])) ++i;
        all_finite_ = i == 0;
        double largest = 0.0;
        if (i < samples.size()) {
            if (std::fabs(samples[i]) > 1e100) return;
            centre_ = samples[i];
        }
        // Large and not finite are told apart only once a sample is either.
        // The largest square is kept in four lanes, so that no lane waits on
        // another; a maximum is the same in any order.
        bool unusual = false;
        double lanes[4] = {0.0, 0.0, 0.0, 0.0};
        ++i;
        for (; i + 4 <= samples.size(); i += 4) {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                const double x = samples[i + lane];
                unusual |= !(std::fabs(x) <= 1e100);
                const double d = x - centre_;
                lanes[lane] = d * d > lanes[lane] ? d * d : lanes[lane];
            }
        }
        for (; i < samples.size(); ++i) {
            const double x = samples[i];
            unusual |= !(std::fabs(x) <= 1e100);
            const double d = x - centre_;
            lanes[0] = d * d > lanes[0] ? d * d : lanes[0];
        }
        for (const double lane : lanes) largest = lane > largest ? lane : largest;
        if (unusual) {
            largest = 0.0;
            for (double x : samples) {
                if (!std::isfinite(x)) {
                    all_finite_ = false;
                    continue;
                }
                if (std::fabs(x) > 1e100) return;
                const double d = x - centre_;
                if (d * d > largest) largest = d * d;
            }
        }
        const double epsilon = std::numeric_limits<double>::epsilon();
        const double scale = largest + centre_ * centre_ + 1e-300;
        tolerance_ = (1e-12 + (32.0 * static_cast<double>(w) + 64.0) * epsilon) * scale;
        active_ = true;
    }

    bool active() const { return active_; }

    // A window with its screen variance.
    struct Screened {
        std::size_t start;
        double approximate;
    };

    // The admissible windows, in order, whose screen variance is not above
    // the least of all for certain, with the least; none when no window is
    // admissible. A window is kept when it is not certainly above the least
    // so far, which is never below the least of all, so every window left
    // out is certainly above the least, and the kept ones are sifted again
    // against the least once it is known.
    std::optional<double> candidates(const std::vector<unsigned char>& admissible,
                                     std::vector<Screened>& out) const {
        const std::optional<double> least =
            all_finite_ ? candidates_of<true>(admissible, out) : candidates_of<false>(admissible, out);
        if (least) {
            std::erase_if(out, [&](const Screened& window) {
                return certainly_above_approximate(window.approximate, *least);
            });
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
    // The screen's variances cannot be NaN (every deviation is finite and
    // its square far from overflow), so the least is a plain minimum.
    template <bool AllFinite>
    std::optional<double> candidates_of(const std::vector<unsigned char>& admissible,
                                        std::vector<Screened>& out) const {
        const double width = static_cast<double>(w_);
        const std::size_t windows = admissible.size();
        const auto deviation_at = [this](std::size_t i) {
            if constexpr (AllFinite) return samples_[i] - centre_;
            return deviation(i);
        };
        bool any = false;
        double least = 0.0;
        for (std::size_t block = 0; block < windows; block += w_) {
            // The block's first window summed in four lanes: the tolerance
            // bounds the rounding of a sum of w terms in any order.
            double lanes1[4] = {0.0, 0.0, 0.0, 0.0};
            double lanes2[4] = {0.0, 0.0, 0.0, 0.0};
            std::size_t i = block;
            for (; i + 4 <= block + w_; i += 4) {
                for (std::size_t lane = 0; lane < 4; ++lane) {
                    const double d = deviation_at(i + lane);
                    lanes1[lane] += d;
                    lanes2[lane] += d * d;
                }
            }
            for (; i < block + w_; ++i) {
                const double d = deviation_at(i);
                lanes1[0] += d;
                lanes2[0] += d * d;
            }
            const double base1 = (lanes1[0] + lanes1[1]) + (lanes1[2] + lanes1[3]);
            const double base2 = (lanes2[0] + lanes2[1]) + (lanes2[2] + lanes2[3]);
            double entered1 = 0.0;
            double entered2 = 0.0;
            double left1 = 0.0;
            double left2 = 0.0;
            for (std::size_t k = block; k < block + w_ && k < windows; ++k) {
                if (k > block) {
                    const double in = deviation_at(k + w_ - 1);
                    const double out_of = deviation_at(k - 1);
                    entered1 += in;
                    entered2 += in * in;
                    left1 += out_of;
                    left2 += out_of * out_of;
                }
                if (!admissible[k]) continue;
                const double mean = ((base1 + entered1) - left1) / width;
                const double variance = ((base2 + entered2) - left2) / width - mean * mean;
                if (!any || variance < least) least = variance;
                any = true;
                if (!certainly_above_approximate(variance, least)) out.push_back({k, variance});
            }
        }
        if (!any) return std::nullopt;
        return least;
    }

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
    bool all_finite_ = false;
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

    // Per window: whether it may be compared.
    std::vector<unsigned char> admissible(windows, 0);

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

    // Every window whose variance was computed, in window order; a window
    // left out cannot be the choice or tie with it.
    struct Computed {
        std::size_t start;
        double mean;
        double variance;
    };
    std::vector<Computed> computed;
    // Written as "not (later >= chosen)" so that a NaN variance on either side
    // replaces the choice, as the comparison rule has it.
    std::optional<std::size_t> chosen;  // into `computed`
    auto compare = [&](std::size_t k, double mean, double variance) {
        computed.push_back(Computed{k, mean, variance});
        if (!chosen || !(variance >= computed[*chosen].variance)) chosen = computed.size() - 1;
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
        computed.reserve(windows - rejected);
        for (std::size_t k = 0; k < windows; ++k) {
            if (!admissible[k]) continue;
            const double mean = (s1[k + w] - s1[k]) / width;
            compare(k, mean, (s2[k + w] - s2[k]) / width - mean * mean);
        }
    } else {
        // The compensated two-pass form has no running equivalent that keeps
        // its last bit, so a window is summed afresh whenever it could matter.
        // A screen of running sums tells the windows that cannot: those whose
        // variance is certainly above the least exact variance, and those
        // certainly above the best so far (the best only falls), can neither
        // become the choice nor tie with it. The chosen window and its ties
        // are among those summed.
        const auto exact = [&](std::size_t k) {
            const auto window = samples.subspan(k, w);
            const double mean = neumaier_sum(window) / width;
            const double root = std::sqrt(compensated_squared_deviations(window, mean) / width);
            compare(k, mean, root * root);
        };
        VarianceScreen screen(samples, w);
        std::vector<VarianceScreen::Screened> candidates;
        if (screen.active() && screen.candidates(admissible, candidates)) {
            for (const VarianceScreen::Screened& window : candidates) {
                if (chosen && screen.certainly_above(window.approximate,
                                                     computed[*chosen].variance)) {
                    continue;
                }
                exact(window.start);
            }
        } else {
            for (std::size_t k = 0; k < windows; ++k) {
                if (admissible[k]) exact(k);
            }
        }
    }
    if (!chosen) return std::nullopt;

    LowestVarianceWindow result;
    result.start = computed[*chosen].start;
    result.mean = computed[*chosen].mean;
    result.variance = computed[*chosen].variance;
    result.rejected_window_count = rejected;
    result.compared_window_count = windows - rejected;
    result.tied_mean_lowest = std::numeric_limits<double>::infinity();
    result.tied_mean_highest = -std::numeric_limits<double>::infinity();
    for (const Computed& window : computed) {
        if (window.variance != result.variance) continue;
        ++result.tied_window_count;
        if (window.mean < result.tied_mean_lowest) result.tied_mean_lowest = window.mean;
        if (window.mean > result.tied_mean_highest) result.tied_mean_highest = window.mean;
    }
    return result;
}

namespace {

// The first index of the extreme value in [first, end), NaN passed over:
// `better` is strict, so a later equal value never displaces an earlier one.
template <class Better>
std::optional<std::size_t> first_extreme_index(std::span<const double> values, std::size_t first,
                                                std::size_t end, Better better) {
    const std::size_t stop = std::min(end, values.size());
    std::size_t i = first;
    while (i < stop && std::isnan(values[i])) ++i;
    if (i >= stop) return std::nullopt;
    std::size_t at = i;
    double best = values[i];
    for (++i; i < stop; ++i) {
        // NaN compares false, so it is passed over.
        if (better(values[i], best)) {
            best = values[i];
            at = i;
        }
    }
    return at;
}

}  // namespace

std::optional<std::size_t> first_minimum_index(std::span<const double> values, std::size_t first,
                                               std::size_t end) {
    return first_extreme_index(values, first, end, std::less<double>{});
}

std::optional<std::size_t> first_maximum_index(std::span<const double> values, std::size_t first,
                                               std::size_t end) {
    return first_extreme_index(values, first, end, std::greater<double>{});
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
