#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::drop_from_box_height {

inline constexpr std::string_view METHOD_ID = "jumpheight.dj.box_height_as_drop_height";

// Drop-jump rise from takeoff, with the arrival velocity taken from a free
// fall from the box.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::drop_from_box_height
