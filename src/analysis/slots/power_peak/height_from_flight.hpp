#pragma once

#include <string_view>
#include <variant>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::power_peak {

// The flight-time jump height g t^2 / 8 between the spine's takeoff and
// touchdown, in metres, or why there is none. Records that peak power rests
// on the flight-time height rule.
std::variant<double, RuleRefusal> height_from_flight_meters(const DerivedContext& context,
                                                            std::string_view method_id, double g);

}  // namespace tavrolin::analysis::slots::power_peak
