#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::phase_model::unweighting_single {

inline constexpr std::string_view METHOD_ID = "phase.model.unweighting_single.dovrin2018";

// One unweighting phase: from the first sample below system weight after onset to the last at or
// below it before force rises to its peak.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::phase_model::unweighting_single
