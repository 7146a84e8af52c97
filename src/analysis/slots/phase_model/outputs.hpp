#pragma once

#include <span>
#include <string_view>

#include "analysis/binding.hpp"

namespace tavrolin::analysis::slots::phase_model {

// The declared outputs of a phase model's own binding row, which its outcome
// reports in order.
std::span<const Quantity> declared_outputs(std::string_view method_id);

}  // namespace tavrolin::analysis::slots::phase_model
