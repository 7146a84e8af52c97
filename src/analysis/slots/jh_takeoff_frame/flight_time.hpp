#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::flight_time {

inline constexpr std::string_view METHOD_ID = "jumpheight.takeoff.flight_time";

// Rise from takeoff, from the time off the plate: g t^2 / 8.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::flight_time
