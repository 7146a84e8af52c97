#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::jh_standing_frame {

// The highest value of the displacement (integrated from `integrated_from`)
// from `start` up to and including the touchdown sample. A span that selects
// nothing declines the method; one holding a value without a number declines
// it naming the samples without a number it was integrated over.
std::optional<double> apex(Frame& frame, std::span<const double> displacement,
                           std::size_t integrated_from, std::size_t start, std::size_t touchdown);

}  // namespace tavrolin::analysis::slots::jh_standing_frame
