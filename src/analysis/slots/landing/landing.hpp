#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

// The two landing rules place the landmark "landing" and report when it falls.
namespace tavrolin::analysis::slots::landing {

namespace tied_to_takeoff {
inline constexpr std::string_view METHOD_ID = "landing.threshold.tied_to_takeoff";
// The return to the plate the takeoff threshold found (or the stated touchdown).
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace tied_to_takeoff

namespace absolute_force {
inline constexpr std::string_view METHOD_ID = "landing.threshold.absolute_force";
// The first sustained run at or above a threshold stated for the rising edge.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace absolute_force

}  // namespace tavrolin::analysis::slots::landing
