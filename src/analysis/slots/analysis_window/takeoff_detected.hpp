#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::analysis_window::takeoff_detected {

inline constexpr std::string_view METHOD_ID = "window_end.takeoff.detected";

// The recording from its first sample up to and including takeoff.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::analysis_window::takeoff_detected
