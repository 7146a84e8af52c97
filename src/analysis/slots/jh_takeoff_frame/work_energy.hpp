#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::work_energy {

inline constexpr std::string_view METHOD_ID = "jumpheight.takeoff.work_energy";

// Rise from takeoff, from the work the net force did from onset to takeoff.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::work_energy
