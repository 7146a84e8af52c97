#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::propulsion_subdivision::by_force_crossing {

inline constexpr std::string_view METHOD_ID = "phase.propulsion_subdivision.by_force_crossing";

// Splits the propulsion phase where force descends through system weight after its peak.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::propulsion_subdivision::by_force_crossing
