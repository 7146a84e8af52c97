#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "core/peak.hpp"
#include "core/signal.hpp"
#include "core/statistics.hpp"

namespace tavrolin::core {

// Whether the first or the last qualifying run is taken.
enum class CrossingSelection : std::uint8_t { first = 0, last = 1 };
std::string_view option_word(CrossingSelection selection);

// The search window of the run-based onset detectors.
struct OnsetSearch {
    std::size_t start = 0;        // first sample at which a run may begin
    std::size_t end = 0;          // a run must begin before it; also the bound reported
    std::size_t run_samples = 1;  // consecutive samples outside the band; 0 counts as 1
    CrossingSelection selection = CrossingSelection::first;
};

// What the noise-relative detector does when its band has collapsed. Held as an
// unsigned code: any value other than 0 and 1 searches a fraction of the reference.
enum class DegenerateBandPolicy : std::uint32_t {
    refuse = 0,
    search_as_stated = 1,
    fraction_of_reference = 2,
};

// What leaving the band is for the run-based detectors: falling below
// `below`, or rising above `above` (infinity where only a fall counts).
// Ordered comparisons, so a sample without a number leaves nothing.
struct OnsetLevels {
    double below = 0.0;
    double above = 0.0;
    bool outside(double x) const { return x < below || x > above; }
};

// Whether samples without a number (NaN or an infinity) may have moved the
// run `found` that the search gave, or hidden one where it found none: a
// stretch of the samples searched, as long as a run, each outside or
// carrying no number, holding at least one of each. After the first run
// found nothing can move it, so a first run's search ends with it. The
// samples searched, when so.
std::optional<SpanCarriesNoNumber> onset_run_unsettled(std::span<const double> samples,
                                                       const OnsetSearch& search,
                                                       std::optional<std::size_t> found,
                                                       const OnsetLevels& levels);

// The first (or last) sample i in [search.start, search.end) at which
// `run_samples` consecutive samples all satisfy `outside`. Runs may overlap:
// every start is a candidate. Linear in the trace.
// `pass(x, j, stop)` returns the index it reaches from j stepping four samples
// at a time while none of the four is outside: the first block of four holding
// an outside sample, or where fewer than four remain before `stop`.
template <class Outside, class Pass>
std::optional<std::size_t> find_run_passing(std::span<const double> samples,
                                            const OnsetSearch& search, Outside outside,
                                            Pass pass) {
    const std::size_t n = samples.size();
    const std::size_t r = search.run_samples == 0 ? 1 : search.run_samples;
    if (n < r) return std::nullopt;
    const std::size_t limit = n - r + 1 < search.end ? n - r + 1 : search.end;
    if (search.start >= limit) return std::nullopt;
    std::optional<std::size_t> found;
    std::size_t streak = 0;
    // A run beginning at i completes at j = i + r - 1, so counting consecutive
    // outside samples from the search start meets every qualifying i once.
    // Where no run is under way, four samples none of which is outside leave
    // the count at zero, so they are passed together.
    const std::size_t stop = limit + r - 1;
    const double* const x = samples.data();
    for (std::size_t j = search.start; j < stop; ++j) {
        if (streak == 0) {
            j = pass(x, j, stop);
            if (j == stop) break;
        }
        // A sample that carries no number (NaN or an infinity) is never
        // outside, so no onset is placed on one.
        streak = std::isfinite(x[j]) && outside(x[j]) ? streak + 1 : 0;
        if (streak < r) continue;
        const std::size_t i = j + 1 - r;
        if (search.selection == CrossingSelection::first) return i;
        found = i;
    }
    return found;
}

template <class Outside>
std::optional<std::size_t> find_run(std::span<const double> samples, const OnsetSearch& search,
                                    Outside outside) {
    return find_run_passing(samples, search, outside,
                            [&](const double* x, std::size_t j, std::size_t stop) {
                                const auto out = [&](std::size_t at) {
                                    return static_cast<unsigned>(outside(x[at]));
                                };
                                // Not short-circuited: the four tests go without jumps.
                                while (j + 4 <= stop &&
                                       (out(j) | out(j + 1) | out(j + 2) | out(j + 3)) == 0) {
                                    j += 4;
                                }
                                return j;
                            });
}

// The pass of find_run_passing for samples outside when below `lower` or
// above `upper` (a sample carrying no number is neither).
std::size_t pass_within_band(const double* x, std::size_t j, std::size_t stop, double lower,
                             double upper);

// The levels onset_noise_relative searches between; none when the band has
// collapsed and the policy refuses.
std::optional<OnsetLevels> noise_relative_levels(bool two_sided, DegenerateBandPolicy policy,
                                                 double level, double dispersion, double k,
                                                 double degenerate_fraction);

// The level onset_relative_to_reference searches below.
OnsetLevels relative_to_reference_levels(double reference, double fraction_below);

// Leaving a band of k standard deviations around system weight (below only
// unless two-sided). Fails with CollapsedBand or NoCrossing under the method
// id "onset.threshold.noise_relative".
std::variant<std::size_t, TrialError> onset_noise_relative(std::span<const double> samples,
                                                           bool two_sided,
                                                           DegenerateBandPolicy policy,
                                                           const OnsetSearch& search, double level,
                                                           double dispersion, double k,
                                                           double degenerate_fraction,
                                                           double rate);

// Falling below reference * (1 - fraction_below).
std::variant<std::size_t, TrialError> onset_relative_to_reference(std::span<const double> samples,
                                                                  const OnsetSearch& search,
                                                                  double reference,
                                                                  double fraction_below,
                                                                  double rate);

// Walking back from the lowest force of the trace, the earliest sample of the
// unbroken stretch that lies below mean - k * sd of its own trailing window of
// window_samples + 1 samples.
std::variant<std::size_t, TrialError> onset_adaptive_trailing_window(
    std::span<const double> samples, std::size_t window_samples, DispersionEstimator estimator,
    double k, double rate);

struct OnsetWithinBand {
    std::size_t index = 0;
    bool clamped_at_zero = false;
};

// Walking back from `from` (the countermovement's lowest force) to the last
// sample still inside the noise band.
std::variant<OnsetWithinBand, TrialError> onset_last_sample_within_noise_band(
    std::span<const double> samples, std::size_t from, std::size_t lookback_samples,
    bool backtrack_to_band_edge, double level, double dispersion, double k, double rate,
    std::size_t offset_samples);

}  // namespace tavrolin::core
