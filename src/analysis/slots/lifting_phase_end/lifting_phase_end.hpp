#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

// Three rules for the instant the lift ends, each searching forward from the
// start of the lift and placing `lifting_phase_end`.
namespace tavrolin::analysis::slots::lifting_phase_end {

// The placed start of the lift, else movement onset; each read is recorded.
std::optional<std::size_t> search_start(const DerivedContext& context);

namespace net_force_zero {
inline constexpr std::string_view METHOD_ID = "phase.lift.end.net_force_zero";
// Force falls from its peak to system weight less a dead band.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace net_force_zero

namespace peak_displacement {
inline constexpr std::string_view METHOD_ID = "phase.lift.end.peak_displacement.brisov2012_PD";
// The highest centre-of-mass displacement before takeoff.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace peak_displacement

namespace absolute_force_zero {
inline constexpr std::string_view METHOD_ID = "phase.lift.end.absolute_force_zero.yandel2008";
// Force falls from its peak to 0 N.
void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings);
}  // namespace absolute_force_zero

}  // namespace tavrolin::analysis::slots::lifting_phase_end
