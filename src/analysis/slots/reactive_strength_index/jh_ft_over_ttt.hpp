/*
 * Declares the modified reactive strength index rule whose compute divides the flight-time jump
 * height, g·t²/8, by the time from onset to takeoff.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::reactive_strength_index::jh_ft_over_ttt {

inline constexpr std::string_view METHOD_ID = "rsimod.jh_ft_over_ttt";

// Flight-time jump height over time to takeoff.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::reactive_strength_index::jh_ft_over_ttt
