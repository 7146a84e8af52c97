/*
 * Places the end of a fixed-length epoch after movement onset, with the length stated in
 * milliseconds and 200 by default. The boundary is left unplaced when the recording ends before
 * it. The outcome is written through the boundaries placement with the frame closed.
 */
#include "analysis/slots/phase_model/time_epochs.hpp"

#include <optional>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::phase_model::time_epochs {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double epoch_ms = frame.number("epoch_ms", 200.0);
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    const std::size_t n = context.signal.samples.size();
    // Example: 200 ms at 1000 Hz is 200 samples; with onset 500 in 600 samples, 200 < 100 fails
    // and no end is placed.
    const std::size_t count =
        core::count_half_away_from_zero(context.signal.sample_rate_hz * (epoch_ms / 1000.0));
    // Compared without forming onset + count, which a saturated count would wrap.
    std::optional<std::size_t> epoch_end;
    if (*onset < n && count < n - *onset) epoch_end = *onset + count;
    boundaries::placed_outcome(outcome, context, "time_epoch_end_seconds", "time_epoch_end",
                               epoch_end, frame.close());
}

}  // namespace tavrolin::analysis::slots::phase_model::time_epochs
