/*
 * Phase boundaries of a movement trace, found by chained scans over force and velocity. Each
 * function checks its index bounds before reading and returns an empty optional or a
 * PhaseModelOutcome failure when they fail. Each later scan starts from the index the previous one
 * found: a departure below a force level, then a first minimum, then a return through weight or an
 * upward velocity crossing. The scans written here read samples through number_or_nan, so a NaN or
 * infinite sample fails every ordered compare. samples_spanned turns a duration into the smoothing
 * window for the running-maximum dropoff search.
 */
#include "core/phases.hpp"

#include <cmath>

#include "core/numeric.hpp"
#include "core/statistics.hpp"

namespace tavrolin::core {

namespace phases_cpp {
namespace {

// The first index of [first, end) whose value satisfies `keep`, which sees a
// sample carrying no number as NaN.
template <class Keep>
std::optional<std::size_t> first_where(std::span<const double> values, std::size_t first,
                                       std::size_t end, Keep keep) {
    for (std::size_t i = first; i < end; ++i) {
        if (keep(number_or_nan(values[i]))) return i;
    }
    return std::nullopt;
}

// The last index of [first, last] (both included) whose value satisfies
// `keep`, which sees a sample carrying no number as NaN.
template <class Keep>
std::optional<std::size_t> last_where(std::span<const double> values, std::size_t first,
                                      std::size_t last, Keep keep) {
    // Counting down from last + 1 includes first without wrapping below zero; last itself is read,
    // so it must lie inside the span.
    for (std::size_t i = last + 1; i > first; --i) {
        if (keep(number_or_nan(values[i - 1]))) return i - 1;
    }
    return std::nullopt;
}

}  // namespace
}  // namespace phases_cpp

std::optional<VelocityCrossing> velocity_threshold_crossing(std::span<const double> velocity,
                                                            std::size_t first, std::size_t end,
                                                            double threshold) {
    // first < end also catches first + 1 wrapping; together the checks require at least two
    // samples in [first, end) inside the span.
    if (!(first < end && first + 1 < end && end <= velocity.size())) return std::nullopt;
    const auto m = first_minimum_index(velocity, first, end);
    if (!m) return std::nullopt;
    // The first upward crossing after the minimum, e.g. threshold 0 with -0.2 at i - 1 and 0.1 at
    // i gives index i.
    for (std::size_t i = *m + 1; i < end; ++i) {
        if (number_or_nan(velocity[i - 1]) <= threshold && number_or_nan(velocity[i]) > threshold) {
            return VelocityCrossing{i, *m, true};
        }
    }
    // With no crossing, the sample after the minimum comes back with crossed false.
    if (*m + 1 < end) return VelocityCrossing{*m + 1, *m, false};
    return std::nullopt;
}

PhaseModelOutcome phase_model_unweighting_single(std::span<const double> force, std::size_t onset,
                                                 std::size_t end, double weight_newtons) {
    const double w = weight_newtons;
    // The check is strict because the return scan reads end itself.
    if (!(onset < end && end < force.size())) return PhaseNoInterval{};
    const auto departure = phases_cpp::first_where(force, onset, end, [&](double x) { return x < w; });
    if (!departure) return PhaseNotFound{"departure below system weight"};
    const auto low = first_minimum_index(force, *departure, end);
    if (!low) return PhaseNotFound{"return up through system weight"};
    const auto back = phases_cpp::last_where(force, *low, end, [&](double x) { return x <= w; });
    if (!back) return PhaseNotFound{"return up through system weight"};
    // The return sample being end means force never rose back above weight inside the interval.
    if (*back == end) return PhaseNothingQualified{1, *low, *back};
    return PhasePlaced{{*departure, *back}};
}

PhaseModelOutcome phase_model_unloading_yielding_split(std::span<const double> force,
                                                       std::span<const double> velocity,
                                                       std::size_t onset,
                                                       std::size_t propulsive_peak_bound,
                                                       double weight_newtons,
                                                       double unloading_drop_percent,
                                                       std::size_t end) {
    if (onset >= end || force.size() < end || velocity.size() < end) return PhaseNoInterval{};
    // E.g. weight 800 N with a drop of 5 percent gives 760 N.
    const double level = weight_newtons * ((unloading_drop_percent / -100.0) + 1.0);
    const auto departure = phases_cpp::first_where(force, onset, end, [&](double x) { return x < level; });
    if (!departure) return PhaseNotFound{"departure below the unloading level"};

    const std::size_t bound = propulsive_peak_bound;
    const char* force_minimum_label = "minimum of force before the propulsive peak";
    if (*departure >= bound || force.size() < bound) return PhaseNotFound{force_minimum_label};
    const auto force_minimum = first_minimum_index(force, *departure, bound);
    if (!force_minimum) return PhaseNotFound{force_minimum_label};

    const char* velocity_minimum_label = "minimum of centre of mass velocity";
    // At least two samples must remain in [force minimum, end) for the velocity minimum.
    if (*force_minimum + 1 >= end) return PhaseNotFound{velocity_minimum_label};
    const auto velocity_minimum = first_minimum_index(velocity, *force_minimum, end);
    if (!velocity_minimum) return PhaseNotFound{velocity_minimum_label};

    const auto crossing = velocity_threshold_crossing(velocity, *velocity_minimum, end, 0.0);
    if (!crossing) return PhaseNotFound{"crossing to positive centre of mass velocity"};
    // Velocity never went positive after its minimum.
    if (!crossing->crossed) return PhaseNothingQualified{3, crossing->minimum, crossing->index};
    // Five boundaries in order: departure, force minimum, velocity minimum, positive-velocity
    // crossing, end.
    return PhasePlaced{{*departure, *force_minimum, *velocity_minimum, crossing->index, end}};
}

std::optional<std::pair<std::size_t, std::size_t>> sticking_region_by_velocity_minimum(
    std::span<const double> velocity, std::size_t first, std::size_t end) {
    if (velocity.empty()) return std::nullopt;
    const auto v = [&](std::size_t i) { return number_or_nan(velocity[i]); };
    // end is clamped to the last index and used inclusively; at least three samples are needed for
    // an interior peak.
    const std::size_t last = end < velocity.size() - 1 ? end : velocity.size() - 1;
    if (first > last || last - first < 2) return std::nullopt;
    std::optional<std::size_t> top;
    for (std::size_t k = first + 1; k + 1 <= last; ++k) {
        // E.g. velocities 0, 2, 3, 1, 0, 1 from first 0 give the maximum at 2 and then the minimum
        // at 4.
        if (v(k) > v(k - 1) && v(k) >= v(k + 1)) {
            top = k;
            break;
        }
    }
    if (!top) return std::nullopt;
    // Only the first local maximum is tried: without a minimum after it there
    // is no sticking region.
    for (std::size_t j = *top + 1; j + 1 <= last; ++j) {
        if (v(j) < v(j - 1) && v(j) <= v(j + 1)) return std::pair{*top, j};
    }
    return std::nullopt;
}

std::optional<PositiveImpulseWindow> positive_impulse_window(std::span<const double> force,
                                                             std::size_t a, std::size_t b,
                                                             std::size_t c,
                                                             double weight_newtons) {
    const std::size_t n = force.size();
    const double w = weight_newtons;
    // b must lie inside the trace because the start scan reads sample b.
    if (!(a < b && b < n)) return std::nullopt;
    const auto low = first_minimum_index(force, a, b);
    if (!low) return std::nullopt;
    // A NaN sample counts as above W in both scans.
    auto at_or_below = [&](double x) { return x <= w; };
    const auto start = phases_cpp::last_where(force, *low, b, at_or_below);
    if (!start) return std::nullopt;
    // c must lie inside the trace because the end scan reads up to c inclusive.
    if (!(*start < c && c < n)) return std::nullopt;
    const auto high = first_maximum_index(force, *start, c);
    if (!high) return std::nullopt;
    const auto end = phases_cpp::first_where(force, *high, c + 1, at_or_below);
    if (!end) return std::nullopt;
    PositiveImpulseWindow window;
    window.start = *start;
    window.minimum = *low;
    // False when the latest at-or-below sample is b itself.
    window.start_before_bound = *start < b;
    window.end = *end;
    window.maximum = *high;
    // False when the maximum itself is already at or below weight.
    window.end_after_maximum = *end > *high;
    return window;
}

std::size_t samples_spanned(double seconds, double rate, SampleRounding rounding) {
    const double width = seconds * rate;
    // A zero, negative, NaN or infinite width gives 0 samples.
    if (!(width > 0.0 && std::isfinite(width))) return 0;
    // E.g. 0.5 s at 25 Hz is 12.5: toward_zero gives 12, half_away_from_zero 13, and any other
    // rounding rounds up to 13.
    switch (rounding) {
        case SampleRounding::toward_zero:
            return count_toward_zero(width);
        case SampleRounding::half_away_from_zero:
            return count_half_away_from_zero(width);
        default:
            return count_toward_zero(std::ceil(width));
    }
}

std::variant<std::optional<std::size_t>, SmoothingError>
window_end_by_force_dropoff_from_running_maximum(std::span<const double> force,
                                                 SampleRounding rounding, std::size_t start,
                                                 double averaging_seconds, double rate,
                                                 double drop_percent) {
    const std::size_t window = samples_spanned(averaging_seconds, rate, rounding);
    auto smoothed = savitzky_golay_interpolated_edges(force, window, 0);
    if (auto* error = std::get_if<SmoothingError>(&smoothed)) return *error;
    const auto& s = std::get<std::vector<double>>(smoothed);
    // E.g. a drop of 20 gives 0.8, so after a maximum of 1000 the first smoothed sample below 800
    // ends the window.
    const double keep = (drop_percent / -100.0) + 1.0;
    if (!(start < s.size() && start + 1 < s.size())) return std::optional<std::size_t>{};
    // A start without a number leaves the maximum NaN, so no later sample compares and no end is
    // returned.
    double running_maximum = number_or_nan(s[start]);
    for (std::size_t i = start + 1; i < s.size(); ++i) {
        // A later sample without a number fails both compares, so it is passed over.
        const double x = number_or_nan(s[i]);
        if (x > running_maximum) {
            running_maximum = x;
        } else if (x < keep * running_maximum) {
            return std::optional<std::size_t>{i};
        }
    }
    return std::optional<std::size_t>{};
}

}  // namespace tavrolin::core
