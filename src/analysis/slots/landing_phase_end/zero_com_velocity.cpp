#include "analysis/slots/landing_phase_end/zero_com_velocity.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "core/number_text.hpp"
#include "core/numeric.hpp"
#include "core/series.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis::slots::landing_phase_end::zero_com_velocity {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>& warnings) {
    constexpr std::string_view key = "landing_phase_end_seconds";
    constexpr std::string_view needed[] = {"movement_onset", "takeoff"};
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = context.landmarks();
    if (!marks) {
        // Both placed but out of order leaves no name to give.
        frame.decline_unavailable(boundaries::absent(context, needed));
        return;
    }
    // The landing, else the touchdown: a landing rule's sample wins over the
    // spine's return to the plate.
    std::optional<std::size_t> landing = context.sample("landing");
    if (!landing) landing = frame.touchdown_if_any();
    if (frame.declined()) return;
    if (!landing) {
        frame.decline_unavailable({"landing"});
        return;
    }
    const core::Trial& signal = context.signal;
    const core::WeighingEpoch& epoch = frame.epoch();
    const double g = context.gravity;
    if (!frame.weight()) return;
    const double leaving = core::takeoff_velocity_meters_per_second(signal, epoch, marks->onset,
                                                                    marks->takeoff, g);
    // Integrated from the first sample, then shifted as a whole so that the
    // centre of mass arrives at landing with the speed it left the plate with.
    core::IntegrationSpec spec;
    spec.start = core::IntegrationStart{core::IntegrationStart::Kind::trial_start, 0};
    spec.anchor = core::AnchorStatedValue{std::string(METHOD_ID), *landing, -leaving};
    spec.rule = core::IntegrationRule::trapezoid;
    const core::VelocitySeries velocity =
        core::centre_of_mass_velocity_meters_per_second(signal, epoch, spec, g);
    Resolution& resolution = frame.resolution();
    resolution.record("integration_rule", core::operator_id(spec.rule),
                      core::ParameterSource::assumed);
    resolution.record("integration_direction", core::direction_operator_id(spec.backward),
                      core::ParameterSource::assumed);
    resolution.record("integration_start", core::operator_id(spec.start),
                      core::ParameterSource::assumed);

    const std::vector<double>& v = velocity.values;
    const std::size_t n = signal.samples.size();
    if (*landing >= n) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, *landing, n));
        return;
    }
    // A velocity carrying no number (NaN, or an infinity from one in the force)
    // does not stop the walk.
    for (std::size_t k = *landing; k < n; ++k) {
        if (core::number_or_nan(v[k]) >= 0.0) {
            boundaries::placed_outcome(outcome, context, key, "landing_phase_end", k,
                                       frame.close());
            return;
        }
    }
    // A velocity without a number at the end came of a sample without one:
    // the recording may well hold the instant the landing ended.
    if (!frame.has_a_number(v[n - 1], 0, n)) {
        frame.report(key, std::nullopt);
        return;
    }
    warnings.push_back(std::string(METHOD_ID) +
                       " reached the end of the recording with the centre of mass still "
                       "descending at " +
                       core::fixed_number(core::number_or_nan(v[n - 1]), 4) +
                       " m/s, so this recording holds no instant the landing ended at");
    frame.report(key, std::nullopt);
}

}  // namespace tavrolin::analysis::slots::landing_phase_end::zero_com_velocity
