#pragma once

#include <vector>

#include "analysis/resolution.hpp"
#include "core/refusal.hpp"

namespace tavrolin::analysis {

struct AnalysisResponse;

// The refusal a declined rule shows: a trial error converted, a refusal that
// names no method put under the rule's id, and the slot set to the construct
// the rule filled.
core::Refusal refusal_from_rule(const DeclinedRule& rule);

// `refusal_from_rule` of every declined rule of a response, in order.
std::vector<core::Refusal> refusals_of(const AnalysisResponse& response);

}  // namespace tavrolin::analysis
