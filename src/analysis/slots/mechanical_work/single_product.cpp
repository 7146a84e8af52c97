#include <algorithm>

#include "analysis/centre_of_mass.hpp"
#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_power/mechanical_power.hpp"
#include "analysis/slots/mechanical_work/mechanical_work.hpp"

namespace tavrolin::analysis::slots::mechanical_work::single_product {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    // No power is formed, so neither power option is read.
    auto interval = mechanical_power::phase_interval(context, frame.resolution(), METHOD_ID);
    const double g = frame.gravity(KEY);
    const std::optional<core::DisplacementSeries> displacement_found =
        frame.displacement(*onset, g);
    if (!displacement_found) return;
    const core::DisplacementSeries& displacement = *displacement_found;
    if (auto* refusal = std::get_if<RuleRefusal>(&interval)) {
        frame.decline(std::move(*refusal));
        return;
    }
    mechanical_power::record_entries_behind(context, KEY);
    const auto [a, b] = std::get<mechanical_power::Interval>(interval);
    const std::vector<double>& force = context.signal.samples;
    const std::vector<double>& d = displacement.values;
    if (!(b < force.size() && b < d.size() && a < b)) {
        frame.decline(core::Refusal::span_selects_no_samples(METHOD_ID, a, b));
        return;
    }
    // The displacement integrates the force from onset to the phase's end, and
    // the largest force is taken over the phase.
    if (!frame.reads_numbers(std::min(*onset, a), b + 1)) return;
    // System weight stays in the force.
    double highest = force[a];
    for (std::size_t i = a + 1; i <= b; ++i) highest = std::max(highest, force[i]);
    frame.report(KEY, highest * (d[b] - d[a]));
}

}  // namespace tavrolin::analysis::slots::mechanical_work::single_product
