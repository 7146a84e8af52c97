#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_standing_frame::tov_plus_rise {

inline constexpr std::string_view METHOD_ID = "jumpheight.standing.tov_plus_displacement";

// Rise from standing: the displacement at the last sample on the plate plus
// the takeoff-velocity rise in flight.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_standing_frame::tov_plus_rise
