#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_undeclared::flight_apex {

inline constexpr std::string_view METHOD_ID = "jumpheight.flight_phase_displacement.vald_impdis";

// The apex of the doubly integrated curve between takeoff and touchdown,
// relative to standing.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_undeclared::flight_apex
