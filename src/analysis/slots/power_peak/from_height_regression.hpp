#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::power_peak::from_height_regression {

inline constexpr std::string_view METHOD_ID = "power.peak_from_height.regression";

// Peak power estimated from the flight-time height and the system mass by
// the regression fitted on one stated population.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::power_peak::from_height_regression
