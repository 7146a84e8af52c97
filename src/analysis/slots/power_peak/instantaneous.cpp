#include "analysis/slots/power_peak/instantaneous.hpp"

#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_power/mechanical_power.hpp"
#include "core/numeric.hpp"

namespace tavrolin::analysis::slots::power_peak::instantaneous {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "peak_power_watts";
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto power = mechanical_power::power_over_phase(frame, key);
    if (!power) return;
    const std::vector<double>& p = power->series.values;
    const std::size_t a = power->interval.first;
    const std::size_t b = power->interval.last;
    if (!(b < p.size() && a < b)) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, a, b));
        return;
    }
    // A later value replaces the running maximum unless the maximum is
    // greater: the last of equal peaks, and a NaN is taken up, not skipped.
    // A sample carrying no number is read as NaN, an infinity too.
    double peak = core::number_or_nan(p[a]);
    for (std::size_t i = a + 1; i <= b; ++i) {
        if (!(peak > core::number_or_nan(p[i]))) peak = core::number_or_nan(p[i]);
    }
    frame.report(key, peak);
}

}  // namespace tavrolin::analysis::slots::power_peak::instantaneous
