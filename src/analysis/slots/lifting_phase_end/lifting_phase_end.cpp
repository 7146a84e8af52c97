#include "analysis/slots/lifting_phase_end/lifting_phase_end.hpp"

#include <cmath>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/lifting_phase_end/opening.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::lifting_phase_end {

std::optional<std::size_t> search_start(const DerivedContext& context) {
    if (std::optional<std::size_t> start = context.sample("lifting_phase_start")) return start;
    return context.onset_index();
}

std::optional<Opening> open(Frame& frame) {
    const DerivedContext& context = frame.context();
    const std::optional<std::size_t> onset = context.onset_index();
    const std::optional<std::size_t> takeoff = context.takeoff_index();
    if (!onset || !takeoff) {
        std::vector<std::string_view> missing;
        if (!onset) missing.push_back("movement_onset");
        if (!takeoff) missing.push_back("takeoff");
        frame.decline_unavailable(missing);
        return std::nullopt;
    }
    // Onset is placed, so the start is never missing.
    return Opening{*onset, *takeoff, *search_start(context)};
}

void fall_to_level(SlotOutcome& outcome, Frame& frame, std::size_t start, std::size_t limit,
                   double level) {
    constexpr std::string_view key = "lifting_phase_end_seconds";
    const DerivedContext& context = frame.context();
    const std::span<const double> force = context.signal.samples;
    std::optional<std::size_t> end;
    std::optional<std::size_t> peak;
    if (start < limit && limit < force.size()) peak = core::first_maximum_index(force, start, limit);
    if (peak) {
        for (std::size_t i = *peak; i <= limit; ++i) {
            // A sample without a number (NaN or an infinity) never qualifies.
            if (std::isfinite(force[i]) && force[i] <= level) {
                end = i;
                break;
            }
        }
    }
    if (end && *end == *peak) {
        // The highest force is already at or below the level: nothing rose
        // above it to fall back.
        frame.decline(core::Refusal::nothing_qualified(
            frame.method_id(), 1,
            {{"search_anchor_seconds", context.seconds(*peak)},
             {"returned_seconds", context.seconds(*end)}}));
        return;
    }
    boundaries::placed_outcome(outcome, context, key, "lifting_phase_end", end, frame.close());
}

}  // namespace tavrolin::analysis::slots::lifting_phase_end
