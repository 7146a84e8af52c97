#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/phases.hpp"

namespace tavrolin::analysis::slots {

// Force falling back through system weight: from the first maximum of
// [from, to), the first sample at or below `weight` up to `to` (included),
// anchored at the maximum. The maximum itself at or below `weight` is only a
// fallback (`crossed` clear). None when from >= to, `to` lies outside the
// trace, no sample of [from, to) carries a number, or force never comes down.
std::optional<core::VelocityCrossing> falling_through_weight(std::span<const double> force,
                                                             std::size_t from, std::size_t to,
                                                             double weight);

}  // namespace tavrolin::analysis::slots
