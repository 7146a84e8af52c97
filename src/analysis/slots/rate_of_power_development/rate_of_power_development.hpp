#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

// How fast power rose: slopes read off the power series.
namespace tavrolin::analysis::slots::rate_of_power_development {

inline constexpr std::string_view KEY = "rate_of_power_development_watts_per_second";

namespace phase_anchored {
inline constexpr std::string_view METHOD_ID = "rpd.phase_anchored";
// From a phase's first sample to the instant of most power in it.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace phase_anchored

namespace peak_to_peak_anchored {
inline constexpr std::string_view METHOD_ID = "rpd.peak_to_peak_anchored.amti";
// From the lowest power in the analysis window to the highest after it.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace peak_to_peak_anchored

}  // namespace tavrolin::analysis::slots::rate_of_power_development
