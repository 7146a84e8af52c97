#include "analysis/slots/jh_takeoff_frame/dovrin_correction_factor.hpp"

#include <algorithm>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/landing/landing.hpp"
#include "core/landing.hpp"
#include "core/number_text.hpp"
#include "core/series.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::dovrin_correction_factor {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_takeoff_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> takeoff = frame.takeoff();
    if (!takeoff) return;
    // The landing rule places the return from flight; the arrival from the
    // box, before takeoff, is the run at or above the threshold that rule
    // gives (`contact_of`).
    const auto landing_choice = context.derived_choices.find(std::string_view("landing"));
    std::optional<landing::Contact> contact;
    if (landing_choice != context.derived_choices.end()) {
        contact = landing::contact_of(landing_choice->second, context);
    }
    if (!contact) {
        frame.decline_unavailable({"landing"});
        return;
    }
    const std::size_t t = *takeoff;
    const core::WeighingEpoch& epoch = frame.epoch();
    // Body weight and the velocity reference both come from the standing
    // after the final landing; a weighing before the jump cannot serve.
    if (epoch.start <= t) {
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "weighing_window_start_seconds", context.seconds(epoch.start),
            {"a window inside the standing period after landing, so after the takeoff at " +
             core::fixed_number(context.seconds(t), 4) +
             " s, which is where this rule's body weight and velocity reference come from"}));
        return;
    }
    // Only a trace that opens with the plate unloaded shows the athlete
    // arriving on it; one that opens loaded began after the arrival.
    const std::optional<std::size_t> arrival = core::arrival_before_takeoff(
        context.signal.samples, t, contact->run_samples, contact->threshold_newtons);
    if (!arrival) {
        frame.decline(core::Refusal::arrival_not_in_recording(METHOD_ID, "landing", t,
                                                              contact->threshold_newtons));
        return;
    }
    const std::size_t l = *arrival;
    const double arrival_seconds = context.seconds(l);
    frame.resolution().record_measured("arrival_seconds",
                                       core::fixed_number(arrival_seconds, 4),
                                       core::ParameterSource::measured, arrival_seconds);

    context.rests_on(key, {"integration.rule.trapezoid", "integration.direction.forward",
                           "integration.start.detected_touchdown",
                           "integration.anchor.single_point"});
    const double g = frame.gravity(key);
    const core::IntegrationSpec spec{
        core::IntegrationStart{core::IntegrationStart::Kind::detected_touchdown, l},
        core::AnchorSinglePoint{l}, false, core::IntegrationRule::trapezoid};
    if (!frame.weight()) return;
    const std::vector<double> v =
        core::centre_of_mass_velocity_meters_per_second(context.signal, epoch, spec, g).values;

    // Integrated from the arrival with the velocity there taken as zero, the
    // quiet standing afterwards sits at minus the arrival velocity.
    const std::size_t end = std::min(epoch.end, v.size());
    double drift = -0.0;
    for (std::size_t i = epoch.start; i < end; ++i) drift += v[i];
    drift = drift / (static_cast<double>(epoch.end) - static_cast<double>(epoch.start));
    const double corrected = v[t] - drift;
    // Integrated from the arrival through the standing: a sample there without
    // a number leaves the corrected velocity without one.
    if (!frame.has_a_number(corrected, l, std::max(end, t + 1))) return;
    if (corrected > 0.0) {
        frame.report(key, corrected * corrected / (g + g));
        return;
    }
    frame.decline(core::Refusal::value_not_accepted(
        METHOD_ID, "landing", arrival_seconds,
        {"an arrival the contact phase to the takeoff at " +
         core::fixed_number(context.seconds(t), 4) + " s reverses, rather than one leaving the " +
         "athlete travelling at " + core::fixed_number(corrected, 4) + " m/s there"}));
}

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::dovrin_correction_factor
