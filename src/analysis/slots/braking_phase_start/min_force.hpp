#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::braking_phase_start::min_force {

inline constexpr std::string_view METHOD_ID = "phase.braking_start.min_force";

// The force nadir between onset and the force peak before takeoff.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::braking_phase_start::min_force
