#include "core/takeoff.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/numeric.hpp"
#include "core/wide_pass.hpp"


namespace tavrolin::core {

std::string_view option_word(ShortRunHandling handling) {
    return handling == ShortRunHandling::filter_then_rank ? "filter_then_rank" : "rank_then_filter";
}

std::string_view option_word(ResidualComparison comparison) {
    return comparison == ResidualComparison::magnitude ? "magnitude" : "signed";
}

namespace takeoff_cpp {
namespace {

constexpr std::string_view absolute_force_id = "takeoff.threshold.absolute_force";

double seconds(std::size_t sample, double rate) { return static_cast<double>(sample) / rate; }

// A sample that carries no number (NaN or an infinity) is never low, so no
// flight is placed on one.
bool is_low(double x, bool magnitude, double threshold) {
    return std::isfinite(x) && (magnitude ? std::fabs(x) : x) < threshold;
}

bool at_or_above(double x, double threshold) { return std::isfinite(x) && x >= threshold; }

// Calls visit(run) for every maximal low run, in order.
template <class Visit>
void for_each_low_run(std::span<const double> samples, bool magnitude, double threshold,
                      Visit visit) {
    const std::size_t n = samples.size();
    // A flag and a start rather than an optional start: GCC 12 at -O1 takes
    // the optional's payload for one read before it is set.
    bool open = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_low(samples[i], magnitude, threshold)) {
            if (!open) {
                open = true;
                start = i;
            }
        } else if (open) {
            visit(LowForceRun{start, i - 1});
            open = false;
        }
    }
    if (open) visit(LowForceRun{start, n - 1});
}

#if TAVROLIN_WIDE_PASS
// A low sample, lane by lane as is_low reads it. A magnitude (the sample with
// its sign bit cleared, as fabs takes it) below the threshold is finite
// already: an infinity is below no threshold, and the ordered compare leaves a
// sample without a number out. A signed sample takes one more compare, which
// keeps minus infinity out.
struct LowMagnitude {
    double threshold;
    __attribute__((target("avx2"))) __m256d operator()(__m256d v) const {
        const __m256d sign_cleared = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
        return _mm256_cmp_pd(_mm256_and_pd(v, sign_cleared), _mm256_set1_pd(threshold),
                             _CMP_LT_OQ);
    }
};

struct LowSigned {
    double threshold;
    __attribute__((target("avx2"))) __m256d operator()(__m256d v) const {
        return _mm256_and_pd(
            _mm256_cmp_pd(v, _mm256_set1_pd(-std::numeric_limits<double>::infinity()), _CMP_GT_OQ),
            _mm256_cmp_pd(v, _mm256_set1_pd(threshold), _CMP_LT_OQ));
    }
};
#endif

std::size_t pass_not_low(const double* x, std::size_t i, std::size_t n, bool magnitude,
                         double threshold) {
#if TAVROLIN_WIDE_PASS
    if (wide_pass_available()) {
        i = magnitude ? wide_pass(x, i, n, LowMagnitude{threshold})
                      : wide_pass(x, i, n, LowSigned{threshold});
    }
#endif
    return narrow_pass(x, i, n,
                       [&](double sample) { return is_low(sample, magnitude, threshold); });
}

}  // namespace
}  // namespace takeoff_cpp

std::vector<LowForceRun> low_force_runs(std::span<const double> samples, bool magnitude,
                                        double threshold) {
    std::vector<LowForceRun> runs;
    takeoff_cpp::for_each_low_run(samples, magnitude, threshold,
                                  [&](const LowForceRun& run) { runs.push_back(run); });
    return runs;
}

std::variant<LongestRun, TrialError> takeoff_longest_run(std::span<const double> samples,
                                                         std::size_t minimum_run_samples,
                                                         bool magnitude, bool filter_then_rank,
                                                         double threshold, double rate) {
    const std::size_t m = minimum_run_samples;
    std::size_t qualifying = 0;
    std::optional<std::size_t> first_qualifying;
    std::optional<LowForceRun> chosen;
    takeoff_cpp::for_each_low_run(samples, magnitude, threshold, [&](const LowForceRun& run) {
        const std::size_t length = run.end - run.start + 1;
        const bool qualifies = length >= m;
        if (qualifies) {
            ++qualifying;
            if (!first_qualifying) first_qualifying = run.start;
        }
        if (filter_then_rank && !qualifies) return;
        // Strictly longer only: among equal lengths the earliest stays.
        if (!chosen || length > chosen->end - chosen->start + 1) chosen = run;
    });
    if (!chosen || chosen->end - chosen->start + 1 < m) {
        return TrialNoCrossing{std::string(takeoff_cpp::absolute_force_id), "minimum_flight_samples",
                               static_cast<double>(m), takeoff_cpp::seconds(samples.size(), rate)};
    }
    LongestRun result;
    result.start = chosen->start;
    result.end = chosen->end;
    result.qualifying_run_count = qualifying;
    result.first_qualifying_start = first_qualifying.value_or(chosen->start);
    result.is_first_qualifying = result.start == result.first_qualifying_start;
    return result;
}

std::variant<std::size_t, TrialError> takeoff_descending_crossing(std::span<const double> samples,
                                                                  std::size_t run_samples,
                                                                  double threshold, double rate) {
    const std::size_t n = samples.size();
    const std::size_t l = run_samples;
    std::size_t i = 1;
    while (i < n) {
        if (!(takeoff_cpp::at_or_above(samples[i - 1], threshold) && takeoff_cpp::is_low(samples[i], false, threshold))) {
            ++i;
            continue;
        }
        // Too few samples follow: no later crossing can be confirmed either.
        if (n - (i + 1) < l) break;
        std::size_t checked = 0;
        while (checked < l && takeoff_cpp::is_low(samples[i + 1 + checked], false, threshold)) ++checked;
        if (checked == l) return i;
        // Samples i .. i + checked are below the threshold, so none of them can
        // be the sample before a crossing: the next candidate is after the
        // sample that broke the confirmation.
        i += checked + 2;
    }
    return TrialNoCrossing{"takeoff.threshold.descending_crossing", "threshold_newtons", threshold,
                           takeoff_cpp::seconds(n, rate)};
}

std::variant<std::size_t, TrialError> takeoff_first_sustained_run(std::span<const double> samples,
                                                                  std::size_t run_samples,
                                                                  bool magnitude,
                                                                  std::size_t search_start,
                                                                  double threshold, double rate) {
    const std::size_t n = samples.size();
    auto nothing = [&]() -> TrialError {
        return TrialNoCrossing{std::string(takeoff_cpp::absolute_force_id), "threshold_newtons", threshold,
                               takeoff_cpp::seconds(n, rate)};
    };
    if (search_start >= n) return nothing();
    if (run_samples < 2 && takeoff_cpp::is_low(samples[search_start], magnitude, threshold)) {
        return search_start;
    }
    // Where no run is under way, four samples none of which is low leave the
    // run empty, so they are passed together.
    const double* const x = samples.data();
    const auto low = [&](std::size_t i) { return takeoff_cpp::is_low(x[i], magnitude, threshold); };
    std::size_t length = 0;
    for (std::size_t i = search_start; i < n; ++i) {
        if (length == 0) {
            i = takeoff_cpp::pass_not_low(x, i, n, magnitude, threshold);
            if (i == n) break;
        }
        if (!low(i)) {
            length = 0;
            continue;
        }
        ++length;
        if (length >= run_samples) return i + 1 - length;
    }
    return nothing();
}

std::variant<ReestimatedTakeoff, TrialError> takeoff_reestimated_flight_threshold(
    std::span<const double> samples, std::size_t search_start, DispersionEstimator estimator,
    double provisional_threshold, double trim_fraction, double k, double rate) {
    const std::size_t n = samples.size();
    const std::size_t s = search_start;
    const double p = provisional_threshold;
    auto nothing = [&]() -> TrialError {
        return TrialNoCrossing{"takeoff.threshold.flight_noise_k_sd",
                               "provisional_threshold_newtons", p, takeoff_cpp::seconds(n, rate)};
    };
    if (n < s) return nothing();

    auto first_at_or_below = [&](double level) -> std::optional<std::size_t> {
        for (std::size_t i = s; i < n; ++i) {
            if (std::isfinite(samples[i]) && samples[i] <= level) return i;
        }
        return std::nullopt;
    };
    const auto t0 = first_at_or_below(p);
    if (!t0) return nothing();
    // The flight is the run of samples at or below the provisional threshold
    // from t0; a sample that carries no number is never low, so it ends the
    // run as a sample above the threshold does.
    std::size_t e = n - 1;
    for (std::size_t i = *t0 + 1; i < n; ++i) {
        if (!(std::isfinite(samples[i]) && samples[i] <= p)) {
            e = i - 1;
            break;
        }
    }
    const std::size_t trim = count_toward_zero(trim_fraction * static_cast<double>(e - *t0));
    const std::size_t low = *t0 > std::numeric_limits<std::size_t>::max() - trim
                                ? std::numeric_limits<std::size_t>::max()
                                : *t0 + trim;
    const std::size_t high = trim > e ? 0 : e - trim;
    const std::size_t count = high > low ? high - low : 0;
    const std::size_t offset = divisor_offset(estimator);
    if (count < 2 || count <= offset) return ReestimatedTakeoff{*t0, *t0, p};

    const auto flight = samples.subspan(low, count);
    const double mean = neumaier_sum(flight) / static_cast<double>(count);
    const double divisor = static_cast<double>(count - offset);
    const double sd = std::sqrt(compensated_squared_deviations(flight, mean) / divisor);
    const double threshold = mean + k * sd;
    return ReestimatedTakeoff{first_at_or_below(threshold).value_or(*t0), *t0, threshold};
}

}  // namespace tavrolin::core
