#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::power_mean::phase_mean {

inline constexpr std::string_view METHOD_ID = "power.mean.phase";

// Instantaneous power averaged over a stated phase: its trapezoid area over
// the phase's duration.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::power_mean::phase_mean
