#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::ankle_angle_corrected {

inline constexpr std::string_view METHOD_ID = "jumpheight.flight_time.ankle_angle_corrected";

// Flight-time rise with the ankle's lift between takeoff and landing taken out.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::ankle_angle_corrected
