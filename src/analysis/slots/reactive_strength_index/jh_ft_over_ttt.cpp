#include "analysis/slots/reactive_strength_index/jh_ft_over_ttt.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::reactive_strength_index::jh_ft_over_ttt {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "reactive_strength_index_modified";
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const std::optional<std::size_t> touchdown = frame.touchdown(marks->takeoff);
    if (!touchdown) return;
    // The run's gravity, not a parameter of its own: the height is the one the
    // flight-time rule would give this run.
    const double g = frame.gravity(key);
    const double t = context.seconds_between(marks->takeoff, *touchdown);
    const double time_to_takeoff = context.seconds_between(marks->onset, marks->takeoff);
    frame.report(key, ((g * (t * t)) * 0.125) / time_to_takeoff);
}

}  // namespace tavrolin::analysis::slots::reactive_strength_index::jh_ft_over_ttt
