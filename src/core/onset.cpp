/*
 * Run-based and walk-back onset detectors over a force trace. The noise-relative and
 * reference-relative detectors turn their parameters into an OnsetLevels band. They hand it to
 * find_run_passing together with pass_within_band, which skips in-band stretches, using AVX2 lanes
 * when the wide pass is available. onset_run_unsettled replays the same start, limit and run
 * length to tell whether samples without a number could have moved that result. The
 * trailing-window detector and the within-band detector instead walk backwards from a chosen
 * sample. Each failure comes back as a TrialError carrying the method id, the parameter and a
 * bound in seconds.
 */
#include "core/onset.hpp"

#include <cmath>
#include <limits>

#include "core/numeric.hpp"
#include "core/runs.hpp"
#include "core/wide_pass.hpp"


namespace tavrolin::core {

// Any value other than last, including codes outside the enum, reads as "first".
std::string_view option_word(CrossingSelection selection) {
    return selection == CrossingSelection::last ? "last" : "first";
}

namespace onset_cpp {
namespace {

constexpr std::string_view noise_relative_id = "onset.threshold.noise_relative";
constexpr std::string_view trailing_window_id = "onset.threshold.adaptive_trailing_window";

TrialError no_crossing(std::string_view method_id, std::string_view parameter, double value,
                       double search_bound_seconds) {
    return TrialNoCrossing{std::string(method_id), std::string(parameter), value,
                           search_bound_seconds};
}

// Sample index to seconds, e.g. sample 500 at 1000 Hz is 0.5 s.
double seconds(std::size_t sample, double rate) { return static_cast<double>(sample) / rate; }

// No sample lies above it, so a band with it on top is left only below.
constexpr double never_above = std::numeric_limits<double>::infinity();

#if TAVROLIN_WIDE_PASS
// A sample below or above the band; ordered compares leave a sample without a
// number inside, and a magnitude below infinity the infinities too.
struct OutsideBand {
    double lower;
    double upper;
    __attribute__((target("avx2"))) __m256d operator()(__m256d v) const {
        // Clearing only the sign bit turns each lane into its magnitude.
        const __m256d sign_cleared = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
        // Ordered, quiet less-than: false for both infinities and for NaN, so only finite lanes
        // pass.
        const __m256d finite =
            _mm256_cmp_pd(_mm256_and_pd(v, sign_cleared),
                          _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
        // A lane is all ones only for a finite sample below lower or above upper, the same rule as
        // the scalar predicate below.
        return _mm256_and_pd(finite,
                             _mm256_or_pd(_mm256_cmp_pd(v, _mm256_set1_pd(lower), _CMP_LT_OQ),
                                          _mm256_cmp_pd(v, _mm256_set1_pd(upper), _CMP_GT_OQ)));
    }
};
#endif

}  // namespace
}  // namespace onset_cpp

std::size_t pass_within_band(const double* x, std::size_t j, std::size_t stop, double lower,
                             double upper) {
#if TAVROLIN_WIDE_PASS
    // The wide pass advances j first; the narrow pass resumes from wherever it stopped with the
    // same rule written per sample.
    if (wide_pass_available()) j = wide_pass(x, j, stop, onset_cpp::OutsideBand{lower, upper});
#endif
    return narrow_pass(x, j, stop, [&](double sample) {
        return std::isfinite(sample) && (sample < lower || sample > upper);
    });
}

std::optional<OnsetLevels> noise_relative_levels(bool two_sided, DegenerateBandPolicy policy,
                                                 double level, double dispersion, double k,
                                                 double degenerate_fraction) {
    // E.g. level 800, dispersion 4, k 5 gives lower 780 and, when two-sided, upper 820. A
    // dispersion of 0 or less, or a lower bound of 0 or less, marks the band collapsed.
    const double lower = level - dispersion * k;
    // Ordered comparisons: a NaN dispersion or bound does not collapse the band.
    const bool collapsed = dispersion <= 0.0 || lower <= 0.0;
    if (collapsed && policy == DegenerateBandPolicy::refuse) return std::nullopt;
    // Collapsed under fraction_of_reference, or any code other than 0 and 1, searches below level
    // times degenerate_fraction, e.g. 800 x 0.9 = 720. The search is one-sided even when two_sided
    // is set.
    if (collapsed && policy != DegenerateBandPolicy::search_as_stated) {
        return OnsetLevels{level * degenerate_fraction, onset_cpp::never_above};
    }
    // Reached for a sound band, or under search_as_stated, which searches a collapsed lower bound
    // unchanged.
    return OnsetLevels{lower, two_sided ? level + dispersion * k : onset_cpp::never_above};
}

OnsetLevels relative_to_reference_levels(double reference, double fraction_below) {
    // E.g. reference 800 and fraction_below 0.05 give a level of 760, and only a fall below it
    // counts.
    return OnsetLevels{reference * (1.0 - fraction_below), onset_cpp::never_above};
}

std::optional<SpanCarriesNoNumber> onset_run_unsettled(std::span<const double> samples,
                                                       const OnsetSearch& search,
                                                       std::optional<std::size_t> found,
                                                       const OnsetLevels& levels) {
    const std::size_t n = samples.size();
    // r and limit are computed exactly as find_run_passing computes them, so the stretch checked
    // is the one that search read.
    const std::size_t r = search.run_samples == 0 ? 1 : search.run_samples;
    if (n < r) return std::nullopt;
    const std::size_t limit = n - r + 1 < search.end ? n - r + 1 : search.end;
    if (search.start >= limit) return std::nullopt;
    // A first-selection run that was found ends the stretch at found + r. Otherwise the stretch
    // runs to limit + r - 1. E.g. start 0, end 100, r 3, n 1000: limit 100, stop 102, or 13 when
    // found is 10.
    const std::size_t stop =
        found && search.selection == CrossingSelection::first ? *found + r : limit + r - 1;
    const auto outside = [&](double x) { return levels.outside(x); };
    if (!stretch_hides_a_run(samples, search.start, stop, r, outside)) return std::nullopt;
    return samples_carrying_no_number(samples, search.start, stop);
}

std::variant<std::size_t, TrialError> onset_noise_relative(std::span<const double> samples,
                                                           bool two_sided,
                                                           DegenerateBandPolicy policy,
                                                           const OnsetSearch& search, double level,
                                                           double dispersion, double k,
                                                           double degenerate_fraction,
                                                           double rate) {
    const auto levels =
        noise_relative_levels(two_sided, policy, level, dispersion, k, degenerate_fraction);
    if (!levels) {
        // The failure carries the lower bound level - dispersion * k that made the band collapse.
        return TrialCollapsedBand{std::string(onset_cpp::noise_relative_id), "k", k, dispersion,
                                  level - dispersion * k};
    }
    const auto found = find_run_passing(
        samples, search, [&](double x) { return levels->outside(x); },
        [&](const double* x, std::size_t j, std::size_t stop) {
            return pass_within_band(x, j, stop, levels->below, levels->above);
        });
    // The bound reported is search.end in seconds, even when the trace ends before it.
    if (!found) return onset_cpp::no_crossing(onset_cpp::noise_relative_id, "k", k, onset_cpp::seconds(search.end, rate));
    return *found;
}

std::variant<std::size_t, TrialError> onset_relative_to_reference(std::span<const double> samples,
                                                                  const OnsetSearch& search,
                                                                  double reference,
                                                                  double fraction_below,
                                                                  double rate) {
    const OnsetLevels levels = relative_to_reference_levels(reference, fraction_below);
    const auto found = find_run_passing(
        samples, search, [&](double x) { return levels.outside(x); },
        [&](const double* x, std::size_t j, std::size_t stop) {
            return pass_within_band(x, j, stop, levels.below, levels.above);
        });
    if (!found) {
        return onset_cpp::no_crossing("onset.threshold.relative_to_system_weight", "fraction_below",
                                      fraction_below, onset_cpp::seconds(search.end, rate));
    }
    return *found;
}

std::variant<std::size_t, TrialError> onset_adaptive_trailing_window(
    std::span<const double> samples, std::size_t window_samples, DispersionEstimator estimator,
    double k, double rate) {
    const std::size_t w = window_samples;
    // An empty trace or no minimum gives 0, which the next check turns into NoCrossing.
    const std::size_t m = first_minimum_index(samples, 0, samples.size()).value_or(0);
    // m <= W + 1, written so that a huge W cannot wrap.
    if (m == 0 || m - 1 <= w) {
        // E.g. W 2 needs the minimum at index 4 or later; the bound reported is the minimum's
        // time.
        return onset_cpp::no_crossing(onset_cpp::trailing_window_id, "trailing_window_samples", static_cast<double>(w),
                                      onset_cpp::seconds(m, rate));
    }
    // From here W + 1 < m, so it does not wrap either.
    const std::size_t count = w + 1;
    // The estimator's offset is subtracted from the window count to form the variance divisor. A
    // window no larger than the offset gets minus infinity, which no sample falls below.
    const std::size_t offset = divisor_offset(estimator);
    auto threshold = [&](std::size_t c) {
        // The W + 1 samples c - W through c; since c >= W + 1, the first index is at least 1.
        const auto window = samples.subspan(c - w, count);
        // A sample without a number in the window makes the mean, and so the threshold, NaN, and
        // no sample compares below it.
        const double mean = neumaier_sum(window) / static_cast<double>(count);
        if (count <= offset) return -std::numeric_limits<double>::infinity();
        const double divisor = static_cast<double>(count - offset);
        const double sd = std::sqrt(compensated_squared_deviations(window, mean) / divisor);
        return mean - k * sd;
    };
    std::optional<std::size_t> found;
    // Walks back from the sample before the minimum to the latest sample below its own threshold,
    // recomputing the window at each step. E.g. W 2, m 10: c runs from 9 down to 3, and
    // threshold(9) uses samples 7 to 9.
    for (std::size_t c = m - 1; c >= count; --c) {
        if (std::isfinite(samples[c]) && samples[c] < threshold(c)) {
            found = c;
            break;
        }
    }
    if (!found) return onset_cpp::no_crossing(onset_cpp::trailing_window_id, "k", k, onset_cpp::seconds(m, rate));
    std::size_t c = *found;
    while (c - 1 > w && std::isfinite(samples[c - 1]) && samples[c - 1] < threshold(c - 1)) --c;
    return c;
}

std::variant<OnsetWithinBand, TrialError> onset_last_sample_within_noise_band(
    std::span<const double> samples, std::size_t from, std::size_t lookback_samples,
    bool backtrack_to_band_edge, double level, double dispersion, double k, double rate,
    std::size_t offset_samples) {
    const double lower = level - dispersion * k;
    const double upper = level + dispersion * k;
    if (dispersion <= 0.0 || lower <= 0.0) {
        return TrialCollapsedBand{std::string(onset_cpp::noise_relative_id), "k", k, dispersion, lower};
    }
    const std::size_t n = samples.size();
    // One past the walk-back start, clipped so that a from past the end starts at the last sample.
    const std::size_t hi = from < n ? from + 1 : n;

    // The largest index below `below` whose sample satisfies `keep`.
    auto last_where = [&](std::size_t below, auto keep) -> std::optional<std::size_t> {
        for (std::size_t i = below; i > 0; --i) {
            if (keep(samples[i - 1])) return i - 1;
        }
        return std::nullopt;
    };

    // p is the latest finite sample at or before from that is at or above the band's lower bound.
    const auto p = last_where(hi, [&](double x) { return std::isfinite(x) && x >= lower; });
    if (!p) return onset_cpp::no_crossing(onset_cpp::noise_relative_id, "k", k, onset_cpp::seconds(hi, rate));

    // Clipping the lookback to p keeps p - w from wrapping. With w 0 the overshoot scan does not
    // run, not even for sample p.
    const std::size_t w = lookback_samples < *p ? lookback_samples : *p;
    bool overshoot = false;
    for (std::size_t i = *p - w; w > 0 && i <= *p; ++i) {
        if (std::isfinite(samples[i]) && samples[i] > upper) {
            overshoot = true;
            break;
        }
    }
    std::size_t q = 0;
    if (overshoot) {
        // On an overshoot, the walk starts from the first minimum of [p - w, p] and goes back to
        // the latest finite sample at or below upper, or at or below level when not backtracking
        // to the edge.
        const std::size_t m = first_minimum_index(samples, *p - w, *p + 1).value_or(*p - w);
        const double edge = backtrack_to_band_edge ? upper : level;
        const auto found =
            last_where(m + 1, [&](double x) { return std::isfinite(x) && x <= edge; });
        if (!found) return onset_cpp::no_crossing(onset_cpp::noise_relative_id, "k", k, onset_cpp::seconds(m, rate));
        q = *found;
    } else if (backtrack_to_band_edge) {
        q = *p;
    } else {
        // Without an overshoot or an edge backtrack, q is the latest finite sample at or before p
        // that is at or above level.
        const auto found =
            last_where(*p + 1, [&](double x) { return std::isfinite(x) && x >= level; });
        if (!found) return onset_cpp::no_crossing(onset_cpp::noise_relative_id, "k", k, onset_cpp::seconds(*p, rate));
        q = *found;
    }
    if (!backtrack_to_band_edge) return OnsetWithinBand{q, false};
    // Only the edge backtrack applies offset_samples, clamped at 0 with the flag set, e.g. q 3 and
    // offset 5 give index 0, flagged.
    if (q >= offset_samples) return OnsetWithinBand{q - offset_samples, false};
    return OnsetWithinBand{0, true};
}

}  // namespace tavrolin::core
