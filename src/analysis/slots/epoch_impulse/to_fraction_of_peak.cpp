/*
 * Reports the impulse from movement onset up to the first sample where force reaches a stated
 * percentage of the analysis window's peak. The convention and fraction_pct are read first, then
 * the onset and the window, then the window's maximum, the crossing searched from onset, and last
 * the integral, either net of the system weight or gross. Every failure declines through the frame
 * and returns at once, and when the frame is destroyed the first decline becomes the outcome's
 * refusal.
 */
#include "analysis/slots/analysis_window/span.hpp"
#include "analysis/slots/epoch_impulse/epoch_impulse.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "core/number_text.hpp"
#include "core/peak.hpp"
#include "core/rate.hpp"
#include "core/signal.hpp"

namespace tavrolin::analysis::slots::epoch_impulse::to_fraction_of_peak {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    Read<Convention> taken = convention(frame.resolution(), METHOD_ID);
    // This is read before a refused convention can return, so fraction_pct is read on that path
    // too; 50 applies when the choice states none.
    const double fraction_pct = frame.number("fraction_pct", 50.0);
    if (auto* refusal = std::get_if<core::Refusal>(&taken)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const std::optional<std::size_t> onset = context.onset_index();
    const auto window = analysis_window::span(context);
    // Both missing inputs are named together, not only the first one found.
    if (!onset || !window) {
        std::vector<std::string_view> missing;
        if (!onset) missing.push_back("movement_onset");
        if (!window) missing.push_back("analysis_window");
        frame.decline_unavailable(missing);
        return;
    }
    const auto [a, b] = *window;
    const core::Trial& signal = frame.signal();
    auto largest = core::maximum_over(signal.samples, a, b);
    if (auto* error = std::get_if<core::SpanError>(&largest)) {
        frame.decline(span_refusal(METHOD_ID, *error, a, b));
        return;
    }
    const double peak = std::get<double>(largest);
    // The crossing search ends at b - 1. When b is 0 it is held at 0 so the unsigned subtraction
    // cannot wrap.
    const double level = core::level_at_fraction_of_peak(fraction_pct, peak);
    // The peak is the window's, but the crossing is searched from onset, so a
    // window that opens after onset can still find it before its start.
    auto crossing =
        core::first_crossing_at_or_above(signal.samples, *onset, b == 0 ? 0 : b - 1, level);
    if (auto* error = std::get_if<core::SpanError>(&crossing)) {
        frame.decline(span_refusal(METHOD_ID, *error, *onset, b));
        return;
    }
    const auto& reached = std::get<std::optional<core::LevelCrossing>>(crossing);
    // With no crossing, the fraction is what gets refused, not the recording. The text gives the
    // peak to one decimal, so a 1234.56 N peak reads 1234.6.
    if (!reached) {
        frame.decline(core::Refusal::value_not_accepted(
            METHOD_ID, "fraction_pct", fraction_pct,
            {"a fraction of the " + core::fixed_number(peak, 1) +
             " N peak that force reaches between onset and the end of the analysis window"}));
        return;
    }
    // This is recorded before the weight is read, so a net impulse that then declines for its
    // weight still lists the convention operator.
    context.rests_on(KEY, {CONVENTION_OPERATOR});
    double offset = 0.0;
    if (std::get<Convention>(taken) == Convention::net) {
        const auto weight = frame.weight();
        if (!weight) return;
        offset = *weight;
    }
    // The end passed is one past the crossing, so the crossing sample is inside the integral:
    // onset 100 and a crossing at 180 give the span 100 to 181.
    frame.report(KEY, core::integrate_offset_newton_seconds(signal, *onset, reached->index + 1,
                                                            offset)
                          .value);
}

}  // namespace tavrolin::analysis::slots::epoch_impulse::to_fraction_of_peak
