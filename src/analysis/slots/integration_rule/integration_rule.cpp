#include "analysis/slots/integration_rule/integration_rule.hpp"

#include "analysis/request.hpp"
#include "analysis/slots/frame.hpp"
#include "core/assert.hpp"

namespace tavrolin::analysis::slots::integration_rule {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::string_view method_id, core::IntegrationRule rule) {
    constexpr std::string_view impulse_key = "net_impulse_newton_seconds";
    constexpr std::string_view velocity_key = "takeoff_velocity_meters_per_second";
    Frame frame(method_id, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    core::IntegrationSpec spec = centre_of_mass::default_integration(marks->onset);
    spec.rule = rule;
    // The rule is the method itself, so only the other three choices are
    // recorded among its bound values.
    centre_of_mass::record_operators(frame.resolution(), spec);
    const std::string_view entries[] = {method_id, core::direction_operator_id(spec.backward),
                                        core::operator_id(spec.start),
                                        core::operator_id(spec.anchor)};
    context.rests_on(impulse_key, entries);
    context.rests_on(velocity_key, entries);

    const std::size_t k = marks->takeoff - 1;
    const core::WeighingEpoch& epoch = frame.epoch();
    if (!frame.weight()) return;
    // Integrated at standard gravity and scaled back by the same constant, so
    // the impulse is the integral of F - W by this rule whatever the run's
    // gravity.
    const core::VelocitySeries standard = core::centre_of_mass_velocity_meters_per_second(
        context.signal, epoch, spec, STANDARD_GRAVITY);
    TAVROLIN_ASSERT(k < standard.values.size(), "a placed takeoff is inside the trial");
    const double impulse = (*epoch.level.number() / STANDARD_GRAVITY) * standard.values[k];

    const double g = frame.gravity(velocity_key);
    const core::VelocitySeries velocity =
        core::centre_of_mass_velocity_meters_per_second(context.signal, epoch, spec, g);
    TAVROLIN_ASSERT(k < velocity.values.size(), "a placed takeoff is inside the trial");
    frame.report(impulse_key, impulse);
    frame.report(velocity_key, velocity.values[k]);
}

}  // namespace tavrolin::analysis::slots::integration_rule
