/*
 * Divides the run's measured peak power by sqrt(leg length) x body mass x g^1.5, reporting the
 * dimensionless peak power and the divisor beside it. Leg length is a required number, body mass
 * is the stated one, and peak power comes from an earlier row. All three are fetched before the
 * first check, and failures are declined in the order leg, mass, power.
 */
#include <cmath>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/normalisation_basis/normalisation_basis.hpp"

namespace tavrolin::analysis::slots::normalisation_basis::dimensionless_quillet {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view DIVISOR = "quillet_power_divisor_watts";
    constexpr std::string_view SCALED = "peak_power_dimensionless";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<double> leg = frame.required_number("leg_length_meters");
    auto mass = body_mass_kilograms(context, frame.resolution(), METHOD_ID);
    auto power = measured(context, METHOD_ID, "mechanical_power.peak", "peak_power_watts");
    if (!leg) return;
    if (auto* refusal = std::get_if<core::Refusal>(&mass)) {
        frame.decline(std::move(*refusal));
        return;
    }
    if (auto* refusal = std::get_if<RuleRefusal>(&power)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const double b = std::get<double>(mass);
    const Figure& p = std::get<Figure>(power);
    // The divisor is made with gravity as much as the scaled power is.
    const double g = frame.gravity(SCALED);
    frame.gravity(DIVISOR);
    const double l = *leg;
    // kg x (m/s2)^1.5 x m^0.5 is a power in watts.
    const bool positive = !(l <= 0.0 || b <= 0.0 || g <= 0.0);
    // Example: leg 0.81 m, mass 70 kg and g 9.81 give 0.9 x 70 x 30.73, about 1936 W.
    const double divisor = positive ? std::sqrt(l) * (b * std::pow(g, 1.5)) : 0.0;
    // An overflowing product is declined as well, and the refusal names the leg length whichever
    // of the three values failed.
    if (!positive || !std::isfinite(divisor)) {
        frame.decline(core::Refusal::value_not_accepted(METHOD_ID, "leg_length_meters", l,
                                                        {"a leg length above zero"}));
        return;
    }
    // Both outputs carry the rules behind the peak power, tied to them before either is reported.
    rests_on(context, SCALED, p.rules);
    rests_on(context, DIVISOR, p.rules);
    frame.report(DIVISOR, divisor);
    frame.report(SCALED, p.value / divisor);
}

}  // namespace tavrolin::analysis::slots::normalisation_basis::dimensionless_quillet
