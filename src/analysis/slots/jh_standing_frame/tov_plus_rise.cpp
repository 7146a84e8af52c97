/*
 * Reports the standing-frame jump height as the displacement at the last sample on the plate,
 * integrated from onset, plus the flight rise v²/2g. The frame's weighing epoch feeds the takeoff
 * velocity, and a velocity that does not leave rising ends the computation without a report.
 */
#include "analysis/slots/jh_standing_frame/tov_plus_rise.hpp"

#include "analysis/slots/frame.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis::slots::jh_standing_frame::tov_plus_rise {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_standing_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const double g = frame.gravity(key);
    const core::WeighingEpoch& epoch = frame.epoch();
    const std::optional<core::DisplacementSeries> displacement =
        frame.displacement(marks->onset, g);
    if (!displacement) return;
    const core::DisplacementSeries& x = *displacement;
    // Example: 2.0 m/s at g 9.81 adds 4 / 19.62 ≈ 0.204 m to the plate displacement.
    const double v = core::takeoff_velocity_meters_per_second(context.signal, epoch, marks->onset,
                                                              marks->takeoff, g);
    if (!frame.leaves_rising(marks->takeoff, v)) return;
    // The rise up to the last sample on the plate, then the rise in flight.
    frame.report(key, x.values[marks->takeoff - 1] + v * v / (g + g));
}

}  // namespace tavrolin::analysis::slots::jh_standing_frame::tov_plus_rise
