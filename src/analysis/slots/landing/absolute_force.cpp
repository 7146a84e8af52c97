#include <algorithm>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/landing/landing.hpp"
#include "core/landing.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::landing::absolute_force {

std::size_t run_samples(double persistence_ms, double rate) {
    return std::max<std::size_t>(core::count_half_away_from_zero(persistence_ms / 1000.0 * rate),
                                 1);
}

Contact contact(Resolution& read, double rate) {
    const double threshold = read.number("threshold_n", 20.0);
    const double persistence_ms = read.number("persistence_ms", 15.0);
    return Contact{threshold, run_samples(persistence_ms, rate)};
}

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double rate = context.signal.sample_rate_hz;
    const Contact touch = contact(frame.resolution(), rate);
    const std::optional<std::size_t> takeoff = frame.takeoff();
    if (!takeoff) return;
    // Searched from the sample after takeoff: from the first sample, an
    // athlete stepping onto the plate, or landing from a box, would be taken
    // for the landing of the jump.
    const auto landing = core::landing_first_sustained_run(context.signal.samples,
                                                           touch.run_samples, *takeoff,
                                                           METHOD_ID, "threshold_n",
                                                           touch.threshold_newtons, rate);
    // The search reads from the takeoff sample, the first one a crossing can
    // follow, through the run that confirms the landing, or to the end of the
    // recording when none does. A sample without a number there could hide
    // an earlier landing or cut the run that confirms one, so the samples,
    // not the threshold, are then why no landing is placed.
    const auto* found = std::get_if<std::size_t>(&landing);
    if (!frame.reads_numbers(*takeoff, found ? *found + touch.run_samples
                                             : context.signal.samples.size())) {
        return;
    }
    if (const auto* error = std::get_if<core::TrialError>(&landing)) {
        frame.decline(*error);
        return;
    }
    boundaries::placed_outcome(outcome, context, "landing_seconds", "landing",
                               std::get<std::size_t>(landing), frame.close());
}

}  // namespace tavrolin::analysis::slots::landing::absolute_force
