#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::power_peak::from_height_durnap {

inline constexpr std::string_view METHOD_ID = "power.peak_from_height.durnap";

// Peak power estimated from the flight-time height and the system mass by the
// falling-body formula: an average over the fall, called peak by convention.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::power_peak::from_height_durnap
