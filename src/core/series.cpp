/*
 * Integrates a force trace twice, into centre-of-mass velocity and then displacement. Force
 * becomes acceleration against the weighing epoch's weight. integrate picks the forward or
 * backward pass from the spec's start sample, and both passes share accumulate so their sums
 * match. apply_anchor then fixes the integration constant, and the operator_id functions give the
 * text under which each choice is recorded.
 */
#include "core/series.hpp"

#include <algorithm>
#include <limits>

#include "core/trial.hpp"

namespace tavrolin::core {

std::string_view operator_id(IntegrationRule rule) {
    switch (rule) {
        case IntegrationRule::trapezoid:
            return "integration.rule.trapezoid";
        case IntegrationRule::simpson:
            return "integration.rule.simpson";
        // An IntegrationRule byte outside the named values records as rectangle, matching
        // accumulate's default branch, which computes it as rectangle.
        default:
            return "integration.rule.rectangle";
    }
}

std::string_view operator_id(const IntegrationStart& start) {
    switch (start.kind) {
        case IntegrationStart::Kind::detected_onset:
            return "integration.start.detected_onset";
        case IntegrationStart::Kind::detected_touchdown:
            return "integration.start.detected_touchdown";
        default:
            return "integration.start.trial_start";
    }
}

std::string_view operator_id(const IntegrationAnchor& anchor) {
    struct Visitor {
        std::string_view operator()(const AnchorSinglePoint&) const {
            return "integration.anchor.single_point";
        }
        // A stated-value anchor carries its own id, so the returned view lives only as long as the
        // anchor it was read from.
        std::string_view operator()(const AnchorStatedValue& a) const { return a.operator_id; }
        std::string_view operator()(const AnchorTwoPoint&) const {
            return "integration.anchor.two_point.kistler";
        }
        std::string_view operator()(const AnchorPerJumpMidflight&) const {
            return "integration.anchor.per_jump_midflight.kistler";
        }
    };
    return std::visit(Visitor{}, anchor);
}

std::string_view direction_operator_id(bool backward) {
    return backward ? "integration.direction.backward" : "integration.direction.forward";
}

namespace series_cpp {
namespace {

// The cumulative integral of m values read through `in(j)`, written through
// `out(j)` (which must read back what was written: Simpson steps from two
// samples back). Shared by the forward and backward directions so that both
// compute exactly the same sums.
template <class In, class Out>
void accumulate(std::size_t m, In in, Out out, IntegrationRule rule, double dt) {
    // An empty range writes nothing, so out(0) is never touched for a zero-length pass.
    if (m == 0) return;
    out(0) = 0.0;
    switch (rule) {
        case IntegrationRule::trapezoid:
            for (std::size_t i = 1; i < m; ++i) {
                // Trapezoid adds the mean of the two neighbouring samples times dt to the previous
                // total; for in = {2, 4} and dt = 0.5, out(1) = 3 * 0.5 = 1.5.
                out(i) = ((in(i - 1) + in(i)) * 0.5) * dt + out(i - 1);
            }
            break;
        case IntegrationRule::simpson:
            for (std::size_t i = 1; i < m; ++i) {
                // Odd positions take a single trapezoid step; even positions use Simpson's rule
                // over i - 2 .. i, built on out(i - 2). For in = {1, 1, 1} and dt = 1, out(1) = 1
                // and out(2) = (4 + 1 + 1) / 3 = 2.
                if (i % 2 == 1) {
                    out(i) = ((in(i - 1) + in(i)) * 0.5) * dt + out(i - 1);
                } else {
                    out(i) = ((in(i - 1) * 4.0 + in(i - 2)) + in(i)) * dt / 3.0 + out(i - 2);
                }
            }
            break;
        default:
            // Rectangle uses only the left sample of each interval, so in(m - 1) is never read.
            for (std::size_t i = 1; i < m; ++i) out(i) = in(i - 1) * dt + out(i - 1);
            break;
    }
}

template <class In>
std::vector<double> forward(std::size_t n, In in, std::size_t start, IntegrationRule rule,
                            double dt) {
    std::vector<double> result(n, 0.0);
    // A start at or past the end leaves every position zero.
    if (start >= n) return result;
    accumulate(
        n - start, [&](std::size_t j) { return in(start + j); },
        [&](std::size_t j) -> double& { return result[start + j]; }, rule, dt);
    return result;
}

template <class In>
std::vector<double> backward(std::size_t n, In in, std::size_t start, IntegrationRule rule,
                             double dt) {
    std::vector<double> result(n, 0.0);
    if (start >= n) return result;
    // Walks start + 1 values from start down to 0, so the j-th cumulative sum lands at start - j;
    // for n = 5 and start = 2, result[2], [1] and [0] are written and [3], [4] stay 0.
    accumulate(
        start + 1, [&](std::size_t j) { return in(start - j); },
        [&](std::size_t j) -> double& { return result[start - j]; }, rule, dt);
    // Negated only once the whole pass is done, because Simpson reads back its
    // own earlier values. The start position becomes -0.
    for (std::size_t i = 0; i <= start; ++i) result[i] = -result[i];
    return result;
}

template <class In>
std::vector<double> integrate(std::size_t n, In in, std::size_t start, bool is_backward,
                              IntegrationRule rule, double dt) {
    return is_backward ? backward(n, in, start, rule, dt) : forward(n, in, start, rule, dt);
}

std::size_t start_index(const IntegrationStart& start, std::size_t n) {
    // trial_start ignores the stored index; the detected kinds clip it to n, so an index past the
    // trace makes both passes return all zeros.
    if (start.kind == IntegrationStart::Kind::trial_start) return 0;
    return std::min(start.index, n);
}

}  // namespace
}  // namespace series_cpp

std::vector<double> running_integral(std::span<const double> values, IntegrationRule rule,
                                     double dt) {
    // Gives the same sums as integrate_forward with start 0, sized to the input; an empty input
    // gives an empty result.
    std::vector<double> result(values.size(), 0.0);
    series_cpp::accumulate(
        values.size(), [&](std::size_t j) { return values[j]; },
        [&](std::size_t j) -> double& { return result[j]; }, rule, dt);
    return result;
}

std::vector<double> integrate_forward(std::span<const double> values, std::size_t start,
                                      IntegrationRule rule, double dt) {
    return series_cpp::forward(values.size(), [&](std::size_t i) { return values[i]; }, start, rule, dt);
}

std::vector<double> integrate_backward(std::span<const double> values, std::size_t start,
                                       IntegrationRule rule, double dt) {
    return series_cpp::backward(values.size(), [&](std::size_t i) { return values[i]; }, start, rule, dt);
}

std::vector<double> apply_anchor(std::vector<double> series, const IntegrationAnchor& anchor) {
    const std::size_t n = series.size();
    // A single point shifts the whole series so the chosen sample becomes 0. An out-of-range index
    // leaves the series unchanged, and so does AnchorPerJumpMidflight, which no branch matches.
    if (const auto* single = std::get_if<AnchorSinglePoint>(&anchor)) {
        if (single->index < n) {
            const double shift = series[single->index];
            for (double& x : series) x -= shift;
        }
    } else if (const auto* stated = std::get_if<AnchorStatedValue>(&anchor)) {
        if (stated->index < n) {
            const double shift = series[stated->index] - stated->value;
            for (double& x : series) x -= shift;
        }
    } else if (const auto* two = std::get_if<AnchorTwoPoint>(&anchor)) {
        const std::size_t a = two->first;
        const std::size_t b = two->second;
        // Requires a < b < n. The subtracted line passes through (a, ya) and (b, yb), so both
        // become zero; for a = 1, b = 3, ya = 2 and yb = 6, position 2 loses 2 + (1/2) * 4 = 4.
        if (a < b && b < n) {
            const double ya = series[a];
            const double yb = series[b];
            const double first = static_cast<double>(a);
            const double width = static_cast<double>(b - a);
            for (std::size_t i = 0; i < n; ++i) {
                series[i] -= (static_cast<double>(i) - first) / width * (yb - ya) + ya;
            }
        }
    }
    return series;
}

VelocitySeries centre_of_mass_velocity_meters_per_second(const Trial& trial,
                                                         const WeighingEpoch& epoch,
                                                         const IntegrationSpec& spec,
                                                         double gravity) {
    const auto& force = trial.samples;
    const std::size_t n = force.size();
    // A series measured against a weight without a number is itself without
    // one, every value of it.
    const double weight = epoch.level.number().value_or(std::numeric_limits<double>::quiet_NaN());
    // Mass follows from weight over gravity, so acceleration is zero wherever force equals the
    // epoch's weight.
    const double mass = weight / gravity;
    const double dt = 1.0 / trial.sample_rate_hz;
    const std::size_t start = series_cpp::start_index(spec.start, n);
    auto acceleration = [&](std::size_t i) { return (force[i] - weight) / mass; };
    VelocitySeries velocity;
    velocity.spec = spec;
    velocity.values =
        apply_anchor(series_cpp::integrate(n, acceleration, start, spec.backward, spec.rule, dt), spec.anchor);
    velocity.start = start;
    velocity.sample_interval_seconds = dt;
    return velocity;
}

DisplacementSeries centre_of_mass_displacement_meters(const VelocitySeries& velocity,
                                                      const IntegrationSpec& spec) {
    const auto& v = velocity.values;
    const std::size_t n = v.size();
    // The second spec's start is clipped to the velocity's length, and integration uses the stored
    // interval rather than a rate.
    const std::size_t start = series_cpp::start_index(spec.start, n);
    DisplacementSeries displacement;
    displacement.spec = spec;
    displacement.velocity_spec = velocity.spec;
    displacement.values = apply_anchor(
        series_cpp::integrate(n, [&](std::size_t i) { return v[i]; }, start, spec.backward, spec.rule,
                              velocity.sample_interval_seconds),
        spec.anchor);
    return displacement;
}

}  // namespace tavrolin::core
