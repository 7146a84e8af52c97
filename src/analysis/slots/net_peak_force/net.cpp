#include "analysis/slots/net_peak_force/net.hpp"

#include "analysis/slots/frame.hpp"
#include "analysis/slots/peak_force/peak_force.hpp"

namespace tavrolin::analysis::slots::net_peak_force::net {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<peak_force::WindowPeak> peak = peak_force::largest_in_window(frame);
    if (!peak) return;
    // The weighing is read only once there is a peak to subtract it from, so
    // a declined window leaves it unread.
    const auto weight = frame.weight();
    if (!weight) return;
    frame.report("net_peak_force_newtons", peak->newtons - *weight);
}

}  // namespace tavrolin::analysis::slots::net_peak_force::net
