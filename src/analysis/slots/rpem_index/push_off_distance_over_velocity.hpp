#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/derived.hpp"

namespace tavrolin::analysis::slots::rpem_index::push_off_distance_over_velocity {

inline constexpr std::string_view METHOD_ID = "index.rpem.umbresta";

// The velocity that turns the push-off distance into a duration.
enum class VelocityTerm : std::uint8_t {
    mean_from_takeoff_velocity = 0,
    mean_over_push_off = 1,
    takeoff = 2,
};

inline constexpr Accepted<VelocityTerm> VELOCITY_TERMS[] = {
    {"mean_from_takeoff_velocity", VelocityTerm::mean_from_takeoff_velocity},
    {"mean_over_push_off", VelocityTerm::mean_over_push_off},
    {"takeoff", VelocityTerm::takeoff},
};

// Takeoff-velocity jump height over the push-off distance divided by a stated
// velocity.
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);

}  // namespace tavrolin::analysis::slots::rpem_index::push_off_distance_over_velocity
