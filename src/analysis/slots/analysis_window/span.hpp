#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::analysis_window {

// The window an earlier row placed, as (first sample inside, one past the
// last), exactly as stored. The end is looked up (and recorded as read) only
// when the start was placed, so a method without a window reads one name.
std::optional<std::pair<std::size_t, std::size_t>> span(const DerivedContext& context);

}  // namespace tavrolin::analysis::slots::analysis_window
