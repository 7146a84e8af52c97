/*
 * Estimates peak power from jump height derived from flight time, by the fixed formula sqrt(4.9) x
 * mass x sqrt(height) x 9.81. Mass is system weight over the run's gravity. The run's gravity is
 * used only to turn flight time into height and weight into mass.
 */
#include "analysis/slots/power_peak/from_height_durnap.hpp"

#include <cmath>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/power_peak/height_from_flight.hpp"

namespace tavrolin::analysis::slots::power_peak::from_height_durnap {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "peak_power_watts";
    // sqrt(4.9): half of the formula's fixed 9.8, under the root.
    constexpr double root_of_4_9 = 2.2135943621178655;
    Frame frame(METHOD_ID, outcome, context, choice);
    const double g = frame.gravity_parameter(key);
    std::variant<double, RuleRefusal> height = height_from_flight_meters(context, METHOD_ID, g);
    // Weight is read before the height refusal is declined, so a missing weight returns first.
    const auto weighed = frame.weight();
    if (!weighed) return;
    const double weight = *weighed;
    if (auto* refusal = std::get_if<RuleRefusal>(&height)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const double h = std::get<double>(height);
    const double mass = weight / g;
    if (mass <= 0.0 || h < 0.0) {
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "jump_height_meters", h,
            {"a height at or above zero, over a system of positive mass"}));
        return;
    }
    // The last factor is the formula's own 9.81, not the run's gravity.
    frame.report(key, std::sqrt(h) * (mass * root_of_4_9) * 9.81);
}

}  // namespace tavrolin::analysis::slots::power_peak::from_height_durnap
