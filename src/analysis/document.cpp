#include "analysis/document.hpp"

#include "analysis/response.hpp"

namespace tavrolin::analysis {

core::Refusal refusal_from_rule(const DeclinedRule& rule) {
    core::Refusal refusal = rule.refusal.to_refusal();
    // A refusal that already names a method (a sub-rule or an operator that
    // declined) keeps that name.
    if (refusal.method_id.empty()) refusal = core::under(std::move(refusal), rule.method_id);
    return core::in_slot(std::move(refusal), rule.slot);
}

std::vector<core::Refusal> refusals_of(const AnalysisResponse& response) {
    std::vector<core::Refusal> refusals;
    refusals.reserve(response.refusals.size());
    for (const DeclinedRule& rule : response.refusals) refusals.push_back(refusal_from_rule(rule));
    return refusals;
}

}  // namespace tavrolin::analysis
