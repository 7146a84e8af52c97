#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::analysis_window::fixed_duration_isometric {

inline constexpr std::string_view METHOD_ID = "window_end.fixed_duration.isometric";

// A stated length after onset, cut at the end of the recording with a warning.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::analysis_window::fixed_duration_isometric
