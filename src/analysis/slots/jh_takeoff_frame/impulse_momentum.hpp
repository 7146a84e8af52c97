#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::impulse_momentum {

inline constexpr std::string_view METHOD_ID = "jumpheight.takeoff.impulse_momentum";

// Rise from takeoff, from the takeoff velocity: v^2 / 2g.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::impulse_momentum
