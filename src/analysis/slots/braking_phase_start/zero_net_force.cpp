#include "analysis/slots/braking_phase_start/zero_net_force.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "core/peak.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::braking_phase_start::zero_net_force {
namespace {

constexpr std::string_view KEY = "braking_phase_start_seconds";
constexpr std::string_view LANDMARK = "braking_phase_start";

constexpr Accepted<SearchSignal> SEARCH_SIGNALS[] = {
    {"velocity_argmin", SearchSignal::velocity_argmin},
    {"force_bw_crossing", SearchSignal::force_bw_crossing},
};

// The last sample at or below system weight before force rises to its peak,
// anchored at the force minimum before the peak; the peak itself at or below
// system weight is only a fallback.
std::optional<core::VelocityCrossing> rising_through_weight(std::span<const double> force,
                                                            std::size_t onset,
                                                            std::size_t takeoff, double weight) {
    const std::size_t end = std::min(force.size(), takeoff);
    if (end <= onset) return std::nullopt;
    const std::size_t peak = *core::first_maximum_index(force, onset, end);
    if (peak == onset) return std::nullopt;
    const std::size_t low = *core::first_minimum_index(force, onset, peak);
    for (std::size_t j = peak + 1; j > low; --j) {
        if (force[j - 1] <= weight) return core::VelocityCrossing{j - 1, low, j - 1 < peak};
    }
    return std::nullopt;
}

}  // namespace

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<SearchSignal> signal = frame.enumerated("search_signal", SEARCH_SIGNALS);
    if (!signal) return;
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    if (*signal == SearchSignal::force_bw_crossing) {
        const auto weight = frame.weight();
        if (!weight) return;
        // The peak, the lowest force before it and the crossing between could
        // each have been a sample without a number.
        if (!frame.reads_numbers(onset, takeoff)) return;
        const auto crossing =
            rising_through_weight(context.signal.samples, onset, takeoff, *weight);
        boundaries::crossing_outcome(outcome, context, METHOD_ID, KEY, LANDMARK, crossing,
                                     frame.close());
        return;
    }
    // The instant of peak negative centre-of-mass velocity. Velocity is a
    // running integral from onset, so a force sample without a number leaves
    // every velocity after it without one, and the search needs them all.
    const std::optional<core::VelocitySeries> velocity = frame.velocity(onset, context.gravity);
    if (!velocity) return;
    const core::VelocitySeries& v = *velocity;
    std::optional<std::size_t> lowest;
    if (onset + 1 < takeoff && v.values.size() >= takeoff) {
        if (!frame.reads_numbers(onset, takeoff)) return;
        lowest = core::first_minimum_index(v.values, onset, takeoff);
    }
    boundaries::placed_outcome(outcome, context, KEY, LANDMARK, lowest, frame.close());
}

}  // namespace tavrolin::analysis::slots::braking_phase_start::zero_net_force
