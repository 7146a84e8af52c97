#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::jh_standing_frame {

// The highest value of the displacement from `start` up to and including the
// touchdown sample. A span that selects nothing, or that holds a value
// without a number, declines the method.
std::optional<double> apex(Frame& frame, std::span<const double> displacement, std::size_t start,
                           std::size_t touchdown);

}  // namespace tavrolin::analysis::slots::jh_standing_frame
