#include "analysis/slots/jh_undeclared/minimum_of_two.hpp"

#include <cmath>

#include "analysis/slots/frame.hpp"
#include "core/trial.hpp"

namespace tavrolin::analysis::slots::jh_undeclared::minimum_of_two {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_undeclared_frame_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const std::optional<std::size_t> touchdown = frame.touchdown(marks->takeoff);
    if (!touchdown) return;
    frame.record_default_integration(marks->onset);
    const double g = frame.gravity(key);
    const double t = context.seconds_between(marks->takeoff, *touchdown);
    const double from_flight = ((t * t) * g) * 0.125;
    const core::WeighingEpoch& epoch = frame.epoch();
    if (!frame.weight()) return;
    const double v = core::takeoff_velocity_meters_per_second(context.signal, epoch,
                                                              marks->onset, marks->takeoff, g);
    // Which height is the smaller is unknown when one of them has no number:
    // a sample without one in the push declines rather than leave the other
    // standing, as one in the weighing the push is measured against has
    // declined already, for the weight.
    if (!frame.has_a_number(v, marks->onset, marks->takeoff) && frame.declined()) return;
    if (!frame.leaves_rising(marks->takeoff, v)) return;
    const double from_velocity = v * v / (g + g);
    const double smaller = from_flight < from_velocity ? from_flight : from_velocity;
    // A takeoff velocity overflowed from numbers leaves the flight-time height.
    frame.report(key, std::isnan(smaller) ? from_flight : smaller);
}

}  // namespace tavrolin::analysis::slots::jh_undeclared::minimum_of_two
