#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::landing_subdivision::impact_stabilising {

inline constexpr std::string_view METHOD_ID = "phase.landing_subdivision.impact_stabilising";

// Splits the landing at its impact force peak.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::landing_subdivision::impact_stabilising
