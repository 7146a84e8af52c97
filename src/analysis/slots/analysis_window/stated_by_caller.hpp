#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::analysis_window::stated_by_caller {

inline constexpr std::string_view METHOD_ID = "window.stated.by_caller";

// The interval the caller states in seconds, rounded to samples.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::analysis_window::stated_by_caller
