#pragma once

#include <cstddef>
#include <optional>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::braking_phase_start {

// The sample an earlier row placed the braking start at, recorded as read;
// none when no row placed it.
std::optional<std::size_t> placed(const DerivedContext& context);

}  // namespace tavrolin::analysis::slots::braking_phase_start
