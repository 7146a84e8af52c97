/*
 * Judges whether a dip before movement onset contaminated the trial. The weighing samples [start,
 * end) and the dispersion estimator with k set a threshold, and the samples from the weighing's
 * end to onset give the dip. The dip, the threshold and an admitted flag are reported. A
 * dispersion refusal, an onset outside the weighing-to-end order, or samples without a number each
 * stop the method before any figure is computed.
 */
#include "analysis/slots/frame.hpp"
#include "analysis/slots/trial_validity/trial_validity.hpp"

namespace tavrolin::analysis::slots::trial_validity::countermovement_contamination {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double k = frame.number("k", 5.0);
    Read<core::DispersionEstimator> dispersion = frame.resolution().dispersion();
    const core::WeighingEpoch& epoch = frame.epoch();
    // Onset is read here but checked only after the dispersion, so a dispersion refusal is the one
    // kept.
    const std::optional<std::size_t> onset = context.onset_index();
    if (auto* refusal = std::get_if<core::Refusal>(&dispersion)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const std::span<const double> force = context.signal.samples;
    const std::size_t n = force.size();
    const std::size_t s = epoch.start;
    const std::size_t e = epoch.end;
    // This keeps start ≤ end ≤ onset ≤ n so both subspans are in range; for example, an onset at
    // 180 with the weighing ending at 200 is declined as an unavailable onset.
    if (!onset || *onset < e || e < s || e > n || *onset > n) {
        frame.decline_unavailable({"movement_onset"});
        return;
    }
    const std::size_t o = *onset;
    // The standing sets the threshold and the stretch after it the dip.
    if (!frame.reads_numbers(s, o)) return;
    const std::optional<core::GateFigure> figure = core::countermovement_contamination(
        force.subspan(s, e - s), force.subspan(e, o - e),
        std::get<core::DispersionEstimator>(dispersion), k);
    // No figure means nothing qualified among the o − e samples between the weighing and onset.
    if (!figure) {
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, o - e,
            {{"weighing_samples", static_cast<double>(e - s)},
             {"onset_sample", static_cast<double>(o)}}));
        return;
    }
    frame.report("countermovement_dip_newtons", figure->value);
    frame.report("countermovement_threshold_newtons", figure->limit);
    // The flag is inverted: a flagged dip reports 0, meaning not admitted.
    frame.report("trial_validity_countermovement_admitted", figure->flagged ? 0.0 : 1.0);
}

}  // namespace tavrolin::analysis::slots::trial_validity::countermovement_contamination
