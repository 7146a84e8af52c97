/*
 * Judges whether a trial stood still enough before movement. Over the samples from the end of the
 * weighing epoch up to movement onset, it takes the largest distance of force from the standing
 * weight. It tests that distance against an absolute ceiling in newtons and against a band given
 * as a percent of the weight. The `criterion` option picks which test sets the admission flag, but
 * both results are reported. Every setting and landmark is read through one Frame before any check
 * can return, and early returns leave the outcome to what the Frame has recorded.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/trial_validity/trial_validity.hpp"

namespace tavrolin::analysis::slots::trial_validity::pretension_ceiling {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    // Every read is recorded before a refusal of the criterion decides.
    const std::optional<Criterion> criterion = frame.required_enumerated("criterion", CRITERIA);
    const double ceiling = frame.number("ceiling", 100.0);
    const double band = frame.number("band_pct_bodyweight", 10.0);
    const core::WeighingEpoch& epoch = frame.epoch();
    const std::optional<std::size_t> onset = context.onset_index();
    if (!criterion) return;
    const std::span<const double> force = context.signal.samples;
    const std::size_t n = force.size();
    const std::size_t e = epoch.end;
    // Onset must fall at or after the weighing end and no more than one past the last sample,
    // since [e, o) is read below. An onset before the weighing end leaves no stretch to examine
    // and is declined like a missing one.
    if (!onset || *onset < e || *onset > n) {
        frame.decline_unavailable({"movement_onset"});
        return;
    }
    const std::size_t o = *onset;
    // A sample without a number could have stood furthest from the weight,
    // and a weight without one leaves every distance unknown.
    const auto weighed = frame.weight();
    if (!weighed) return;
    const double weight = *weighed;
    if (!frame.reads_numbers(e, o)) return;
    double excursion = -std::numeric_limits<double>::infinity();
    // This is the largest absolute deviation over [e, o), so a dip below the weight counts as much
    // as a rise above it. For example, with a weight of 700 N, samples of 690 and 760 give 60 N.
    for (std::size_t i = e; i < o; ++i) excursion = std::max(excursion, std::abs(force[i] - weight));
    // When onset equals the weighing end the loop never runs and the excursion stays at minus
    // infinity. The refusal then counts o - e, which is zero, qualifying samples; the isfinite
    // test also catches any other non-finite result.
    if (o == e || !std::isfinite(excursion)) {
        frame.decline(core::Refusal::nothing_qualified(
            METHOD_ID, o - e,
            {{"weighing_end_sample", static_cast<double>(e)},
             {"onset_sample", static_cast<double>(o)}}));
        return;
    }
    // Both tests admit on equality, so an excursion of 100 N against a ceiling of 100 admits.
    // Worked through: with a weight of 700 N, an excursion of 80 N passes the 100 N ceiling, but
    // 80 / 700 * 100 ≈ 11.4 percent exceeds a 10 percent band.
    const bool at_ceiling = !(excursion > ceiling);
    const bool inside_band = !(excursion / weight * 100.0 > band);
    const bool admitted =
        *criterion == Criterion::absolute_newtons_above_bodyweight ? at_ceiling : inside_band;
    // All four figures are reported whichever criterion is chosen, so the two tests can be
    // compared on the same trial.
    frame.report("pretension_excursion_newtons", excursion);
    frame.report("trial_validity_pretension_admitted_at_the_absolute_ceiling",
                 at_ceiling ? 1.0 : 0.0);
    frame.report("trial_validity_pretension_admitted_inside_the_percentage_band",
                 inside_band ? 1.0 : 0.0);
    frame.report("trial_validity_pretension_admitted", admitted ? 1.0 : 0.0);
}

}  // namespace tavrolin::analysis::slots::trial_validity::pretension_ceiling
