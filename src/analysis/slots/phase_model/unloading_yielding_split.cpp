#include "analysis/slots/phase_model/unloading_yielding_split.hpp"

#include <algorithm>

#include "analysis/boundaries.hpp"
#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/phase_model/outputs.hpp"
#include "core/phases.hpp"
#include "core/statistics.hpp"

namespace tavrolin::analysis::slots::phase_model::unloading_yielding_split {

void place(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
           std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double drop = frame.number("unloading_drop_percent_of_system_weight", 2.5);
    const auto marks = frame.onset_and_takeoff();
    if (!marks) return;
    const auto [onset, takeoff] = *marks;
    const core::WeighingEpoch& epoch = frame.epoch();
    const std::optional<core::VelocitySeries> velocity = frame.velocity(onset, context.gravity);
    if (!velocity) return;
    const core::VelocitySeries& v = *velocity;
    const std::span<const double> force = context.signal.samples;
    const std::size_t end = std::min(force.size(), takeoff);
    core::PhaseModelOutcome model = core::PhaseNoInterval{};
    if (onset < end) {
        // The model looks for where movement began from the first sample of
        // the recording on, and a sample without a number on the way could
        // be that start, or take away the peak the search runs to.
        if (!frame.reads_numbers(0, end)) return;
        const std::size_t peak = *core::first_maximum_index(force, onset, end);
        // The model defines where movement began by its own unloading level,
        // so its search starts at the first sample, not at the bound onset.
        model = core::phase_model_unloading_yielding_split(force, v.values, 0, peak, *epoch.level.number(),
                                                           drop, takeoff);
    }
    boundaries::model_outcome(outcome, context, METHOD_ID, declared_outputs(METHOD_ID), model,
                              frame.close());
}

}  // namespace tavrolin::analysis::slots::phase_model::unloading_yielding_split
