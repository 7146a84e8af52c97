#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_standing_frame::double_integral {

inline constexpr std::string_view METHOD_ID = "jumpheight.standing.double_integration";

// Rise from standing: the apex of the doubly integrated centre of mass
// curve, searched from onset up to and including touchdown.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_standing_frame::double_integral
