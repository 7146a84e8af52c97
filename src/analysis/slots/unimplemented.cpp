/*
 * Supplies the outcome for binding-table rows whose method has no code. Each binds the choice's
 * declared defaults through a Resolution that reads nothing, so every stated name comes back
 * unread. It then declines with method_not_implemented under the chosen id.
 */
#include "analysis/slots/unimplemented.hpp"

namespace tavrolin::analysis::slots {
namespace {

BoundValues bound_nothing(const MethodChoice& choice) {
    return Resolution::open(choice,
                            DeclaredDefaults::of_entry(*choice.declared_defaults, choice.method_id))
        .finish();
}

RuleRefusal not_implemented(const MethodChoice& choice) {
    const Binding* row = binding_for(choice.method_id);
    // A method id with no binding row still declines, naming an empty construct.
    const std::string_view construct = row == nullptr ? std::string_view{} : row->construct;
    return RuleRefusal{core::Refusal::method_not_implemented(choice.method_id, construct, {})};
}

}  // namespace

ConditioningOutcome unimplemented_conditioning(const core::Trial&, const MethodChoice& choice,
                                               std::vector<std::string>&) {
    return ConditioningOutcome{bound_nothing(choice), std::nullopt, not_implemented(choice)};
}

void unimplemented_method(SlotOutcome& outcome, const DerivedContext&, const MethodChoice& choice,
                          std::vector<std::string>&) {
    // Clearing quantities and placed landmarks drops anything already in the outcome, so the
    // refusal is its only result.
    outcome.quantities.clear();
    outcome.placed.clear();
    outcome.bound = bound_nothing(choice);
    outcome.refusal = not_implemented(choice);
}

}  // namespace tavrolin::analysis::slots
