#include "analysis/slots/jh_takeoff_frame/peak_velocity.hpp"

#include <cmath>
#include <limits>

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::jh_takeoff_frame::peak_velocity {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "jump_height_from_takeoff_meters";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const double g = frame.gravity(key);
    const std::optional<core::VelocitySeries> velocity_found = frame.velocity(marks->onset, g);
    if (!velocity_found) return;
    const core::VelocitySeries& velocity = *velocity_found;
    const std::vector<double>& v = velocity.values;
    // One sample without a number makes every later velocity meaningless, so
    // the whole series is refused rather than searched around the gap.
    if (!frame.series_reads_numbers(v, velocity.start, 0, v.size())) return;
    for (const double value : v) {
        if (!std::isfinite(value)) {
            frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, 0, v.size()));
            return;
        }
    }
    // The whole series is searched: a velocity after takeoff that exceeds
    // the one at takeoff is the peak.
    double peak = -std::numeric_limits<double>::infinity();
    for (const double value : v) {
        if (value > peak) peak = value;
    }
    frame.report(key, peak * peak / (g + g));
}

}  // namespace tavrolin::analysis::slots::jh_takeoff_frame::peak_velocity
