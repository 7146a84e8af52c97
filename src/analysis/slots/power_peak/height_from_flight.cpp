#include "analysis/slots/power_peak/height_from_flight.hpp"

#include "analysis/slots/jh_takeoff_frame/flight_time.hpp"

namespace tavrolin::analysis::slots::power_peak {

std::variant<double, RuleRefusal> height_from_flight_meters(const DerivedContext& context,
                                                            std::string_view method_id, double g) {
    const std::optional<std::size_t> takeoff = context.takeoff_index();
    if (!takeoff) return context.unavailable(method_id, {"takeoff"});
    const std::optional<std::size_t> touchdown = context.touchdown_index();
    if (!touchdown) {
        const std::size_t n = context.signal.samples.size();
        const std::size_t after_takeoff = *takeoff + 1 > n ? 0 : n - *takeoff - 1;
        return RuleRefusal{core::Refusal::landing_not_in_recording(method_id, "landing",
                                                                   after_takeoff)};
    }
    if (auto refusal = context.touchdown_refused(method_id, *touchdown)) {
        return RuleRefusal{std::move(*refusal)};
    }
    const double t = context.seconds_between(*takeoff, *touchdown);
    context.rests_on("peak_power_watts", {jh_takeoff_frame::flight_time::METHOD_ID});
    return (g * (t * t)) * 0.125;
}

}  // namespace tavrolin::analysis::slots::power_peak
