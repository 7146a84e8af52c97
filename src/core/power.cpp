/*
 * Turns force and velocity samples into a power series, then measures a power span over sample
 * phases: mean power by trapezoid integration, and two rates of power development. Every measure
 * takes the sample interval dt and returns either its result or a PowerError. mean_power_watts and
 * the phase-anchored rate share one phase check, run before any sample is read. Both rate measures
 * read samples through number_or_nan, so a sample carrying no number is compared as NaN.
 */
#include "core/power.hpp"

#include <optional>

#include "core/assert.hpp"
#include "core/numeric.hpp"

namespace tavrolin::core {

std::string_view option_word(ForceTerm term) {
    return term == ForceTerm::net ? "net" : "total";
}

std::string_view option_word(PowerSignConvention convention) {
    return convention == PowerSignConvention::downward_positive ? "downward_positive"
                                                                : "upward_positive";
}

PowerSeries instantaneous_power_watts(std::span<const double> force,
                                      std::span<const double> velocity, double weight_newtons,
                                      ForceTerm term, PowerSignConvention convention) {
    TAVROLIN_ASSERT(force.size() == velocity.size(),
                    "power needs one velocity value per force sample");
    // Only the downward convention flips the sign. For example, F = 800 N, W = 700 N, the net term
    // and v = 2 give f = 100, so P = 200 W upward-positive and -200 W downward-positive.
    const double sign = convention == PowerSignConvention::downward_positive ? -1.0 : 1.0;
    PowerSeries series;
    series.force_term = term;
    series.sign_convention = convention;
    series.values.resize(force.size());
    for (std::size_t i = 0; i < force.size(); ++i) {
        // The total term ignores weight_newtons entirely.
        const double f = term == ForceTerm::net ? force[i] - weight_newtons : force[i];
        series.values[i] = f * sign * velocity[i];
    }
    return series;
}

namespace power_cpp {
namespace {

// Rejects a phase whose last sample lies past the series or before its first, carrying both bounds
// and the series length. An empty series always lands here, since last >= 0. A single-sample phase
// has zero duration, so it is reported as one sample too few.
std::optional<PowerError> outside(std::span<const double> power, const PowerPhase& phase) {
    if (phase.last >= power.size() || phase.last < phase.first) {
        return PowerPhaseOutsideSeries{phase.first, phase.last, power.size()};
    }
    if (phase.first == phase.last) return PowerTooFewSamples{1};
    return std::nullopt;
}

}  // namespace
}  // namespace power_cpp

std::variant<MeanPower, PowerError> mean_power_watts(std::span<const double> power,
                                                     const PowerPhase& phase, double dt) {
    if (auto error = power_cpp::outside(power, phase)) return *error;
    const std::size_t a = phase.first;
    const std::size_t b = phase.last;
    // The running trapezoid integral, plain additions in sample order.
    double work = 0.0;
    // For example, power [10, 20, 40] W with dt = 0.01 s gives work 0.15 + 0.3 = 0.45 J over 0.02
    // s, a mean of 22.5 W.
    for (std::size_t k = a; k < b; ++k) work = ((power[k] + power[k + 1]) * 0.5) * dt + work;
    MeanPower mean;
    mean.label = phase.label;
    mean.start = a;
    mean.end = b;
    mean.duration_seconds = dt * static_cast<double>(b - a);
    // The phase check guarantees b > a, so the duration is zero or negative only when dt is. Then
    // the mean is reported as 0.
    mean.mean_power_watts = mean.duration_seconds > 0.0 ? work / mean.duration_seconds : 0.0;
    return mean;
}

std::variant<PowerDevelopment, PowerError> rate_of_power_development_peak_to_peak(
    std::span<const double> power, std::size_t start, std::size_t end, double dt) {
    // The window is [start, stop) with end clamped to the series length. A window holding fewer
    // than two samples reports how many it held.
    const std::size_t stop = end < power.size() ? end : power.size();
    const std::size_t held = stop > start ? stop - start : 0;
    if (held < 2) return PowerTooFewSamples{held};
    // A sample carrying no number is read as NaN, an infinity too.
    const auto p = [&](std::size_t i) { return number_or_nan(power[i]); };
    std::size_t low = start;
    for (std::size_t i = start + 1; i < stop; ++i) {
        // The strict comparison keeps the first of equal lows.
        if (p(i) < p(low)) low = i;
    }
    // A low on the window's last sample has nothing after it to rise to.
    if (low == stop - 1) return PowerTooFewSamples{1};
    // The peak is searched only after the low. For example, [5, 2, 7, 7, 3] over [0, 5) gives low
    // 1 and high 3, so with dt = 0.01 the rate is (7 - 2) / 0.02 = 250 W/s.
    std::size_t high = low + 1;
    for (std::size_t i = low + 2; i < stop; ++i) {
        // Equal values move the maximum later.
        if (!(p(i) < p(high))) high = i;
    }
    const double rate = (p(high) - p(low)) / (dt * static_cast<double>(high - low));
    return PowerDevelopment{rate, low, high};
}

std::variant<PowerDevelopment, PowerError> rate_of_power_development_phase_anchored(
    std::span<const double> power, const PowerPhase& phase, double dt) {
    if (auto error = power_cpp::outside(power, phase)) return *error;
    const std::size_t a = phase.first;
    const auto p = [&](std::size_t i) { return number_or_nan(power[i]); };
    std::size_t peak = a;
    // The phase's last sample is inclusive here, and equal values move the peak later.
    for (std::size_t i = a + 1; i <= phase.last; ++i) {
        if (!(p(i) < p(peak))) peak = i;
    }
    // A phase whose first sample is its highest has no rise to measure.
    if (peak == a) return PowerTooFewSamples{1};
    const double rate = (p(peak) - p(a)) / (dt * static_cast<double>(peak - a));
    return PowerDevelopment{rate, a, peak};
}

}  // namespace tavrolin::core
