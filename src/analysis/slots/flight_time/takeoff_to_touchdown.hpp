#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::flight_time::takeoff_to_touchdown {

inline constexpr std::string_view METHOD_ID = "flight_time.takeoff_to_touchdown";

// From the placed takeoff to the return to the plate.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::flight_time::takeoff_to_touchdown
