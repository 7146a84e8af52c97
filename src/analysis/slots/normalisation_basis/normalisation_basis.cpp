/*
 * Fetches the stated body mass and a figure an earlier row reported along with its rules. Passes
 * those rules on to a normalised output, and builds the refusal for a body mass that is not
 * accepted.
 */
#include "analysis/slots/normalisation_basis/normalisation_basis.hpp"

#include <algorithm>

#include "core/number_text.hpp"

namespace tavrolin::analysis::slots::normalisation_basis {

std::variant<double, core::Refusal> body_mass_kilograms(const DerivedContext& context,
                                                        Resolution& resolution,
                                                        std::string_view method_id) {
    // With no body mass stated, the refusal names the parameter as required and leaves its
    // remaining arguments empty.
    if (!context.body_mass_kilograms) {
        return core::Refusal::build(core::RefusalCode::required_parameter_unstated, method_id,
                                    "body_mass_kilograms", std::nullopt, {}, {});
    }
    const double mass = *context.body_mass_kilograms;
    // Recorded as a stated value before it is returned, so the resolution lists it even when the
    // method later declines.
    resolution.record_measured("body_mass_kilograms", core::format_number(mass),
                               core::ParameterSource::stated, mass);
    return mass;
}

std::variant<Figure, RuleRefusal> measured(const DerivedContext& context,
                                           std::string_view method_id, std::string_view construct,
                                           std::string_view key) {
    const auto found = context.measured.find(key);
    // A missing key becomes the unavailable refusal for the construct that would have reported it.
    if (found == context.measured.end()) return context.unavailable(method_id, {construct});
    Figure figure{found->second.value, found->second.contributing_method_ids};
    const auto& by = found->second.computed_by;
    // The computing rule goes after the contributing ones and is appended only if not already
    // listed, so a rule in both appears once.
    if (by) figure.rules.append_once(*by);
    return figure;
}

void rests_on(const DerivedContext& context, KeptText key, const IdList& rules) {
    context.rests_on(key, rules.views());
}

core::Refusal mass_not_accepted(std::string_view method_id, double body_mass_kilograms) {
    return core::Refusal::value_not_accepted(method_id, "body_mass_kilograms", body_mass_kilograms,
                                             {"a body mass above zero"});
}

}  // namespace tavrolin::analysis::slots::normalisation_basis
