#include "analysis/slots/jh_takeoff_frame/flight_time.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::flight_time {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_flight_time_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const double g = frame.gravity_parameter(key);
    const std::optional<std::size_t> takeoff = frame.takeoff();
    if (!takeoff) return;
    const std::optional<std::size_t> touchdown = frame.touchdown(*takeoff);
    if (!touchdown) return;
    // The rise is half the flight at an upward velocity of g t / 2, so g t^2
    // over 8.
    const double t = context.seconds_between(*takeoff, *touchdown);
    frame.report(key, (g * (t * t)) * 0.125);
}

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::flight_time
