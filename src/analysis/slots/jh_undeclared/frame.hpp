#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::jh_undeclared::frame {

inline constexpr std::string_view METHOD_ID = "jumpheight.frame";

// Reports nothing: the reader states which rise the undeclared heights
// denote, and the statement stands among the bound values.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::jh_undeclared::frame
