#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_end::takeoff {

inline constexpr std::string_view METHOD_ID = "phase.propulsion_end.takeoff";

// The takeoff sample, as the spine placed it.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::propulsion_phase_end::takeoff
