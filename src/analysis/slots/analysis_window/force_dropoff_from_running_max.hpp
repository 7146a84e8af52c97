#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::analysis_window::force_dropoff_from_running_max {

inline constexpr std::string_view METHOD_ID = "window_end.force_dropoff_from_running_max";

// From onset to where the smoothed force falls a stated share below its running maximum.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::analysis_window::force_dropoff_from_running_max
