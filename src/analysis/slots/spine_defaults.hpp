#pragma once

#include <array>
#include <string_view>

#include "analysis/binding.hpp"

namespace tavrolin::analysis::slots {

// The derived methods every analysis runs on its own, in the order it runs
// them, unless the request binds one of their outputs itself.
inline constexpr std::array<std::string_view, 6> SPINE_DEFAULTS = {
    "time_to_takeoff.onset_to_takeoff",
    "flight_time.takeoff_to_touchdown",
    "impulse.net_vertical.as_performance_determinant",
    "jumpheight.takeoff.flight_time",
    "jumpheight.takeoff.impulse_momentum",
    "rsimod.jh_tov_over_ttt",
};

// The binding row of a spine default. A build whose table lacks one is
// inconsistent, which is an internal assertion failure, never an absent value.
const Binding& spine_default_row(std::string_view method_id);

}  // namespace tavrolin::analysis::slots
