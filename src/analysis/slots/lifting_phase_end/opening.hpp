#pragma once

#include <cstddef>
#include <optional>

#include "analysis/derived.hpp"
#include "analysis/slots/frame.hpp"

// What the three lifting-end rules share.
namespace tavrolin::analysis::slots::lifting_phase_end {

struct Opening {
    std::size_t onset = 0;
    std::size_t takeoff = 0;
    std::size_t start = 0;  // where the search for the end begins
};

// Onset and takeoff, then the search start; declines for whichever of onset
// and takeoff is missing.
std::optional<Opening> open(Frame& frame);

// The first sample from the highest force of [start, limit) up to and
// including `limit` at or below `level`: placed when it lies after the peak,
// declined when it is the peak itself, reported without a value when there is
// none or no search could be made (limit not after start, or past the trace);
// declined naming the samples when one the search reads carries no number.
void fall_to_level(SlotOutcome& outcome, Frame& frame, std::size_t start, std::size_t limit,
                   double level);

}  // namespace tavrolin::analysis::slots::lifting_phase_end
