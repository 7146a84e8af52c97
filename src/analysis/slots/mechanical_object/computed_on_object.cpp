/*
 * Reports mechanical_object_mass_kilograms for the object the caller names (barbell, body or
 * system). The arithmetic is left to mass_kilograms, and any refusal it returns declines the
 * frame.
 */
#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_object/mechanical_object.hpp"

namespace tavrolin::analysis::slots::mechanical_object::computed_on_object {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "mechanical_object_mass_kilograms";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Object> object = frame.required_enumerated("object", OBJECTS);
    // Without an accepted object option, nothing is computed or reported.
    if (!object) return;
    auto mass = mass_kilograms(context, frame.resolution(), METHOD_ID, "object", *object, key);
    if (auto* refusal = std::get_if<core::Refusal>(&mass)) {
        frame.decline(std::move(*refusal));
        return;
    }
    frame.report(key, std::get<double>(mass));
}

}  // namespace tavrolin::analysis::slots::mechanical_object::computed_on_object
