#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::phase_model::time_epochs {

inline constexpr std::string_view METHOD_ID = "phase.anchor.time_epochs.vantrebel";

// The end of a stated epoch after onset, placed while the recording holds it.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::phase_model::time_epochs
