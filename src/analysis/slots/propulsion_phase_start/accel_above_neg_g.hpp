#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_start::accel_above_neg_g {

inline constexpr std::string_view METHOD_ID = "phase.propulsive.accel_above_neg_g";

// From where velocity turns positive, the first sample accelerating at or above minus g.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::propulsion_phase_start::accel_above_neg_g
