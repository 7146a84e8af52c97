#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"
#include "core/series.hpp"

// A request that names an integration rule for the net impulse gets the net
// impulse and the takeoff velocity from a velocity series integrated by that
// rule from onset.
namespace tavrolin::analysis::slots::integration_rule {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::string_view method_id, core::IntegrationRule rule);

namespace trapezoid {
inline constexpr std::string_view METHOD_ID = "integration.rule.trapezoid";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace trapezoid

namespace simpson {
inline constexpr std::string_view METHOD_ID = "integration.rule.simpson";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace simpson

namespace rectangle {
inline constexpr std::string_view METHOD_ID = "integration.rule.rectangle";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace rectangle

}  // namespace tavrolin::analysis::slots::integration_rule
