#pragma once

#include <cstddef>

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::analysis_window {

// Reports and places a window of samples [start, end); the end quantity is
// the time of the last sample inside.
void place_window(Frame& frame, std::size_t start, std::size_t end);

}  // namespace tavrolin::analysis::slots::analysis_window
