/*
 * Decides whether the trial is a countermovement jump by comparing how far the plate unloaded
 * below system weight with a threshold read as threshold_n, with 250.0 as the fallback.
 */
#include "analysis/slots/frame.hpp"
#include "analysis/slots/jump_type/jump_type.hpp"

namespace tavrolin::analysis::slots::jump_type::fixed_threshold {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double threshold = frame.number("threshold_n", 250.0);
    const std::optional<Unweighting> unweighting = unweighting_newtons(frame);
    if (!unweighting) return;
    const auto [weight, lowest] = *unweighting;
    // For example, 800 N standing and a 500 N dip give 300 N, which is above 250 N and so counts
    // as a countermovement.
    const double unloading = weight - lowest;
    // A comparison with NaN is false, so an unmeasurable unloading is no
    // countermovement.
    reported(outcome, unloading, threshold, unloading > threshold, frame.close());
}

}  // namespace tavrolin::analysis::slots::jump_type::fixed_threshold
