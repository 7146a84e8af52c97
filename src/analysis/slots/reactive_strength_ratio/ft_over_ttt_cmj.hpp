#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::reactive_strength_ratio::ft_over_ttt_cmj {

inline constexpr std::string_view METHOD_ID = "ratio.ft_over_ttt.cmj";

// Flight time over time to takeoff, under a vendor convention the caller names.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::reactive_strength_ratio::ft_over_ttt_cmj
