/*
 * Places the end of the propulsion phase on the signal that search_signal names. One branch uses
 * the point where force falls back through system weight between the braking start and takeoff;
 * the other uses the sample of highest centre-of-mass velocity between onset and takeoff. Both
 * write the same key and landmark, and a search that finds nothing passes an empty result to the
 * outcome helper rather than a refusal.
 */
#include "analysis/slots/propulsion_phase_end/peak_com_velocity.hpp"

#include <optional>

#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/braking_phase_start/placed.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/weight_crossing.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::propulsion_phase_end::peak_com_velocity {
namespace {

constexpr std::string_view KEY = "propulsion_phase_end_seconds";
constexpr std::string_view LANDMARK = "propulsion_phase_end";

// The two texts search_signal may take, each tied to its enum value.
constexpr Accepted<SearchSignal> SEARCH_SIGNALS[] = {
    {"velocity_argmax", SearchSignal::velocity_argmax},
    {"force_bw_crossing", SearchSignal::force_bw_crossing},
};

}  // namespace

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<SearchSignal> signal =
        frame.required_enumerated("search_signal", SEARCH_SIGNALS);
    if (!signal) return;
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;

    if (*signal == SearchSignal::force_bw_crossing) {
        // The crossing search starts at the braking start, which an earlier slot must have placed;
        // without it the method declines as unavailable.
        const std::optional<std::size_t> braking = braking_phase_start::placed(context);
        if (!braking) {
            frame.decline_unavailable({"braking_phase_start"});
            return;
        }
        const auto weight = frame.weight();
        if (!weight) return;
        const auto crossing = slots::falling_through_level(frame, *braking, takeoff, *weight);
        // The crossing helper may decline through the frame, so the frame is checked before its
        // result is used.
        if (frame.declined()) return;
        boundaries::crossing_outcome(outcome, context, METHOD_ID, KEY, LANDMARK, crossing,
                                     frame.close());
        return;
    }
    // The instant of peak centre-of-mass velocity. Velocity is a running
    // integral from onset, so a force sample without a number leaves every
    // velocity after it without one, and the search needs them all.
    const std::optional<core::VelocitySeries> velocity = frame.velocity(onset, context.gravity);
    if (!velocity) return;
    const core::VelocitySeries& v = *velocity;
    std::optional<std::size_t> highest;
    // Onset and at least one more sample must lie before takeoff, and the velocity series must
    // reach takeoff; otherwise highest stays empty for placed_outcome.
    if (onset + 1 < takeoff && v.values.size() >= takeoff) {
        if (!frame.reads_numbers(onset, takeoff)) return;
        highest = core::first_maximum_index(v.values, onset, takeoff);
    }
    boundaries::placed_outcome(outcome, context, KEY, LANDMARK, highest, frame.close());
}

}  // namespace tavrolin::analysis::slots::propulsion_phase_end::peak_com_velocity
