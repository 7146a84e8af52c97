/*
 * Builds the instantaneous power series and the sample interval it is reduced over. power_series
 * reads the force-term and sign options, the system weight and gravity, and the velocity
 * integrated from onset, then passes them to instantaneous_power_watts. phase_interval turns the
 * chosen phase into landmark samples. power_over_phase runs both, declines the frame on either
 * refusal, and on success records what the figure rests on.
 */
#include "analysis/slots/mechanical_power/mechanical_power.hpp"

#include <array>

#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/braking_phase_start/placed.hpp"

namespace tavrolin::analysis::slots::mechanical_power {

namespace mechanical_power_cpp {
namespace {

// The texts accepted for force_term and the ForceTerm each one maps to.
constexpr Accepted<core::ForceTerm> FORCE_TERMS[] = {
    {"total", core::ForceTerm::total},
    {"net", core::ForceTerm::net},
};

// The texts accepted for sign_convention and the PowerSignConvention each one maps to.
constexpr Accepted<core::PowerSignConvention> SIGN_CONVENTIONS[] = {
    {"upward_positive", core::PowerSignConvention::upward_positive},
    {"downward_positive", core::PowerSignConvention::downward_positive},
};

}  // namespace
}  // namespace mechanical_power_cpp

std::variant<core::PowerSeries, core::Refusal> power_series(const DerivedContext& context,
                                                            Resolution& resolution,
                                                            std::string_view method_id,
                                                            std::size_t onset,
                                                            std::optional<KeptText> key) {
    // Both options are read before either is judged, so the record shows both.
    Read<core::ForceTerm> term = resolution.required_enumerated(method_id, "force_term",
                                                                mechanical_power_cpp::FORCE_TERMS);
    Read<core::PowerSignConvention> convention =
        resolution.required_enumerated(method_id, "sign_convention", mechanical_power_cpp::SIGN_CONVENTIONS);
    if (auto* refusal = std::get_if<core::Refusal>(&term)) return std::move(*refusal);
    if (auto* refusal = std::get_if<core::Refusal>(&convention)) return std::move(*refusal);

    auto weighed = context.weight(method_id);
    if (auto* refusal = std::get_if<core::Refusal>(&weighed)) return std::move(*refusal);
    const double weight = std::get<double>(weighed);
    const core::WeighingEpoch& epoch = context.epoch();
    const double g = key ? context.gravity_behind(*key) : context.gravity_behind(std::nullopt);
    const core::VelocitySeries velocity =
        centre_of_mass::velocity(context.signal, epoch, onset, resolution, g);
    const std::size_t n = context.signal.samples.size();
    // A velocity series whose length differs from the trace cannot pair with the force sample by
    // sample, so it is refused as a span from 0 to n.
    if (velocity.values.size() != n) return core::Refusal::span_selects_no_samples(method_id, 0, n);
    return core::instantaneous_power_watts(context.signal.samples, velocity.values, weight,
                                           std::get<core::ForceTerm>(term),
                                           std::get<core::PowerSignConvention>(convention));
}

// Example: both missing gives both names; start missing with end 400 gives only start_name. Start
// 120 with end missing gives end_name. With both present, end_name is still returned, because the
// list is used only when end is not after start.
std::vector<std::string_view> bounded(std::optional<std::size_t> start,
                                      std::optional<std::size_t> end, std::string_view start_name,
                                      std::string_view end_name) {
    if (!start) {
        if (!end) return {start_name, end_name};
        return {start_name};
    }
    return {end_name};
}

std::variant<Interval, RuleRefusal> phase_interval(const DerivedContext& context,
                                                   Resolution& resolution,
                                                   std::string_view method_id) {
    Read<Phase> phase = resolution.required_enumerated(method_id, "phase", PHASES);
    if (auto* refusal = std::get_if<core::Refusal>(&phase)) {
        return RuleRefusal{std::move(*refusal)};
    }
    std::optional<std::size_t> start;
    std::optional<std::size_t> end;
    std::vector<std::string_view> lacking;
    switch (std::get<Phase>(phase)) {
        case Phase::braking:
            start = braking_phase_start::placed(context);
            end = context.sample("propulsion_phase_start");
            lacking = bounded(start, end, "braking_phase_start", "propulsion_phase_start");
            break;
        case Phase::propulsion:
            start = context.sample("propulsion_phase_start");
            end = context.sample("propulsion_phase_end");
            lacking = bounded(start, end, "propulsion_phase_start", "propulsion_phase_end");
            break;
        case Phase::movement:
            start = context.onset_index();
            end = context.takeoff_index();
            lacking = bounded(start, end, "movement_onset", "takeoff");
            break;
        case Phase::analysis_window:
            // The window is one construct: it is named once, whether it is
            // missing or too short to hold two samples.
            if (const auto span = analysis_window::span(context)) {
                start = span->first;
                // The span's second value is one past the last sample, so span (200, 800) gives
                // the interval 200 to 799. A second value of 0 stays 0 rather than wrapping.
                end = span->second == 0 ? 0 : span->second - 1;
            }
            lacking = {ANALYSIS_WINDOW};
            break;
    }
    // Start must be strictly before end, so a one-sample phase or reversed landmarks is reported
    // unavailable under lacking.
    if (start && end && *start < *end) return Interval{*start, *end};
    return context.unavailable(method_id, lacking);
}

void record_entries_behind(const DerivedContext& context, KeptText key) {
    // Records both the forming rule and the default velocity integration ids behind key.
    context.rests_on(key, {force_x_velocity::METHOD_ID});
    context.rests_on(key, centre_of_mass::DEFAULT_INTEGRATION_IDS);
}

std::optional<PowerOverPhase> power_over_phase(Frame& frame, KeptText key) {
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return std::nullopt;
    const DerivedContext& context = frame.context();
    auto series = power_series(context, frame.resolution(), frame.method_id(), *onset, key);
    // Both parts run before either refusal is checked, so each records its options. When both
    // fail, the series refusal is the one reported.
    auto interval = phase_interval(context, frame.resolution(), frame.method_id());
    if (auto* refusal = std::get_if<core::Refusal>(&series)) {
        frame.decline(std::move(*refusal));
        return std::nullopt;
    }
    if (auto* refusal = std::get_if<RuleRefusal>(&interval)) {
        frame.decline(std::move(*refusal));
        return std::nullopt;
    }
    // Entries are recorded only after both the series and the interval have succeeded.
    record_entries_behind(context, key);
    return PowerOverPhase{*onset, std::move(std::get<core::PowerSeries>(series)),
                          std::get<Interval>(interval)};
}

}  // namespace tavrolin::analysis::slots::mechanical_power
