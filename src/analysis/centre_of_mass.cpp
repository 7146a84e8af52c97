/*
 * Computes centre-of-mass velocity and displacement under one default integration, and records
 * that integration's operator ids in a Resolution as assumed values. default_integration builds
 * the spec; record_choices and record_operators write its ids; velocity and displacement record
 * first, then pass the same spec to the core integrators.
 */
#include "analysis/centre_of_mass.hpp"

namespace tavrolin::analysis::centre_of_mass {

// Starts at the detected onset, anchors a single point there, integrates forward (backward is
// false) and uses the trapezoid rule.
core::IntegrationSpec default_integration(std::size_t onset) {
    return core::IntegrationSpec{
        core::IntegrationStart{core::IntegrationStart::Kind::detected_onset, onset},
        core::AnchorSinglePoint{onset}, false, core::IntegrationRule::trapezoid};
}

// The bound values keep their names in byte order: recorded in that order,
// each name goes after the ones before it, never between them. The order
// recorded changes nothing of what is bound.
void record_choices(Resolution& resolution, std::size_t onset) {
    constexpr core::ParameterSource assumed = core::ParameterSource::assumed;
    // Built from the same onset as the integration velocity and displacement run, so the recorded
    // ids match what was computed.
    const core::IntegrationSpec spec = default_integration(onset);
    resolution.record("integration_anchor", core::operator_id(spec.anchor), assumed);
    resolution.record("integration_direction", core::direction_operator_id(spec.backward), assumed);
    resolution.record("integration_rule", core::operator_id(spec.rule), assumed);
    resolution.record("integration_start", core::operator_id(spec.start), assumed);
}

void record_operators(Resolution& resolution, const core::IntegrationSpec& spec) {
    constexpr core::ParameterSource assumed = core::ParameterSource::assumed;
    resolution.record("integration_anchor", core::operator_id(spec.anchor), assumed);
    resolution.record("integration_direction", core::direction_operator_id(spec.backward), assumed);
    resolution.record("integration_start", core::operator_id(spec.start), assumed);
}

core::VelocitySeries velocity(const core::Trial& signal, const core::WeighingEpoch& epoch,
                              std::size_t onset, Resolution& resolution, double gravity) {
    // Recording precedes computing, so the resolution names the integration before any series
    // exists.
    record_choices(resolution, onset);
    return core::centre_of_mass_velocity_meters_per_second(signal, epoch,
                                                           default_integration(onset), gravity);
}

core::DisplacementSeries displacement(const core::Trial& signal, const core::WeighingEpoch& epoch,
                                      std::size_t onset, Resolution& resolution, double gravity) {
    record_choices(resolution, onset);
    // One spec serves both integrations, so displacement uses the same onset, anchor and rule as
    // the velocity it integrates.
    const core::IntegrationSpec spec = default_integration(onset);
    const core::VelocitySeries series =
        core::centre_of_mass_velocity_meters_per_second(signal, epoch, spec, gravity);
    return core::centre_of_mass_displacement_meters(series, spec);
}

}  // namespace tavrolin::analysis::centre_of_mass
