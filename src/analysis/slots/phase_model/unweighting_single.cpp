#include "analysis/slots/phase_model/unweighting_single.hpp"

#include <algorithm>

#include "analysis/boundaries.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/phase_model/outputs.hpp"
#include "core/phases.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::phase_model::unweighting_single {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    const std::span<const double> force = context.signal.samples;
    const std::size_t end = std::min(force.size(), takeoff);
    core::PhaseModelOutcome model = core::PhaseNoInterval{};
    if (onset < end) {
        // A sample without a number would take away the peak the search runs
        // to: that, not the landmarks, is what leaves nothing to search.
        if (!frame.reads_numbers(onset, end)) return;
        // Searched up to the propulsive force peak.
        const std::size_t peak = *core::first_maximum_index(force, onset, end);
        const auto weight = frame.weight();
        if (!weight) return;
        model = core::phase_model_unweighting_single(force, onset, peak, *weight);
    }
    boundaries::model_outcome(outcome, context, METHOD_ID, declared_outputs(METHOD_ID), model,
                              frame.close());
}

}  // namespace tavrolin::analysis::slots::phase_model::unweighting_single
