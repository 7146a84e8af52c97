#pragma once

// Whether the binding table implements a run's derived choices, and which
// quantities those choices will report.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/request.hpp"
#include "core/refusal.hpp"

namespace tavrolin::batch::derive {

std::optional<core::Refusal> accepts(std::string_view construct, std::string_view method_id);

// (quantity key, unit) of every declared output of the chosen rows, in
// construct order then table order; nothing is de-duplicated.
std::vector<std::pair<std::string_view, std::string_view>> declared_quantities(
    const std::map<std::string, analysis::MethodChoice, std::less<>>& derived);

}  // namespace tavrolin::batch::derive
