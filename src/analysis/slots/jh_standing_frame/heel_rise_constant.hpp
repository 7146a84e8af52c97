#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_standing_frame::heel_rise_constant {

inline constexpr std::string_view METHOD_ID =
    "jumpheight.standing.flight_time_anthropometric_correction.pelsk2020";

// Rise from standing: the flight-time rise plus the heel's rise from
// standing to its takeoff posture, scaled to the athlete's foot.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_standing_frame::heel_rise_constant
