#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::analysis_window::named_phase {

inline constexpr std::string_view METHOD_ID = "window.from_named_phase";

// The interval between the two landmarks of the phase the caller names, both included.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::analysis_window::named_phase
