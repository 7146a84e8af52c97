#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::phase_model::unloading_yielding_split {

inline constexpr std::string_view METHOD_ID = "phase.model.unloading_yielding_split.quorval2020";

// Unloading start, force minimum, peak negative velocity, velocity turning positive and the end of
// the concentric phase.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::phase_model::unloading_yielding_split
