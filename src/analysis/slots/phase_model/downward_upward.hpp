#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::phase_model::downward_upward {

inline constexpr std::string_view METHOD_ID = "vocab.downward_upward";

// Downward from onset to where velocity turns positive, upward from there to takeoff.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::phase_model::downward_upward
