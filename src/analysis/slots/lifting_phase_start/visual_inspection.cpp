/*
 * Places lifting_phase_start at the sample index the caller states as manual_index. It declines
 * when no index is stated or when the index lies outside the recording.
 */
#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/lifting_phase_start/lifting_phase_start.hpp"

namespace tavrolin::analysis::slots::lifting_phase_start::visual_inspection {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    // Its source states no algorithmic rule, so only an instant the caller
    // placed will do.
    if (!choice.manual_index) {
        frame.decline(core::Refusal::build(core::RefusalCode::required_parameter_unstated,
                                           METHOD_ID, "manual_index", std::nullopt, {}, {}));
        return;
    }
    const std::size_t h = *choice.manual_index;
    const std::size_t n = context.signal.samples.size();
    // The index must name an existing sample: with 1000 samples, 999 is placed and 1000 is
    // refused.
    if (h >= n) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, h, n));
        return;
    }
    // No landmark or force value is checked; the stated index is placed as it is.
    boundaries::placed_outcome(outcome, context, "lifting_phase_start_seconds",
                               "lifting_phase_start", h, frame.close());
}

}  // namespace tavrolin::analysis::slots::lifting_phase_start::visual_inspection
