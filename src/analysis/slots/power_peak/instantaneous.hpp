#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::power_peak::instantaneous {

inline constexpr std::string_view METHOD_ID = "power.peak.instantaneous";

// The largest instantaneous power over a stated phase.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::power_peak::instantaneous
