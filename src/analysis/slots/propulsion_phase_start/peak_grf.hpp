/*
 * Declares the method id and the place entry point for the propulsion start found at peak ground
 * reaction force, with the signature the other placements share.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_start::peak_grf {

inline constexpr std::string_view METHOD_ID = "phase.propulsion_start.peak_grf";

// The peak force between onset and takeoff.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::propulsion_phase_start::peak_grf
