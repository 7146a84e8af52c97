#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "analysis/resolution.hpp"
#include "core/series.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis::centre_of_mass {

// The integration derived methods use unless their own choice says otherwise:
// from the detected onset, velocity zero there, forward, trapezoid.
core::IntegrationSpec default_integration(std::size_t onset);

// The operator ids of that integration, in the order a value rests on them:
// rule, direction, start, anchor.
inline constexpr std::array<std::string_view, 4> DEFAULT_INTEGRATION_IDS = {
    "integration.rule.trapezoid",
    "integration.direction.forward",
    "integration.start.detected_onset",
    "integration.anchor.single_point",
};

// The default integration's velocity and displacement; both record the
// integration choices among the method's bound values (once), so every value
// resting on them says how it was integrated.
core::VelocitySeries velocity(const core::Trial& signal, const core::WeighingEpoch& epoch,
                              std::size_t onset, Resolution& resolution, double gravity);
core::DisplacementSeries displacement(const core::Trial& signal, const core::WeighingEpoch& epoch,
                                      std::size_t onset, Resolution& resolution, double gravity);

// What `velocity` records, without computing.
void record_choices(Resolution& resolution, std::size_t onset);
// Direction, start and anchor of a spec; the rule is the caller's to record.
void record_operators(Resolution& resolution, const core::IntegrationSpec& spec);

}  // namespace tavrolin::analysis::centre_of_mass
