/*
 * Reports the standing-frame jump height as the flight-time rise g t²/8 plus a heel rise built
 * from foot dimensions. Foot parameters are read before the landmarks, and each required one that
 * is absent ends the computation without a report.
 */
#include "analysis/slots/jh_standing_frame/heel_rise_constant.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::jh_standing_frame::heel_rise_constant {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_standing_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const double foot_angle_sine = frame.number("foot_angle_sine", 0.88);
    const double malleolus = frame.number("malleolus_fraction_of_foot_length", 0.787);
    std::optional<double> malleolus_to_toe = frame.resolution().stated("malleolus_to_toe_length_m");
    // A measured malleolus-to-toe length makes the foot length unnecessary,
    // so it is then not read at all.
    if (!malleolus_to_toe) {
        const std::optional<double> foot_length = frame.required_number("foot_length_m");
        if (!foot_length) return;
        malleolus_to_toe = malleolus * *foot_length;
    }
    const std::optional<double> sole = frame.required_number("sole_thickness_m");
    if (!sole) return;
    const std::optional<double> ankle_height = frame.required_number("ankle_height_m");
    if (!ankle_height) return;

    const std::optional<std::size_t> takeoff = frame.takeoff();
    if (!takeoff) return;
    const std::optional<std::size_t> touchdown = frame.touchdown(*takeoff);
    if (!touchdown) return;
    const double g = frame.gravity(key);
    const double t = context.seconds_between(*takeoff, *touchdown);
    // Example: sine 0.88, malleolus-to-toe 0.2 m, sole 0.02 m and ankle 0.08 m give 0.176 + 0.02 −
    // 0.08 = 0.116 m; with t = 0.5 s and g = 9.81 the reported total is 0.3066 + 0.116 = 0.4226 m.
    const double heel_rise = (foot_angle_sine * *malleolus_to_toe + *sole) - *ankle_height;
    frame.report(key, (g * (t * t)) * 0.125 + heel_rise);
}

}  // namespace tavrolin::analysis::slots::jh_standing_frame::heel_rise_constant
