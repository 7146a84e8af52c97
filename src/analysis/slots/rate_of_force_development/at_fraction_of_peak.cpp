/*
 * Measures the rate of force development where force first reaches a chosen percentage of the
 * window's peak: the crossing's fractional position is found, and the centred derivatives at the
 * two samples around it are interpolated linearly.
 */
#include "analysis/slots/rate_of_force_development/rate_of_force_development.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/peak_force/peak_force.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/number_text.hpp"
#include "core/peak.hpp"
#include "core/rate.hpp"

namespace tavrolin::analysis::slots::rate_of_force_development::at_fraction_of_peak {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double fraction_pct = frame.number("fraction_pct", 50.0);
    const std::optional<peak_force::WindowPeak> peak = peak_force::largest_in_window(frame);
    if (!peak) return;
    const auto [s, e, top] = *peak;
    const core::Trial& signal = frame.signal();
    const auto& f = signal.samples;
    const std::size_t n = f.size();
    const double level = core::level_at_fraction_of_peak(fraction_pct, top);
    // The search ends at the window's last sample, e - 1; the e == 0 guard keeps that from
    // wrapping below zero.
    auto crossing = core::first_crossing_at_or_above(f, s, e == 0 ? 0 : e - 1, level);
    if (const auto* error = std::get_if<core::SpanError>(&crossing)) {
        frame.decline(span_refusal(METHOD_ID, *error, s, e));
        return;
    }
    const auto& found = std::get<std::optional<core::LevelCrossing>>(crossing);
    if (!found) {
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "fraction_pct", fraction_pct,
            {"a fraction of the " + core::fixed_number(top, 1) +
             " N peak that force reaches inside the analysis window"}));
        return;
    }
    const double p = found->position;
    // Example at 1000 Hz with p = 10.25: derivative(10) = (f[11] - f[9]) / 0.002, derivative(11) =
    // (f[12] - f[10]) / 0.002, and the report is derivative(10) plus a quarter of their
    // difference.
    if (std::isfinite(p) && p >= 1.0) {
        const double dt = 1.0 / signal.sample_rate_hz;
        const auto i = static_cast<std::size_t>(std::floor(p));
        // The centred derivative needs a sample on each side of both ends.
        const auto derivative = [&](std::size_t j) { return (f[j + 1] - f[j - 1]) / (dt + dt); };
        if (i + 1 < n) {
            if (i + 2 < n) {
                const double here = derivative(i);
                frame.report(KEY, here + (p - static_cast<double>(i)) * (derivative(i + 1) - here));
                return;
            }
            // With i + 2 == n there is no derivative at i + 1, so only an exact sample position
            // can still be answered.
            if (p == static_cast<double>(i)) {
                frame.report(KEY, derivative(i));
                return;
            }
        }
    }
    // A position below 1, non-finite or too near the end lacks a neighbour; the refusal names the
    // samples around the crossing index.
    const std::size_t k = found->index;
    frame.decline(
        core::Refusal::span_selects_no_samples(METHOD_ID, k == 0 ? 0 : k - 1, std::min(n, k + 2)));
}

}  // namespace tavrolin::analysis::slots::rate_of_force_development::at_fraction_of_peak
