#include "analysis/slots/jh_takeoff_frame/work_energy.hpp"

#include "analysis/slots/frame.hpp"
#include "core/power.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::work_energy {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_takeoff_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const double g = frame.gravity(key);
    const core::WeighingEpoch& epoch = frame.epoch();
    const std::optional<core::VelocitySeries> velocity_found = frame.velocity(marks->onset, g);
    if (!velocity_found) return;
    const core::VelocitySeries& velocity = *velocity_found;
    const core::PowerSeries power = core::instantaneous_power_watts(
        context.signal.samples, velocity.values, *epoch.level.number(), core::ForceTerm::net,
        core::PowerSignConvention::upward_positive);
    const std::vector<double>& p = power.values;

    // The work ends at the last sample on the plate.
    const std::size_t end = marks->takeoff - 1;
    if (!(marks->onset < end)) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, marks->onset, end));
        return;
    }
    // The velocity at the last sample on the plate is the takeoff velocity.
    if (!frame.leaves_rising(marks->takeoff, velocity.values[end])) return;
    const double dt = 1.0 / context.signal.sample_rate_hz;
    double work = 0.0;
    for (std::size_t k = marks->onset + 1; k <= end; ++k) {
        work = ((p[k - 1] + p[k]) * 0.5) * dt + work;
    }
    // The kinetic energy gained per unit of body weight is the rise it buys.
    frame.report(key, work / ((*epoch.level.number() / g) * g));
}

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::work_energy
