#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_undeclared::minimum_of_two {

inline constexpr std::string_view METHOD_ID = "jumpheight.min_of_ft_and_tov.labanalysis";

// The smaller of the flight-time and takeoff-velocity heights.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_undeclared::minimum_of_two
