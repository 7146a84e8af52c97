#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::net_peak_force::net {

inline constexpr std::string_view METHOD_ID = "force.peak.net";

// The biggest force of the analysis window above standing weight.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::net_peak_force::net
