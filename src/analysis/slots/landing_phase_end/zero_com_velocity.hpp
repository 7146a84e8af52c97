#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::landing_phase_end::zero_com_velocity {

inline constexpr std::string_view METHOD_ID = "phase.landing_end.zero_com_velocity";

// The first sample from landing on where the centre of mass, arriving with
// the speed it left at, stops descending.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::landing_phase_end::zero_com_velocity
