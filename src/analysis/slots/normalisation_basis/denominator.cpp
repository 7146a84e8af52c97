/*
 * Reports the mass in kilograms that a normalisation divides by, chosen by the stated denominator
 * among body, system and barbell mass. The choice is read through the frame and the mass comes
 * from the mechanical-object lookup. A refusal from that lookup is declined through the frame in
 * place of a report.
 */
#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_object/mechanical_object.hpp"
#include "analysis/slots/normalisation_basis/normalisation_basis.hpp"

namespace tavrolin::analysis::slots::normalisation_basis::denominator {

namespace {

using mechanical_object::Object;

// Each accepted denominator text paired with the object whose mass it selects; the stated choice
// is read against these pairs.
constexpr Accepted<Object> DENOMINATORS[] = {{"body_mass", Object::body},
                                             {"system_mass", Object::system},
                                             {"barbell_mass", Object::barbell}};

}  // namespace

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view KEY = "normalisation_denominator_kilograms";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Object> object = frame.required_enumerated("denominator", DENOMINATORS);
    if (!object) return;
    auto mass = mechanical_object::mass_kilograms(context, frame.resolution(), METHOD_ID,
                                                  "denominator", *object, KEY);
    if (auto* refusal = std::get_if<core::Refusal>(&mass)) {
        frame.decline(std::move(*refusal));
        return;
    }
    frame.report(KEY, std::get<double>(mass));
}

}  // namespace tavrolin::analysis::slots::normalisation_basis::denominator
