/*
 * Places lifting_phase_end at the first maximum of centre-of-mass displacement between the
 * opening's start and its takeoff. The shared open() supplies onset, start and takeoff. The frame
 * integrates displacement from onset. The index found, or an empty end, then goes to
 * placed_outcome together with the frame's closing record.
 */
#include <algorithm>
#include <cmath>

#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/lifting_phase_end/lifting_phase_end.hpp"
#include "analysis/slots/lifting_phase_end/opening.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::lifting_phase_end::peak_displacement {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Opening> opening = open(frame);
    if (!opening) return;
    const std::optional<core::DisplacementSeries> displacement_found =
        frame.displacement(opening->onset, context.gravity);
    if (!displacement_found) return;
    const core::DisplacementSeries& displacement = *displacement_found;
    const std::vector<double>& d = displacement.values;
    // The search stops before takeoff and never runs past the series, and a takeoff of 0 is raised
    // to 1. Example: takeoff 500 with 480 values gives m = 480.
    const std::size_t m = std::min(d.size(), std::max<std::size_t>(opening->takeoff, 1));
    const std::size_t s = opening->start;
    std::optional<std::size_t> end;
    // When start is at or beyond m, no search runs and the outcome is placed with an empty end.
    if (s < m) {
        const bool whole = std::all_of(d.begin() + static_cast<std::ptrdiff_t>(s),
                                       d.begin() + static_cast<std::ptrdiff_t>(m),
                                       [](double x) { return std::isfinite(x); });
        // The displacement integrates the force from onset, so a sample
        // without a number there leaves the peak searched for none.
        if (!whole && !frame.reads_numbers(opening->onset, m)) return;
        if (whole) end = core::first_maximum_index(d, s, m);
    }
    boundaries::placed_outcome(outcome, context, "lifting_phase_end_seconds", "lifting_phase_end",
                               end, frame.close());
}

}  // namespace tavrolin::analysis::slots::lifting_phase_end::peak_displacement
