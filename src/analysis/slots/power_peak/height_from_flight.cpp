/*
 * Turns the flight time between the spine's takeoff and touchdown into a jump height, or returns
 * the refusal for a missing takeoff, a missing touchdown or a refused touchdown.
 */
#include "analysis/slots/power_peak/height_from_flight.hpp"

#include "analysis/slots/jh_takeoff_frame/flight_time.hpp"

namespace tavrolin::analysis::slots::power_peak {

std::variant<double, RuleRefusal> height_from_flight_meters(const DerivedContext& context,
                                                            std::string_view method_id, double g) {
    const std::optional<std::size_t> takeoff = context.takeoff_index();
    if (!takeoff) return context.unavailable(method_id, {"takeoff"});
    const std::optional<std::size_t> touchdown = context.touchdown_index();
    if (!touchdown) return RuleRefusal{context.no_touchdown(method_id, *takeoff)};
    if (auto refusal = context.touchdown_refused(method_id, *touchdown)) {
        return RuleRefusal{std::move(*refusal)};
    }
    const double t = context.seconds_between(*takeoff, *touchdown);
    context.rests_on("peak_power_watts", {jh_takeoff_frame::flight_time::METHOD_ID});
    // Rising for t/2 and falling for t/2 covers g(t/2)²/2 = g t²/8; with t = 0.5 s and g = 9.81
    // that is 0.307 m.
    return (g * (t * t)) * 0.125;
}

}  // namespace tavrolin::analysis::slots::power_peak
