#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::analysis_window::positive_impulse {

inline constexpr std::string_view METHOD_ID = "phase.window.positive_impulse.net_force_positive";

// The stretch around the push where force stands above system weight, both bounding samples at or
// below it included.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::analysis_window::positive_impulse
