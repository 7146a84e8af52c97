#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::phase_model::squat_jump_distinct {

inline constexpr std::string_view METHOD_ID = "phase.model.squat_jump_distinct";

// The end of the static hold at onset and the end of propulsion at takeoff, taken as placed.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::phase_model::squat_jump_distinct
