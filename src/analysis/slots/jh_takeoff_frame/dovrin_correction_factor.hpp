#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::dovrin_correction_factor {

inline constexpr std::string_view METHOD_ID = "jumpheight.dj.dovrin_correction_factor";

// Drop-jump rise from takeoff, with the arrival velocity recovered from the
// standing period after the final landing.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::dovrin_correction_factor
