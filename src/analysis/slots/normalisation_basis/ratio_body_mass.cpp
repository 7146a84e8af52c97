/*
 * Reports peak force divided by the stated body mass, in newtons per kilogram. Mass and peak force
 * are both fetched before either refusal is declined, mass first.
 */
#include <cmath>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/normalisation_basis/normalisation_basis.hpp"

namespace tavrolin::analysis::slots::normalisation_basis::ratio_body_mass {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view KEY = "peak_force_per_body_mass_newtons_per_kilogram";
    Frame frame(METHOD_ID, outcome, context, choice);
    auto mass = body_mass_kilograms(context, frame.resolution(), METHOD_ID);
    auto force = measured(context, METHOD_ID, "peak_force", "peak_force_newtons");
    if (auto* refusal = std::get_if<core::Refusal>(&mass)) {
        frame.decline(std::move(*refusal));
        return;
    }
    if (auto* refusal = std::get_if<RuleRefusal>(&force)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const double b = std::get<double>(mass);
    const Figure& f = std::get<Figure>(force);
    // The rules are tied to the key before the value is checked, so they stay recorded even when
    // the ratio is then declined.
    rests_on(context, KEY, f.rules);
    const double ratio = f.value / b;
    // Example: 2100 N over 70 kg gives 30 N/kg. A non-finite force or ratio is also declined as a
    // body mass not accepted.
    if (!std::isfinite(f.value) || !(std::isfinite(b) && b > 0.0) || !std::isfinite(ratio)) {
        frame.decline(mass_not_accepted(METHOD_ID, b));
        return;
    }
    frame.report(KEY, ratio);
}

}  // namespace tavrolin::analysis::slots::normalisation_basis::ratio_body_mass
