/*
 * Gates a trial on how many local force maxima lie between the placed braking start and the
 * propulsion start. The braking landmark comes from the braking_phase_start placement helper and
 * the propulsion one from the derived context. Peak counting is delegated to
 * core::transient_peak_count with a whole-number ceiling. The gate reports the count, the ceiling,
 * the greatest force and an admission flag taken from the figure's own flag.
 */
#include <cmath>

#include "analysis/slots/braking_phase_start/placed.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/trial_validity/trial_validity.hpp"

namespace tavrolin::analysis::slots::trial_validity::transient_peak_count {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double max_peaks = frame.number("max_peaks", 3.0);
    const std::optional<std::size_t> braking = braking_phase_start::placed(context);
    const std::optional<std::size_t> propulsion = context.sample("propulsion_phase_start");
    // Landmarks are checked before max_peaks, so a missing landmark is reported even when the
    // setting is also bad.
    if (!braking || !propulsion) {
        frame.decline_unavailable({"braking_phase_start", "propulsion_phase_start"});
        return;
    }
    if (!(std::isfinite(max_peaks) && max_peaks >= 0.0)) {
        frame.decline(core::Refusal::value_not_accepted(METHOD_ID, "max_peaks", max_peaks,
                                                        {"a count of zero or more"}));
        return;
    }
    // A fractional setting is floored before use: max_peaks 3.7 is passed on and reported as 3.
    const double ceiling = std::floor(max_peaks);
    const std::size_t b = *braking;
    const std::size_t p = *propulsion;
    // A sample without a number could be a peak, or hide one beside it.
    if (!frame.reads_numbers(b, p)) return;
    const std::optional<core::TransientPeaks> peaks =
        core::transient_peak_count(context.signal.samples, b, p, ceiling);
    if (!peaks) {
        // The span length p - b is clamped to 0 when propulsion comes before braking, since size_t
        // subtraction would otherwise wrap to a huge count.
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, p < b ? 0 : p - b,
            {{"braking_start_sample", static_cast<double>(b)},
             {"braking_end_sample", static_cast<double>(p)}}));
        return;
    }
    frame.report("braking_transient_peak_count", peaks->figure.value);
    frame.report("braking_transient_peak_ceiling_count", ceiling);
    frame.report("braking_greatest_force_newtons", peaks->maximum_force_newtons);
    // Admission is the inverse of the figure's flag: 1.0 when the count was not flagged.
    frame.report("trial_validity_transient_peaks_admitted", peaks->figure.flagged ? 0.0 : 1.0);
}

}  // namespace tavrolin::analysis::slots::trial_validity::transient_peak_count
