#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

// Two rules for the instant the lift begins, both placing `lifting_phase_start`.
namespace tavrolin::analysis::slots::lifting_phase_start {

namespace velocity_zero_crossing {
inline constexpr std::string_view METHOD_ID = "phase.lift.start.velocity_zero_crossing";
// The first sample of positive centre-of-mass velocity after its minimum.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace velocity_zero_crossing

namespace visual_inspection {
inline constexpr std::string_view METHOD_ID = "phase.lift.start.visual_inspection.dead_start";
// The instant the caller placed by eye.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace visual_inspection

}  // namespace tavrolin::analysis::slots::lifting_phase_start
