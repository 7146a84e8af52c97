#include "analysis/slots/jump_type/jump_type.hpp"

#include <algorithm>

#include "analysis/slots/frame.hpp"
#include "analysis/slots/span_refusals.hpp"
#include "analysis/slots/movement_onset.hpp"

namespace tavrolin::analysis::slots::jump_type {

std::optional<Unweighting> unweighting_newtons(Frame& frame) {
    const DerivedContext& context = frame.context();
    const std::optional<std::size_t> takeoff = frame.takeoff();
    if (!takeoff) return std::nullopt;
    const core::WeighingEpoch& epoch = context.epoch();
    const std::span<const double> samples = context.signal.samples;
    // The verdict weighs the dip against the standing weight: a weight the
    // weighing samples left without a number decides nothing.
    const auto weight = frame.weight();
    if (!weight) return std::nullopt;
    // The movement starts after the standing the window weighed, and the
    // standing goes on until onset, where onset is known: a bump while
    // standing, after the window, is no part of the dip. Where the window lies
    // elsewhere (after the landing, say), the movement starts at the onset.
    const std::optional<std::size_t> onset = context.onset_index();
    // An onset withheld for samples without a number is not an onset the
    // recording lacks: wherever it was, the search would start there, so the
    // verdict is withheld for those samples too.
    if (!onset && context.onset_without_a_number) {
        frame.decline(carrying_no_number(frame.method_id(), *context.onset_without_a_number));
        return std::nullopt;
    }
    std::optional<std::size_t> from =
        movement_onset::last_within_band::end_of_standing(epoch, takeoff);
    if (!from) {
        from = onset;
        if (!from) {
            frame.decline_unavailable({"movement_onset"});
            return std::nullopt;
        }
    } else if (onset && *onset > *from) {
        from = onset;
    }
    // The search reads the samples from its start to takeoff, and no others;
    // one without a number there could be the highest or the lowest.
    const std::size_t stop = std::min(samples.size(), *takeoff);
    if (!frame.reads_numbers(*from, stop)) return std::nullopt;
    // The lowest force anywhere before takeoff is the end of every push, as
    // the feet leave the plate, so the dip is looked for before the push: the
    // same dip the last-within-band onset rule searches from.
    const std::optional<std::size_t> dip =
        movement_onset::last_within_band::countermovement_dip(samples, *from, takeoff);
    if (!dip) {
        frame.decline(core::Refusal::nothing_qualified(
            frame.method_id(), stop > *from ? stop - *from : 0,
            {{"takeoff_sample", static_cast<double>(*takeoff)}}));
        return std::nullopt;
    }
    return Unweighting{*weight, samples[*dip]};
}

void reported(SlotOutcome& outcome, double unloading_newtons, double threshold_newtons,
              bool is_countermovement, BoundValues bound) {
    outcome.clear_reports();
    outcome.report("jump_type_is_countermovement", is_countermovement ? 1.0 : 0.0);
    outcome.report("jump_type_unweighting_newtons", unloading_newtons);
    outcome.report("jump_type_threshold_newtons", threshold_newtons);
    outcome.bound = std::move(bound);
    outcome.refusal.reset();
}

}  // namespace tavrolin::analysis::slots::jump_type
