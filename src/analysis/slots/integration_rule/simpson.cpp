/*
 * Forwards the Simpson slot to the shared integration_rule compute, passing this method id and the
 * Simpson rule; warnings stay unused.
 */
#include "analysis/slots/integration_rule/integration_rule.hpp"

namespace tavrolin::analysis::slots::integration_rule::simpson {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    integration_rule::compute(outcome, context, choice, METHOD_ID, core::IntegrationRule::simpson);
}

}  // namespace tavrolin::analysis::slots::integration_rule::simpson
