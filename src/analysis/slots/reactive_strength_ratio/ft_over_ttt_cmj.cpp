#include "analysis/slots/reactive_strength_ratio/ft_over_ttt_cmj.hpp"

#include "analysis/slots/frame.hpp"

namespace tavrolin::analysis::slots::reactive_strength_ratio::ft_over_ttt_cmj {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    constexpr std::string_view key = "reactive_strength_ratio";
    Frame frame(METHOD_ID, outcome, context, choice);
    // Three parties ship this ratio and the published entry names none of
    // them, so the caller says whose figure it is; any text will do, and it
    // changes nothing in the number.
    if (!frame.resolution().states_option("vendor_name")) {
        frame.decline(core::Refusal::build(core::RefusalCode::required_parameter_unstated,
                                           METHOD_ID, "vendor_name", std::nullopt, {}, {}));
        return;
    }
    const std::optional<Landmarks> marks = frame.landmarks();
    if (!marks) return;
    const std::optional<std::size_t> touchdown = frame.touchdown(marks->takeoff);
    if (!touchdown) return;
    const double flight = context.seconds_between(marks->takeoff, *touchdown);
    const double time_to_takeoff = context.seconds_between(marks->onset, marks->takeoff);
    frame.report(key, flight / time_to_takeoff);
}

}  // namespace tavrolin::analysis::slots::reactive_strength_ratio::ft_over_ttt_cmj
