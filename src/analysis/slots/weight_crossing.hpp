#pragma once

#include <cstddef>
#include <optional>

#include "analysis/slots/frame.hpp"
#include "core/phases.hpp"

namespace tavrolin::analysis::slots {

// Force falling back through a level: from the first maximum of the frame's
// force over [from, to), the first sample at or below `level` up to `to`
// (included), anchored at the maximum. The maximum itself at or below
// `level` is only a fallback (`crossed` clear). None when from >= to, `to`
// lies outside the trace, or force never comes down. A sample without a
// number among those the search reads, every one of [from, to) and those it
// walks, would stand for a peak or a return it cannot show: none then, and
// the frame declines naming the samples.
std::optional<core::VelocityCrossing> falling_through_level(Frame& frame, std::size_t from,
                                                             std::size_t to, double level);

}  // namespace tavrolin::analysis::slots
