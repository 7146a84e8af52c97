#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_start::zero_velocity {

inline constexpr std::string_view METHOD_ID = "phase.propulsion_start.zero_velocity";

// The first sample of positive centre-of-mass velocity after its minimum.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::propulsion_phase_start::zero_velocity
