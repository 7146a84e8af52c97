#include "analysis/slots/propulsion_subdivision/by_time.hpp"

#include <limits>
#include <optional>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::propulsion_subdivision::by_time {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    constexpr std::string_view key = "propulsion_subdivision_seconds";
    constexpr std::string_view landmark = "propulsion_subdivision";
    Frame frame(METHOD_ID, outcome, context, choice);
    const double percent = frame.number("split_percent_of_duration", 50.0);
    const std::optional<std::size_t> start = context.sample("propulsion_phase_start");
    const std::optional<std::size_t> end = context.sample("propulsion_phase_end");
    if (!start || !end) {
        // Both are named even when one is placed: the split needs the phase.
        frame.decline_unavailable({"propulsion_phase_start", "propulsion_phase_end"});
        return;
    }
    if (*start >= *end) {
        boundaries::placed_outcome(outcome, context, key, landmark, std::nullopt, frame.close());
        return;
    }
    const std::size_t k = core::count_half_away_from_zero(
        percent * (static_cast<double>(*end) - static_cast<double>(*start)) / 100.0);
    // A saturated count stays saturated rather than wrapping onto a sample
    // inside the phase; the split is then past the end and declined.
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    const std::size_t split = k > largest - *start ? largest : *start + k;
    boundaries::subdivision_outcome(outcome, context, METHOD_ID, key, landmark, *start, *end, split,
                                    frame.close());
}

}  // namespace tavrolin::analysis::slots::propulsion_subdivision::by_time
