/*
 * Forwards the trapezoid slot to the shared integration_rule compute, passing this method id and
 * the trapezoid rule; warnings stay unused.
 */
#include "analysis/slots/integration_rule/integration_rule.hpp"

namespace tavrolin::analysis::slots::integration_rule::trapezoid {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    integration_rule::compute(outcome, context, choice, METHOD_ID, core::IntegrationRule::trapezoid);
}

}  // namespace tavrolin::analysis::slots::integration_rule::trapezoid
