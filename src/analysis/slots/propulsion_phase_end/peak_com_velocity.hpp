#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_end::peak_com_velocity {

inline constexpr std::string_view METHOD_ID = "phase.propulsion_end.peak_com_velocity";

// What the propulsion end is searched on.
enum class SearchSignal : unsigned char { velocity_argmax = 0, force_bw_crossing = 1 };

// The peak centre-of-mass velocity, or where force falls back through system weight after its peak.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::propulsion_phase_end::peak_com_velocity
