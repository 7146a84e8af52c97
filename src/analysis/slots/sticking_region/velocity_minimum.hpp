#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::sticking_region::velocity_minimum {

inline constexpr std::string_view METHOD_ID = "sticking.region.velocity_minimum";

// From the first local maximum of centre-of-mass velocity in the ascent to the local minimum that
// follows it.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::sticking_region::velocity_minimum
