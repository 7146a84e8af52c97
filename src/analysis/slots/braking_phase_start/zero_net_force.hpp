#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::braking_phase_start::zero_net_force {

inline constexpr std::string_view METHOD_ID = "phase.braking_start.zero_net_force";

// What the braking start is searched on.
enum class SearchSignal : unsigned char { velocity_argmin = 0, force_bw_crossing = 1 };

// The peak negative centre-of-mass velocity, or where force last sits at system weight before it
// rises to its peak.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::braking_phase_start::zero_net_force
