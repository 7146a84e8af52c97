/*
 * Reports the window's start time and the time of its last sample inside, then places its
 * half-open sample bounds for later rows to read.
 */
#include "analysis/slots/analysis_window/window.hpp"

namespace tavrolin::analysis::slots::analysis_window {

void place_window(Frame& frame, std::size_t start, std::size_t end) {
    const DerivedContext& context = frame.context();
    frame.report("analysis_window_start_seconds", context.seconds(start));
    // An end of 0 reports the first sample's time instead of wrapping below zero.
    frame.report("analysis_window_end_seconds", context.seconds(end == 0 ? 0 : end - 1));
    frame.place("analysis_window.start", start);
    frame.place("analysis_window.end", end);
}

}  // namespace tavrolin::analysis::slots::analysis_window
