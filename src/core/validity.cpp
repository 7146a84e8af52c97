/*
 * Validity gates over a force trace: one counts the local maxima in a span against an allowed
 * count, one tests whether the lowest later sample falls below the quiet samples' mean less k
 * standard deviations, and one screens flight candidates by a time window and picks one of those
 * accepted. The first two report a GateFigure of value, limit and flag, and answer none when their
 * input leaves nothing to measure.
 */
#include "core/validity.hpp"

#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace tavrolin::core {

std::string_view option_word(FlightSelection selection) {
    return selection == FlightSelection::longest_qualifying_batch ? "longest_qualifying_batch"
                                                                  : "first_qualifying";
}

std::optional<TransientPeaks> transient_peak_count(std::span<const double> force,
                                                   std::size_t first, std::size_t end,
                                                   double allowed_count) {
    // A peak needs a neighbour on each side, so the span must hold at least three samples; with
    // first 2 and end 5 only sample 3 is tested.
    if (!(first <= end && end <= force.size() && end - first > 2)) return std::nullopt;
    TransientPeaks result;
    // A sample carrying no number is read as NaN: no peak, and passed over by the maximum.
    const auto f = [&](std::size_t i) { return number_or_nan(force[i]); };
    for (std::size_t k = first + 1; k + 1 < end; ++k) {
        if (f(k) > f(k - 1) && f(k) >= f(k + 1)) result.peaks.push_back(k);
    }
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t i = first; i < end; ++i) {
        if (f(i) > top) top = f(i);
    }
    // Top stays at minus infinity when no sample in the span carries a number, and then there is
    // no maximum to report.
    if (!std::isfinite(top)) return std::nullopt;
    result.maximum_force_newtons = top;
    const double count = static_cast<double>(result.peaks.size());
    // Flagged only when the count exceeds the allowed count strictly: three peaks against three
    // allowed pass.
    result.figure = GateFigure{"count", count, allowed_count, count > allowed_count};
    return result;
}

std::optional<GateFigure> countermovement_contamination(std::span<const double> quiet,
                                                        std::span<const double> later,
                                                        DispersionEstimator estimator, double k) {
    const std::size_t n = quiet.size();
    const std::size_t offset = divisor_offset(estimator);
    // The estimator's offset must leave a divisor above zero: with an offset of 1, a single quiet
    // sample gives no spread.
    if (n == 0 || n <= offset) return std::nullopt;
    const double mean = neumaier_sum(quiet) / static_cast<double>(n);
    const double divisor = static_cast<double>(n - offset);
    const double sd = std::sqrt(compensated_squared_deviations(quiet, mean) / divisor);
    const auto low = first_minimum_index(later, 0, later.size());
    if (!low) return std::nullopt;
    const double dip = later[*low];
    const double limit = mean - k * sd;
    return GateFigure{"newtons", dip, limit, dip < limit};
}

FlightWindow flight_time_acceptance_window(std::span<const FlightCandidate> candidates,
                                           FlightSelection selection, double lower_seconds,
                                           double upper_seconds) {
    FlightWindow window;
    window.read_count = candidates.size();
    window.candidates.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double t = candidates[i].flight_time_seconds;
        // Both bounds are inclusive, and a time that is NaN fails both comparisons and is
        // rejected.
        const bool accepted = lower_seconds <= t && t <= upper_seconds;
        window.candidates.push_back(AcceptedFlight{candidates[i], accepted});
        if (!accepted) {
            ++window.rejected_count;
            continue;
        }
        // Under the longest selection, an accepted candidate replaces the chosen one unless it is
        // strictly shorter by total_order_less, so equal times leave the last of them chosen.
        if (selection == FlightSelection::first_qualifying) {
            if (!window.chosen) window.chosen = i;
        } else if (!window.chosen ||
                   !total_order_less(t, candidates[*window.chosen].flight_time_seconds)) {
            window.chosen = i;  // the last of equal times
        }
    }
    return window;
}

}  // namespace tavrolin::core
