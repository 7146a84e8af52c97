#include "analysis/slots/lifting_phase_end/lifting_phase_end.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/lifting_phase_end/opening.hpp"
#include "analysis/slots/weight_crossing.hpp"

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
    const auto end = falling_through_level(frame, start, limit, level);
    if (frame.declined()) return;
    // An end at the highest force itself (already at or below the level,
    // nothing rose above it to fall back) declines as a fallback.
    boundaries::crossing_outcome(outcome, frame.context(), frame.method_id(),
                                 "lifting_phase_end_seconds", "lifting_phase_end", end,
                                 frame.close());
}

}  // namespace tavrolin::analysis::slots::lifting_phase_end
