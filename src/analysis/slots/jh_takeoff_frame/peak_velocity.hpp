#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::peak_velocity {

inline constexpr std::string_view METHOD_ID = "jumpheight.takeoff.peak_velocity.mirtel2018";

// Rise from takeoff, from the highest centre of mass velocity anywhere in the trace.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::peak_velocity
