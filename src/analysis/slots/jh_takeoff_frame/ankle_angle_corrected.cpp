/*
 * Reports the flight-time jump height g t²/8 corrected for how much higher the ankle stood at
 * takeoff than at landing. The ankle-to-toe lever comes from a stated length or from stature times
 * anthropometric fractions, and the foot's own angle from those fractions is added to both
 * measured ankle angles. A missing angle, lever, takeoff or touchdown ends the computation without
 * a report.
 */
#include "analysis/slots/jh_takeoff_frame/ankle_angle_corrected.hpp"

#include <cmath>

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::ankle_angle_corrected {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_takeoff_meters";
    constexpr double degrees_per_radian = 57.29577951308232;
    constexpr double radians_per_degree = 0.017453292519943295;
    Frame frame(METHOD_ID, outcome, context, choice);
    const double ankle_height = frame.number("ankle_height_fraction_of_stature", 0.039);
    const double foot_length = frame.number("foot_length_fraction_of_stature", 0.152);
    const double malleolus = frame.number("malleolus_fraction_of_foot_length", 0.787);
    const std::optional<double> stature = frame.resolution().stated("stature_m");
    const std::optional<double> ankle_to_toe = frame.resolution().stated("ankle_to_toe_length_m");
    const std::optional<double> angle_at_takeoff =
        frame.required_number("ankle_angle_at_takeoff_degrees");
    if (!angle_at_takeoff) return;
    const std::optional<double> angle_at_landing =
        frame.required_number("ankle_angle_at_landing_degrees");
    if (!angle_at_landing) return;

    // The lever from ankle to toe: measured when stated, else scaled from the
    // stature by the anthropometric fractions.
    double lever = 0.0;
    if (ankle_to_toe) {
        lever = *ankle_to_toe;
    } else if (stature) {
        // Example: stature 1.8 m gives a rise of 0.0702 m and a run of 0.2153 m, so a lever of
        // about 0.2265 m.
        lever = std::hypot(ankle_height * *stature, *stature * (foot_length * malleolus));
    } else {
        frame.decline(core::Refusal::build(core::RefusalCode::required_parameter_unstated,
                                           METHOD_ID, "stature_m", std::nullopt, {}, {}));
        return;
    }
    // Taken from the fractions alone, even when ankle_to_toe is stated; with the defaults
    // atan2(0.039, 0.1196) is about 18.06 degrees.
    const double foot_angle =
        std::atan2(ankle_height, foot_length * malleolus) * degrees_per_radian;

    const std::optional<std::size_t> takeoff = frame.takeoff();
    if (!takeoff) return;
    const std::optional<std::size_t> touchdown = frame.touchdown(*takeoff);
    if (!touchdown) return;
    const double lift_at_takeoff = std::sin((*angle_at_takeoff + foot_angle) * radians_per_degree);
    const double lift_at_landing = std::sin((*angle_at_landing + foot_angle) * radians_per_degree);

    const double g = frame.gravity(key);
    const double t = context.seconds_between(*takeoff, *touchdown);
    // A flight time of zero or less reports 0 and also keeps the division by g t² below from
    // dividing by zero.
    if (t <= 0.0) {
        frame.report(key, 0.0);
        return;
    }
    // g t^2 / 8, scaled for how much higher the ankle stood at takeoff than
    // at landing.
    const double g_t_squared = (t * t) * g;
    // Equal takeoff and landing lifts give a scale of 1, the plain flight-time value.
    const double scale =
        1.0 - ((lift_at_takeoff * lever - lift_at_landing * lever) * 2.0) / g_t_squared;
    frame.report(key, (scale * scale) * (0.125 * g_t_squared));
}

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::ankle_angle_corrected
