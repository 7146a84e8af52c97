/*
 * Integrates the power series over the chosen phase interval with the trapezoid rule and reports
 * the final running area as mechanical_work_joules.
 */
#include "analysis/slots/mechanical_work/mechanical_work.hpp"

#include <span>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_power/mechanical_power.hpp"
#include "core/series.hpp"

namespace tavrolin::analysis::slots::mechanical_work {

void area_under_power(SlotOutcome& outcome, const DerivedContext& context,
                      const MethodChoice& choice, std::string_view method_id) {
    Frame frame(method_id, outcome, context, choice);
    const auto power = mechanical_power::power_over_phase(frame, KEY);
    if (!power) return;
    const std::vector<double>& p = power->series.values;
    const std::size_t a = power->interval.first;
    const std::size_t b = power->interval.last;
    // The interval must hold at least two samples and end inside the series; otherwise the subspan
    // below would leave the series.
    if (!(a < b && b < p.size())) {
        frame.decline(core::Refusal::span_selects_no_samples(method_id, a, b));
        return;
    }
    // At 1000 Hz, dt is 0.001 s. With a = 100 and b = 300, the subspan holds 201 samples, giving
    // 200 trapezoids, and back() is their total.
    const double dt = 1.0 / context.signal.sample_rate_hz;
    const std::vector<double> area = core::running_integral(
        std::span<const double>(p).subspan(a, b - a + 1), core::IntegrationRule::trapezoid, dt);
    frame.report(KEY, area.back());
}

}  // namespace tavrolin::analysis::slots::mechanical_work
