#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::time_to_takeoff::onset_to_takeoff {

inline constexpr std::string_view METHOD_ID = "time_to_takeoff.onset_to_takeoff";

// From the placed onset to the placed takeoff.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::time_to_takeoff::onset_to_takeoff
