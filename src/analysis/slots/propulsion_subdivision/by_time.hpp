#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::propulsion_subdivision::by_time {

inline constexpr std::string_view METHOD_ID = "phase.propulsion_subdivision.by_time";

// Splits the propulsion phase at a stated share of its duration.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::propulsion_subdivision::by_time
