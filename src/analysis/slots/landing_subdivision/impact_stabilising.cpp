/*
 * Splits the landing phase at the highest force between landing and the landing phase end, and
 * hands the split to the shared subdivision outcome. Landing is the placed landmark, else the
 * return to the plate.
 */
#include "analysis/slots/landing_subdivision/impact_stabilising.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::landing_subdivision::impact_stabilising {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    std::optional<std::size_t> landing = context.sample("landing");
    // The touchdown lookup can itself decline, so the frame is checked before a missing landing is
    // named.
    if (!landing) landing = frame.touchdown_if_any();
    if (frame.declined()) return;
    if (!landing) {
        frame.decline_unavailable({"landing"});
        return;
    }
    const std::optional<std::size_t> end = frame.landmark("landing_phase_end");
    if (!end) return;
    const std::span<const double> force = context.signal.samples;
    const std::size_t l = *landing;
    // Clamped to the trace, so an end past the recording searches only samples that exist.
    const std::size_t m = std::min(force.size(), *end);
    std::optional<std::size_t> split;
    // An empty span, or any non-finite force in it, leaves no split rather than a peak chosen
    // among samples without a number.
    if (l < m && std::all_of(force.begin() + static_cast<std::ptrdiff_t>(l),
                             force.begin() + static_cast<std::ptrdiff_t>(m),
                             [](double x) { return std::isfinite(x); })) {
        split = core::first_maximum_index(force, l, m);
    }
    boundaries::subdivision_outcome(outcome, context, METHOD_ID, "landing_subdivision_seconds",
                                    "landing_subdivision", l, *end, split, frame.close());
}

}  // namespace tavrolin::analysis::slots::landing_subdivision::impact_stabilising
