/*
 * Reports the standing-frame jump height as the apex of the centre of mass displacement,
 * integrated from onset under the run's gravity and searched from onset through touchdown. Each
 * frame step returns empty when it fails, and the function then returns without reporting.
 */
#include "analysis/slots/jh_standing_frame/double_integral.hpp"

#include "analysis/slots/frame.hpp"
#include "analysis/slots/jh_standing_frame/apex.hpp"

namespace tavrolin::analysis::slots::jh_standing_frame::double_integral {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_standing_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    // Touchdown is looked for after takeoff; without it the apex search has no end.
    const std::optional<std::size_t> touchdown = frame.touchdown(marks->takeoff);
    if (!touchdown) return;
    const double g = frame.gravity(key);
    const std::optional<core::DisplacementSeries> displacement =
        frame.displacement(marks->onset, g);
    if (!displacement) return;
    const core::DisplacementSeries& x = *displacement;
    // From onset, so a centre of mass that never rises above standing gives
    // the value at onset, 0.
    const std::optional<double> height = apex(frame, x.values, marks->onset, marks->onset, *touchdown);
    if (!height) return;
    frame.report(key, *height);
}

}  // namespace tavrolin::analysis::slots::jh_standing_frame::double_integral
