#pragma once

#include <string>
#include <vector>

#include "analysis/binding.hpp"

namespace tavrolin::analysis::slots::conditioned_force_signal::none {

inline constexpr std::string_view METHOD_ID = "filter.none";

// The force trace is analysed as recorded: the rule binds its one entailed
// option and hands back no samples of its own.
ConditioningOutcome apply(const core::Trial& signal, const MethodChoice& choice,
                          std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::conditioned_force_signal::none
