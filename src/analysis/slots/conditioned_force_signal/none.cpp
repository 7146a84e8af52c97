#include "analysis/slots/conditioned_force_signal/none.hpp"

namespace tavrolin::analysis::slots::conditioned_force_signal::none {

ConditioningOutcome apply(const core::Trial&, const MethodChoice& choice,
                          std::vector<std::string>&) {
    Resolution resolution = Resolution::open(
        choice, DeclaredDefaults::of_entry(*choice.declared_defaults, records_under(METHOD_ID)));
    // Declaring no passband is the whole of this rule, so a caller who states
    // an edge asked for a different rule and is told so.
    std::optional<core::Refusal> refused = resolution.entailed_from(
        METHOD_ID, "passband_edge", "none", core::ParameterSource::assumed);
    ConditioningOutcome outcome{std::move(resolution).finish(), std::nullopt, std::nullopt};
    if (refused) outcome.refusal = RuleRefusal{std::move(*refused)};
    return outcome;
}

}  // namespace tavrolin::analysis::slots::conditioned_force_signal::none
