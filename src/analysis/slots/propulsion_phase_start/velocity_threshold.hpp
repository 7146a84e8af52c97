#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_start::velocity_threshold {

inline constexpr std::string_view METHOD_ID = "phase.propulsion_start.velocity_threshold";

// The first sample after the velocity minimum that rises above a small positive threshold.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::propulsion_phase_start::velocity_threshold
