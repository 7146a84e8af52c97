#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::time_to_stabilisation::band_and_dwell {

inline constexpr std::string_view METHOD_ID = "tts.band_and_dwell.morvath";

// From landing to the last sample of the first dwell inside a band around
// system weight.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::time_to_stabilisation::band_and_dwell
