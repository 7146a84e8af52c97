#include "analysis/slots/power_peak/from_height_regression.hpp"

#include <cmath>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/power_peak/height_from_flight.hpp"
#include "core/power.hpp"

namespace tavrolin::analysis::slots::power_peak::from_height_regression {

namespace {

using core::HeightRegressionCoefficients;
using core::HeightTermUnit;

constexpr HeightTermUnit per_cm = HeightTermUnit::watts_per_centimetre;
constexpr HeightTermUnit per_m = HeightTermUnit::watts_per_metre;

// Each population's fit: height unit, height coefficient, mass coefficient
// (W/kg) and intercept (W).
constexpr Accepted<HeightRegressionCoefficients> POPULATIONS[] = {
    {"velquar1991", {per_cm, 61.9, 36.0, -1822.0}},
    {"oskavel1999_squat_jump", {per_cm, 60.7, 45.3, -2055.0}},
    {"oskavel1999_countermovement", {per_cm, 51.9, 48.9, -2007.0}},
    {"ruvanto2002", {per_m, 1925.72, 14.74, -666.3}},
    {"pemolid2004", {per_cm, 65.1, 25.8, -1413.1}},
    {"zentova2006_male_sport_science", {per_cm, 62.5, 50.3, -2184.7}},
    {"zentova2006_female_elite_volleyball", {per_cm, 83.1, 42.0, -2488.0}},
    {"zentova2006_female_medium_volleyball", {per_cm, 53.6, 67.5, -2624.1}},
    {"zentova2006_female_sport_science", {per_cm, 56.7, 47.2, -1772.6}},
    {"zentova2006_female_university", {per_cm, 68.2, 40.8, -1731.1}},
};

core::Refusal not_accepted(double h) {
    return core::Refusal::value_not_accepted(METHOD_ID, "jump_height_meters", h,
                                             {"a finite height over a system of positive mass"});
}

}  // namespace

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "peak_power_watts";
    Frame frame(METHOD_ID, outcome, context, choice);
    const double g = frame.gravity_parameter(key);
    // A missing or unknown population declines first: the frame keeps the
    // first refusal, so it wins over anything the height says.
    const std::optional<HeightRegressionCoefficients> fit =
        frame.required_enumerated("population", POPULATIONS);
    std::variant<double, RuleRefusal> height = height_from_flight_meters(context, METHOD_ID, g);
    const core::WeighingEpoch& epoch = frame.epoch();
    if (auto* refusal = std::get_if<RuleRefusal>(&height)) frame.decline(std::move(*refusal));
    if (!fit || frame.declined()) return;

    // A weight without a number came of the samples it was taken over, and
    // no height is held against it.
    if (!epoch.level.number()) {
        frame.weight();
        return;
    }
    const double weight = *epoch.level.number();
    const double h = std::get<double>(height);
    const double mass = weight / g;
    // Only numbers that cannot enter the regression are refused; the rest is
    // the regression's to extrapolate.
    if (mass <= 0.0 || !std::isfinite(h)) {
        frame.decline(not_accepted(h));
        return;
    }
    const double x = fit->height_unit == HeightTermUnit::watts_per_metre ? h : 100.0 * h;
    const double power =
        fit->intercept + (mass * fit->body_mass_coefficient + fit->jump_height_coefficient * x);
    if (!std::isfinite(power)) {
        frame.decline(not_accepted(h));
        return;
    }
    frame.report(key, power);
}

}  // namespace tavrolin::analysis::slots::power_peak::from_height_regression
