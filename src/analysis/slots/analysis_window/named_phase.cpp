#include "analysis/slots/analysis_window/named_phase.hpp"

#include "analysis/boundaries.hpp"
#include "analysis/slots/analysis_window/window.hpp"

namespace tavrolin::analysis::slots::analysis_window::named_phase {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<boundaries::Phase> phase =
        frame.required_enumerated("phase", boundaries::PHASE_NAMES);
    if (!phase) return;
    const auto interval = boundaries::phase_interval(context, *phase);
    if (const auto* lacking = std::get_if<std::vector<std::string_view>>(&interval)) {
        frame.decline_unavailable(*lacking);
        return;
    }
    const auto [start, end] = std::get<std::pair<std::size_t, std::size_t>>(interval);
    // The end landmark's own sample belongs to the phase.
    place_window(frame, start, end + 1);
}

}  // namespace tavrolin::analysis::slots::analysis_window::named_phase
