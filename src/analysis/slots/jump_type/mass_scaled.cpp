/*
 * Decides countermovement the way the fixed rule does, but scales the threshold by the stated body
 * mass against an anchor mass, so a lighter athlete needs less unloading. The body mass it used is
 * recorded among the parameters.
 */
#include <cmath>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/jump_type/jump_type.hpp"

namespace tavrolin::analysis::slots::jump_type::mass_scaled {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double anchor = frame.number("anchor_mass_kg", 87.5);
    const double exponent = frame.number("exponent", 0.667);
    const double threshold = frame.number("threshold_n", 250.0);
    // Body mass has no fallback; without it the threshold cannot be scaled, so the rule declines
    // before reading the trace.
    if (!context.body_mass_kilograms) {
        frame.decline(core::Refusal::build(core::RefusalCode::required_parameter_unstated,
                                           METHOD_ID, "body_mass_kilograms", std::nullopt, {},
                                           {}));
        return;
    }
    const double mass = *context.body_mass_kilograms;
    frame.resolution().record_measured("body_mass_kilograms", format_number(mass),
                                       core::ParameterSource::stated, mass);
    const std::optional<Unweighting> unweighting = unweighting_newtons(frame);
    if (!unweighting) return;
    const auto [weight, lowest] = *unweighting;
    const double unloading = weight - lowest;
    // A mass equal to the anchor leaves the threshold unchanged; 70 kg gives 250 × 0.8^0.667 ≈ 215
    // N.
    const double scaled = threshold * std::pow(mass / anchor, exponent);
    reported(outcome, unloading, scaled, unloading > scaled, frame.close());
}

}  // namespace tavrolin::analysis::slots::jump_type::mass_scaled
