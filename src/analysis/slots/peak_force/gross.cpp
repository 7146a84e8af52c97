/*
 * Finds the largest force sample inside the analysis window, and for the gross method reports it
 * unchanged as peak force. largest_in_window declines through the frame itself, so a caller that
 * gets nullopt has nothing left to do but return.
 */
#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/peak_force/peak_force.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/peak.hpp"

namespace tavrolin::analysis::slots::peak_force {

std::optional<WindowPeak> largest_in_window(Frame& frame) {
    const auto window = analysis_window::span(frame.context());
    if (!window) {
        frame.decline_unavailable({"analysis_window"});
        return std::nullopt;
    }
    const auto [start, end] = *window;
    auto largest = core::maximum_over(frame.signal().samples, start, end);
    if (const double* value = std::get_if<double>(&largest)) return WindowPeak{start, end, *value};
    // Every span error is turned into its refusal by span_refusal, using the window bounds.
    frame.decline(span_refusal(frame.method_id(), std::get<core::SpanError>(largest), start, end));
    return std::nullopt;
}

namespace gross {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<WindowPeak> peak = largest_in_window(frame);
    if (!peak) return;
    frame.report("peak_force_newtons", peak->newtons);
}

}  // namespace gross
}  // namespace tavrolin::analysis::slots::peak_force
