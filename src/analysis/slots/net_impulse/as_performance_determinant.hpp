#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::net_impulse::as_performance_determinant {

inline constexpr std::string_view METHOD_ID = "impulse.net_vertical.as_performance_determinant";

// Force above standing weight from onset to takeoff, and the velocity it gave.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::net_impulse::as_performance_determinant
