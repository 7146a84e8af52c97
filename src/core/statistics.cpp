#include "core/statistics.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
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

namespace statistics_cpp {
namespace {

// The middle of the keys [keys, keys + count) whose upper middle has rank
// `upper_rank` among them, under the order of the keys, selected in place;
// for an even total the mean of it and the key just below.
double middle_of_keys(std::int64_t* keys, std::size_t count, std::size_t upper_rank, bool even) {
    std::int64_t* const middle = keys + upper_rank;
    std::nth_element(keys, middle, keys + count);
    const auto value_of = [](std::int64_t key) {
        return std::bit_cast<double>(total_order_key(std::bit_cast<double>(key)));
    };
    const double upper = value_of(*middle);
    if (!even) return upper;
    const double lower = value_of(*std::max_element(keys, middle));
    return (lower + upper) * 0.5;
}

}  // namespace
}  // namespace statistics_cpp

std::optional<double> median(std::span<const double> values) {
    const std::size_t n = values.size();
    if (n == 0) return std::nullopt;
    if (n == 1) return values[0];
    // Selecting the middle element under the same total order a full sort uses
    // gives the same element, in linear time. The selection runs on the
    // order's integer keys, which compare as the doubles do and give each
    // double back bit for bit (the key of a key is the double's bits).
    const auto key_store = std::make_unique_for_overwrite<std::int64_t[]>(n);
    std::int64_t* const keys = key_store.get();
    const double* const x = values.data();
    const bool even = n % 2 == 0;
    const std::size_t upper_rank = n / 2;
    const std::size_t lower_rank = even ? upper_rank - 1 : upper_rank;
    constexpr std::size_t sampled = 127;
    constexpr std::size_t bracket = 12;
    if (n >= 16 * sampled) {
        // A long trace is first cut down, in one pass without a branch, to
        // the keys between two of a spread sample's order statistics that
        // bracket the middle with some room; when the middle ranks fall
        // inside, only those keys are selected from, to the same element.
        std::int64_t sample[sampled];
        for (std::size_t j = 0; j < sampled; ++j) sample[j] = total_order_key(x[j * (n / sampled)]);
        std::int64_t* const low_at = sample + (sampled / 2 - bracket);
        std::int64_t* const high_at = sample + (sampled / 2 + bracket);
        std::nth_element(sample, low_at, sample + sampled);
        std::nth_element(low_at + 1, high_at, sample + sampled);
        const std::int64_t low = *low_at;
        const std::int64_t high = *high_at;
        // A key lies in [low, high] when its unsigned distance above `low`
        // is within the bracket's: one below `low` wraps past it.
        const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
        std::size_t below = 0;
        std::size_t kept = 0;
        const auto cut = [&](auto key_of) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t key = key_of(x[i]);
                below += static_cast<std::size_t>(key < low);
                keys[kept] = key;
                kept += static_cast<std::size_t>(
                    static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(low) <= width);
            }
        };
        if (low > 0) {
            // Above a positive bound the keys are the doubles' own bits, and
            // every double whose bits read below it, as a negative double's
            // do, has its key below it too: the bits serve as keys.
            cut([](double value) { return std::bit_cast<std::int64_t>(value); });
        } else {
            cut([](double value) { return total_order_key(value); });
        }
        if (below <= lower_rank && upper_rank < below + kept) {
            return statistics_cpp::middle_of_keys(keys, kept, upper_rank - below, even);
        }
    }
    for (std::size_t i = 0; i < n; ++i) keys[i] = total_order_key(x[i]);
    return statistics_cpp::middle_of_keys(keys, n, upper_rank, even);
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

namespace statistics_cpp {
namespace {

// Windows [begin, end) none of whose samples is barred.
struct WindowRun {
    std::size_t begin;
    std::size_t end;
};

// What one reading of the trace tells the search: the runs, in order, of
// windows of w samples that hold no barred sample, and whether the screen can
// take every sample as it is.
struct TraceScan {
    std::vector<WindowRun> admissible;
    bool beyond_1e100 = false;  // read only when every sample is finite
    bool carries_no_number = false;  // some sample is NaN or infinite
};

// A sample is barred when it carries no number or lies at or below the floor.
// Without a floor, the floor is -inf: the one sample at or below it, -inf,
// carries no number and is barred either way. Barred samples are few, so the
// trace is read four at a time and only a quartet that holds one is read
// sample by sample; a sample that carries no number is barred, so it is seen
// there.
TraceScan scan_trace(std::span<const double> samples, std::size_t w,
                     std::optional<double> floor_newtons) {
    // A NaN floor has no sample at or below it, as -inf has none that
    // carries a number.
    const double floor = floor_newtons && !std::isnan(*floor_newtons)
                             ? *floor_newtons
                             : -std::numeric_limits<double>::infinity();
    const double largest = std::numeric_limits<double>::max();
    // Kept: above the floor and not above the largest double, so neither
    // NaN nor an infinity.
    const auto barred = [floor, largest](double x) {
        return !static_cast<bool>((x > floor) & (x <= largest));
    };
    const double* const x = samples.data();
    const std::size_t n = samples.size();
    TraceScan scan;
    std::size_t clear_from = 0;  // the first sample after the last barred one
    const auto look_at = [&](std::size_t i) {
        if (!barred(x[i])) return;
        scan.carries_no_number |= !std::isfinite(x[i]);
        if (i - clear_from >= w) scan.admissible.push_back({clear_from, i - w + 1});
        clear_from = i + 1;
    };
    // A quartet holds a barred sample only if its lowest is at or below the
    // floor, its highest is +inf, or its sum is NaN (as it is when any of
    // its samples is); its extremes pass NaN over, so they count only for a
    // trace that carries a number in every sample, which is when they are
    // read. Whether any lies beyond 1e100 is kept as a flag rather than as
    // the trace's extremes, so that no quartet waits on the one before.
    bool beyond = false;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double a = x[i];
        const double b = x[i + 1];
        const double c = x[i + 2];
        const double d = x[i + 3];
        const double high_ab = b > a ? b : a;
        const double high_cd = d > c ? d : c;
        const double low_ab = b < a ? b : a;
        const double low_cd = d < c ? d : c;
        const double high = high_cd > high_ab ? high_cd : high_ab;
        const double low = low_cd < low_ab ? low_cd : low_ab;
        const double sum = (a + b) + (c + d);
        beyond |= (high > 1e100) | (low < -1e100);
        if (!((low <= floor) | (high > largest) | (sum != sum))) continue;
        for (std::size_t j = i; j < i + 4; ++j) look_at(j);
    }
    for (; i < n; ++i) {
        beyond |= (x[i] > 1e100) | (x[i] < -1e100);
        look_at(i);
    }
    if (n - clear_from >= w) scan.admissible.push_back({clear_from, n - w + 1});
    scan.beyond_1e100 = beyond;
    return scan;
}

// Window variances from running sums, centred on the first sample, to within
// a stated tolerance of the exact two-pass value. The sums start afresh at
// least every w windows, so that their drift stays bounded; in between, the
// samples that enter and the samples that leave are summed apart. The
// tolerance covers the rounding of both computations many times over: each
// sum holds at most w terms, each erring by at most epsilon times w + 1 times
// the largest squared deviation from the centre, which the scaling by 1 / w
// (itself rounded) brings to a few (w + 2) * epsilon times that deviation for
// the variance; the two-pass value errs by a few epsilon times the variance
// plus epsilon^2 times the squared mean. The largest squared deviation is
// taken over the samples the window's sums have read since they last started
// afresh, so a quiet window is not held to the tolerance of the trace's
// largest excursion. Traces with samples beyond 1e100 (whose squares could
// overflow and give NaN variances) are not screened at all.
class VarianceScreen {
public:
    VarianceScreen(std::span<const double> samples, std::size_t w, const TraceScan& scan)
        : samples_(samples), w_(w) {
        if (!scan.carries_no_number && !scan.beyond_1e100) {
            // The usual trace, centred on its first sample.
            centre_ = samples[0];
        } else {
            std::size_t i = 0;
            while (i < samples.size() && !std::isfinite(samples[i])) ++i;
            if (i < samples.size()) {
                if (std::fabs(samples[i]) > 1e100) return;
                centre_ = samples[i];
            }
            for (double x : samples) {
                if (std::isfinite(x) && std::fabs(x) > 1e100) return;
            }
        }
        const double epsilon = std::numeric_limits<double>::epsilon();
        tolerance_factor_ = 1e-12 + (32.0 * static_cast<double>(w) + 64.0) * epsilon;
        centre_square_ = centre_ * centre_ + 1e-300;
        active_ = true;
    }

    bool active() const { return active_; }

    // A window with its screen variance and the tolerance that variance is within.
    struct Screened {
        std::size_t start;
        double approximate;
        double tolerance;
    };

    // The admissible windows, in order, whose screen variance is not above
    // the least of all for certain, with the least; none when no window is
    // admissible. A window is kept when it is not certainly above the least
    // so far, which is never below the least of all, so every window left
    // out is certainly above the least, and the kept ones are sifted again
    // against the least once it is known.
    bool candidates(std::size_t windows, std::span<const WindowRun> admissible,
                    std::vector<Screened>& out) const {
        const std::optional<Screened> least = candidates_of(windows, admissible, out);
        if (least) {
            std::erase_if(out, [&](const Screened& window) {
                return certainly_above_approximate(window, *least);
            });
        }
        return least.has_value();
    }

    // Whether the exact variance of the window is above `best` for certain.
    bool certainly_above(const Screened& window, double best) const {
        return active_ && window.approximate - window.tolerance > best;
    }

    // Whether its exact variance is above, for certain, that of `least`.
    bool certainly_above_approximate(const Screened& window, const Screened& least) const {
        return active_ && window.approximate - window.tolerance > least.approximate + least.tolerance;
    }

private:
    // Within a run of admissible windows, segments of w windows are screened
    // up to four at a time, each from the sums of its own first window, so
    // that independent chains of additions run side by side; a run's last,
    // shorter segment is screened alone.
    static constexpr std::size_t lanes = 4;

    // The screen variances of the windows [first, first + Lanes * length):
    // `Lanes` consecutive segments of `length` windows (length == w when
    // more than one lane is used), into `variances` in window order.
    template <std::size_t Lanes>
    void screen_segments(std::size_t first, std::size_t length, double* variances,
                         double* tolerances) const {
        const double* const x = samples_.data();
        const double centre = centre_;
        const std::size_t w = w_;
        const double inverse = 1.0 / static_cast<double>(w);
        const auto deviation_at = [x, centre](std::size_t i) { return x[i] - centre; };
        // Each segment's first window, summed in partial sums: for one lane
        // four within the window, for more lanes one per lane.
        // The tolerance bounds the rounding of a sum of w terms in any order.
        // Each lane also keeps the largest squared deviation it has read.
        double base1[Lanes];
        double base2[Lanes];
        double largest[Lanes];
        if constexpr (Lanes == 1) {
            double part1[4] = {0.0, 0.0, 0.0, 0.0};
            double part2[4] = {0.0, 0.0, 0.0, 0.0};
            double part3[4] = {0.0, 0.0, 0.0, 0.0};
            std::size_t i = first;
            for (; i + 4 <= first + w; i += 4) {
                for (std::size_t part = 0; part < 4; ++part) {
                    const double d = deviation_at(i + part);
                    part1[part] += d;
                    part2[part] += d * d;
                    part3[part] = d * d > part3[part] ? d * d : part3[part];
                }
            }
            for (; i < first + w; ++i) {
                const double d = deviation_at(i);
                part1[0] += d;
                part2[0] += d * d;
                part3[0] = d * d > part3[0] ? d * d : part3[0];
            }
            base1[0] = (part1[0] + part1[1]) + (part1[2] + part1[3]);
            base2[0] = (part2[0] + part2[1]) + (part2[2] + part2[3]);
            const double high01 = part3[1] > part3[0] ? part3[1] : part3[0];
            const double high23 = part3[3] > part3[2] ? part3[3] : part3[2];
            largest[0] = high23 > high01 ? high23 : high01;
        } else {
            for (std::size_t lane = 0; lane < Lanes; ++lane) {
                base1[lane] = base2[lane] = largest[lane] = 0.0;
            }
            for (std::size_t m = 0; m < w; ++m) {
                for (std::size_t lane = 0; lane < Lanes; ++lane) {
                    const double d = deviation_at(first + lane * w + m);
                    base1[lane] += d;
                    base2[lane] += d * d;
                    largest[lane] = d * d > largest[lane] ? d * d : largest[lane];
                }
            }
        }
        const double factor = tolerance_factor_;
        const double centre_square = centre_square_;
        double entered1[Lanes];
        double entered2[Lanes];
        double left1[Lanes];
        double left2[Lanes];
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            entered1[lane] = entered2[lane] = left1[lane] = left2[lane] = 0.0;
            const double mean = base1[lane] * inverse;
            variances[lane * length] = base2[lane] * inverse - mean * mean;
            tolerances[lane * length] = factor * (largest[lane] + centre_square);
        }
        for (std::size_t j = 1; j < length; ++j) {
            // The sample that leaves a lane's window is the one that enters
            // the window of the lane before.
            double boundary[Lanes + 1];
            for (std::size_t lane = 0; lane <= Lanes; ++lane) {
                boundary[lane] = deviation_at(first + lane * w + j - 1);
            }
            for (std::size_t lane = 0; lane < Lanes; ++lane) {
                const double out_of = boundary[lane];
                const double in = boundary[lane + 1];
                entered1[lane] += in;
                entered2[lane] += in * in;
                largest[lane] = in * in > largest[lane] ? in * in : largest[lane];
                left1[lane] += out_of;
                left2[lane] += out_of * out_of;
                const double mean = ((base1[lane] + entered1[lane]) - left1[lane]) * inverse;
                variances[lane * length + j] =
                    ((base2[lane] + entered2[lane]) - left2[lane]) * inverse - mean * mean;
                tolerances[lane * length + j] = factor * (largest[lane] + centre_square);
            }
        }
    }

    // The screen's variances cannot be NaN (every deviation is finite and
    // its square far from overflow), so the least is a plain minimum. Only
    // admissible windows are screened, so every sample read carries a number.
    std::optional<Screened> candidates_of(std::size_t windows,
                                          std::span<const WindowRun> admissible,
                                          std::vector<Screened>& out) const {
        if (admissible.empty()) return std::nullopt;
        const std::size_t w = w_;
        const std::size_t room = std::min(windows, lanes * w);
        const auto variances = std::make_unique_for_overwrite<double[]>(2 * room);
        double* const tolerances = variances.get() + room;
        // Only an active screen is asked; the test of
        // certainly_above_approximate is written out with the least's side
        // computed once for each new least.
        Screened least{0, std::numeric_limits<double>::infinity(), 0.0};
        double least_above = least.approximate;  // least + its tolerance
        // Sifts the screened windows [first, first + count), in window order.
        const auto sift = [&](std::size_t first, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const double variance = variances[i];
                const double tolerance = tolerances[i];
                if (variance < least.approximate) {
                    least = {first + i, variance, tolerance};
                    least_above = variance + tolerance;
                }
                if (!(variance - tolerance > least_above)) {
                    out.push_back({first + i, variance, tolerance});
                }
            }
        };
        for (const WindowRun& run : admissible) {
            for (std::size_t first = run.begin; first < run.end;) {
                const std::size_t whole = std::min((run.end - first) / w, lanes);
                const std::size_t length = whole == 0 ? run.end - first : w;
                switch (whole) {
                    case 4: screen_segments<4>(first, length, variances.get(), tolerances); break;
                    case 3: screen_segments<3>(first, length, variances.get(), tolerances); break;
                    case 2: screen_segments<2>(first, length, variances.get(), tolerances); break;
                    default: screen_segments<1>(first, length, variances.get(), tolerances); break;
                }
                const std::size_t count = (whole == 0 ? 1 : whole) * length;
                sift(first, count);
                first += count;
            }
        }
        return least;
    }

    std::span<const double> samples_;
    std::size_t w_;
    double centre_ = 0.0;
    double tolerance_factor_ = 0.0;
    double centre_square_ = 0.0;
    bool active_ = false;
};

}  // namespace
}  // namespace statistics_cpp

std::optional<LowestVarianceWindow> lowest_variance_window(std::span<const double> samples,
                                                           std::size_t window_samples,
                                                           std::optional<double> floor_newtons,
                                                           VarianceAccumulation accumulation) {
    const std::size_t n = samples.size();
    const std::size_t w = window_samples;
    if (w < 2 || n < w) return std::nullopt;
    const std::size_t windows = n - w + 1;
    const double width = static_cast<double>(w);

    const statistics_cpp::TraceScan scan = statistics_cpp::scan_trace(samples, w, floor_newtons);
    const std::vector<statistics_cpp::WindowRun>& admissible = scan.admissible;
    std::size_t compared = 0;
    for (const statistics_cpp::WindowRun& run : admissible) compared += run.end - run.begin;
    const std::size_t rejected = windows - compared;

    // Every window whose variance was computed, in window order; a window
    // left out cannot be the choice or tie with it.
    struct Computed {
        std::size_t start;
        double mean;
        double variance;
        std::optional<double> squared_deviations;
    };
    std::vector<Computed> computed;
    // Written as "not (later >= chosen)" so that a NaN variance on either side
    // replaces the choice, as the comparison rule has it.
    std::optional<std::size_t> chosen;  // into `computed`
    auto compare = [&](std::size_t k, double mean, double variance,
                       std::optional<double> squared_deviations) {
        computed.push_back(Computed{k, mean, variance, squared_deviations});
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
        computed.reserve(compared);
        for (const statistics_cpp::WindowRun& run : admissible) {
            for (std::size_t k = run.begin; k < run.end; ++k) {
                const double mean = (s1[k + w] - s1[k]) / width;
                compare(k, mean, (s2[k + w] - s2[k]) / width - mean * mean, std::nullopt);
            }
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
            const double squared_deviations = compensated_squared_deviations(window, mean);
            const double root = std::sqrt(squared_deviations / width);
            compare(k, mean, root * root, squared_deviations);
        };
        statistics_cpp::VarianceScreen screen(samples, w, scan);
        std::vector<statistics_cpp::VarianceScreen::Screened> candidates;
        if (screen.active() && screen.candidates(windows, admissible, candidates)) {
            for (const statistics_cpp::VarianceScreen::Screened& window : candidates) {
                if (chosen && screen.certainly_above(window, computed[*chosen].variance)) {
                    continue;
                }
                exact(window.start);
            }
        } else {
            for (const statistics_cpp::WindowRun& run : admissible) {
                for (std::size_t k = run.begin; k < run.end; ++k) exact(k);
            }
        }
    }
    if (!chosen) return std::nullopt;

    LowestVarianceWindow result;
    result.start = computed[*chosen].start;
    result.mean = computed[*chosen].mean;
    result.variance = computed[*chosen].variance;
    result.squared_deviations = computed[*chosen].squared_deviations;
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

namespace statistics_cpp {
namespace {

// The first index of the extreme value in [first, end), samples carrying no
// number (NaN or an infinity) passed over, so no extreme is placed on one:
// `better` is strict, so a later equal value never displaces an earlier one.
template <class Better>
std::optional<std::size_t> first_extreme_index(std::span<const double> values, std::size_t first,
                                                std::size_t end, Better better) {
    const std::size_t stop = std::min(end, values.size());
    std::size_t i = first;
    while (i < stop && !std::isfinite(values[i])) ++i;
    if (i >= stop) return std::nullopt;
    const auto takes = [&](double x, double kept) { return std::isfinite(x) && better(x, kept); };
    // The extreme value first, kept in four lanes so that no lane waits on
    // another and no jump waits on a comparison (an extreme is the same in
    // any order; a sample carrying no number is passed over); then the first
    // sample equal to it, which is the first of the equal extremes, signed
    // zeros being equal.
    const double* const x = values.data();
    double lanes[4] = {x[i], x[i], x[i], x[i]};
    std::size_t j = i + 1;
    for (; j + 4 <= stop; j += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes[lane] = takes(x[j + lane], lanes[lane]) ? x[j + lane] : lanes[lane];
        }
    }
    for (; j < stop; ++j) lanes[0] = takes(x[j], lanes[0]) ? x[j] : lanes[0];
    double best = lanes[0];
    for (std::size_t lane = 1; lane < 4; ++lane) best = better(lanes[lane], best) ? lanes[lane] : best;
    while (!(x[i] == best)) ++i;
    return i;
}

}  // namespace
}  // namespace statistics_cpp

std::optional<std::size_t> first_minimum_index(std::span<const double> values, std::size_t first,
                                               std::size_t end) {
    return statistics_cpp::first_extreme_index(values, first, end, std::less<double>{});
}

std::optional<std::size_t> first_maximum_index(std::span<const double> values, std::size_t first,
                                               std::size_t end) {
    return statistics_cpp::first_extreme_index(values, first, end, std::greater<double>{});
}

namespace statistics_cpp {
namespace {

// 2^64 as a double: the first product that no longer fits a 64-bit count.
constexpr double count_limit = 18446744073709551616.0;

std::size_t saturated(double whole) {
    if (!(whole > 0.0)) return 0;
    if (whole >= count_limit) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(whole);
}

}  // namespace
}  // namespace statistics_cpp

namespace statistics_cpp {
namespace {

// The least variance a window of w samples can reach whatever its samples
// without a number were is its other samples' squared deviations about their
// own mean (where the missing ones would all sit), over w. Summed afresh and
// compensated, a window whose other samples are all one value comes to zero,
// or to the square of a mean a unit or so off in its last place; what is
// given is that sum less what its rounding, and the search's own in weighing
// such a window, could have put on it: below the least, never above it. A
// window whose sums overflow comes to no number, which no comparison puts
// above the chosen variance; one with fewer than two known samples to zero.
double least_variance_reachable(std::span<const double> window) {
    NeumaierSum sum;
    std::size_t count = 0;
    for (const double x : window) {
        if (!std::isfinite(x)) continue;
        sum.add(x);
        ++count;
    }
    if (count < 2) return 0.0;
    const double mean = sum.total() / static_cast<double>(count);
    NeumaierSum squares;
    for (const double x : window) {
        if (!std::isfinite(x)) continue;
        const double deviation = x - mean;
        squares.add(deviation * deviation);
    }
    const double least = squares.total() / static_cast<double>(window.size());
    // A mean off by a few units in its last place adds their square once per
    // known sample, which the division by w takes back; the sums, the
    // division and the search's square root and square each round the
    // variance by a unit or two.
    const double u = std::numeric_limits<double>::epsilon();
    const double off = 4.0 * u * std::fabs(mean);
    return least * (1.0 - 16.0 * u) - off * off;
}

}  // namespace
}  // namespace statistics_cpp

std::optional<std::size_t> window_left_out_could_be_quieter(std::span<const double> samples,
                                                            std::size_t window_samples,
                                                            std::optional<double> floor_newtons,
                                                            const LowestVarianceWindow& chosen,
                                                            double slack) {
    const std::size_t n = samples.size();
    const std::size_t w = window_samples;
    if (w < 2 || n < w) return std::nullopt;
    if (std::all_of(samples.begin(), samples.end(), [](double x) { return std::isfinite(x); })) {
        return std::nullopt;
    }
    // Running counts of the samples without a number and of those at or
    // below the floor, and running sums of the others, taken about the
    // chosen mean so that a window's squared deviations keep their digits,
    // with the sums of their magnitudes, which bound what differencing them
    // loses to rounding. They only screen: a window they cannot place
    // certainly above the chosen variance is summed afresh about its own mean.
    const double floor = floor_newtons && !std::isnan(*floor_newtons)
                             ? *floor_newtons
                             : -std::numeric_limits<double>::infinity();
    const double about = std::isfinite(chosen.mean) ? chosen.mean : 0.0;
    std::vector<std::size_t> missing(n + 1, 0);
    std::vector<std::size_t> low(n + 1, 0);
    std::vector<double> s1(n + 1, 0.0);
    std::vector<double> s2(n + 1, 0.0);
    std::vector<double> a1(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        const bool has_one = std::isfinite(x);
        const double d = has_one ? x - about : 0.0;
        missing[i + 1] = missing[i] + (has_one ? 0 : 1);
        low[i + 1] = low[i] + (has_one && x <= floor ? 1 : 0);
        s1[i + 1] = s1[i] + d;
        s2[i + 1] = s2[i] + d * d;
        a1[i + 1] = a1[i] + std::fabs(d);
    }
    // Written so that a chosen variance without a number leaves every window open.
    const double bar = chosen.variance + slack;
    const double u = std::numeric_limits<double>::epsilon();
    const double width = static_cast<double>(w);
    for (std::size_t k = 0; k + w <= n; ++k) {
        const std::size_t m = missing[k + w] - missing[k];
        if (m == 0 || low[k + w] != low[k]) continue;
        const std::size_t c = w - m;
        if (c >= 2) {
            // Each prefix sum rounds by at most a unit of its own magnitude at
            // every step, and a difference of two keeps only the steps between
            // them: the squares' sums never fall, and the deviations' sums stay
            // within their magnitudes' sums, which never fall either.
            const double count = static_cast<double>(c);
            const double sum = s1[k + w] - s1[k];
            const double squares = s2[k + w] - s2[k];
            const double sum_error = (width + 2.0) * u * a1[k + w];
            const double squares_error = (width + 2.0) * u * s2[k + w];
            const double deviations = squares - sum * sum / count;
            const double error = squares_error +
                                 (2.0 * std::fabs(sum) * sum_error + sum_error * sum_error) / count +
                                 4.0 * u * (squares + sum * sum / count);
            if ((deviations - 2.0 * error) / width > bar) continue;
            if (statistics_cpp::least_variance_reachable(samples.subspan(k, w)) > bar) continue;
        } else if (0.0 > bar) {
            // One known sample or none: the missing ones can all equal it.
            continue;
        }
        return k;
    }
    return std::nullopt;
}

namespace statistics_cpp {
namespace {

// A sample without a number is taken to be at most this many times the
// largest the recording holds: past that, running sums are swamped by its
// square and any window after it could come out quietest.
constexpr double SUBSTITUTE_REACH = 16.0;

// Prefix sums of the magnitudes a running sum meets, every sample without a
// number at the reach above.
struct RunningMagnitudes {
    std::vector<double> sum;
    std::vector<double> squares;
    double largest = 0.0;
};

RunningMagnitudes running_magnitudes(std::span<const double> samples) {
    const std::size_t n = samples.size();
    RunningMagnitudes out{std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0), 0.0};
    for (const double x : samples) {
        if (std::isfinite(x)) out.largest = std::max(out.largest, std::fabs(x));
    }
    const double reach = SUBSTITUTE_REACH * out.largest;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = std::isfinite(samples[i]) ? std::fabs(samples[i]) : reach;
        out.sum[i + 1] = out.sum[i] + x;
        out.squares[i + 1] = out.squares[i] + x * x;
    }
    return out;
}

// How far the variance running sums give the window ending at `end` could
// move between two values of the samples without a number before it: each
// form's rounding of the w + 1 partial sums differenced, of the mean and of
// its square, taken twice and then twice again for what the bound leaves out.
double running_rounding(const RunningMagnitudes& m, std::size_t end, double width, double mean) {
    const double u = std::numeric_limits<double>::epsilon();
    const double spread = std::fabs(mean);
    return 4.0 * u *
           ((1.0 + 1.0 / width) * (m.squares[end] + 2.0 * spread * m.sum[end]) +
            2.0 * spread * spread);
}

}  // namespace
}  // namespace statistics_cpp

double running_sums_slack(std::span<const double> samples, std::size_t window_samples,
                          const LowestVarianceWindow& chosen) {
    const std::size_t n = samples.size();
    if (window_samples < 2 || n < window_samples) return 0.0;
    const statistics_cpp::RunningMagnitudes m = statistics_cpp::running_magnitudes(samples);
    const double width = static_cast<double>(window_samples);
    return statistics_cpp::running_rounding(m, n, width, m.largest) +
           statistics_cpp::running_rounding(m, n, width, chosen.mean);
}

std::optional<std::size_t> running_sums_could_reorder(std::span<const double> samples,
                                                      std::size_t window_samples,
                                                      std::optional<double> floor_newtons,
                                                      const LowestVarianceWindow& chosen) {
    const std::size_t n = samples.size();
    const std::size_t w = window_samples;
    if (w < 2 || n < w) return std::nullopt;
    const auto missing = std::find_if(samples.begin(), samples.end(),
                                      [](double x) { return !std::isfinite(x); });
    if (missing == samples.end()) return std::nullopt;
    // A window starting at or before the first sample without a number is
    // differenced from sums that never met it (one that holds it is left out).
    const auto first = static_cast<std::size_t>(missing - samples.begin());
    const double floor = floor_newtons && !std::isnan(*floor_newtons)
                             ? *floor_newtons
                             : -std::numeric_limits<double>::infinity();
    // The sums as the search ran them, so each variance has the search's bits.
    std::vector<std::size_t> left_out(n + 1, 0);
    std::vector<double> s1(n + 1, 0.0);
    std::vector<double> s2(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const bool has_one = std::isfinite(samples[i]);
        const double x = has_one ? samples[i] : 0.0;
        s1[i + 1] = s1[i] + x;
        s2[i + 1] = s2[i] + x * x;
        left_out[i + 1] = left_out[i] + (has_one && samples[i] > floor ? 0 : 1);
    }
    const statistics_cpp::RunningMagnitudes m = statistics_cpp::running_magnitudes(samples);
    const double width = static_cast<double>(w);
    const auto rounding = [&](std::size_t k, double mean) {
        return k <= first ? 0.0 : statistics_cpp::running_rounding(m, k + w, width, mean);
    };
    const double chosen_rounding = rounding(chosen.start, chosen.mean);
    for (std::size_t k = 0; k + w <= n; ++k) {
        if (k == chosen.start || left_out[k + w] != left_out[k]) continue;
        if (k <= first && chosen.start <= first) continue;
        const double mean = (s1[k + w] - s1[k]) / width;
        const double variance = (s2[k + w] - s2[k]) / width - mean * mean;
        // Written so that a variance without a number contends too.
        if (!(std::fabs(variance - chosen.variance) > rounding(k, mean) + chosen_rounding)) {
            return k;
        }
    }
    return std::nullopt;
}

std::size_t count_toward_zero(double product) { return statistics_cpp::saturated(std::trunc(product)); }

std::size_t count_half_away_from_zero(double product) { return statistics_cpp::saturated(std::round(product)); }

}  // namespace tavrolin::core
