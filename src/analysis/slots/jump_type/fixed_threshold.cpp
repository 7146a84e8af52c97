#include "analysis/slots/frame.hpp"
#include "analysis/slots/jump_type/jump_type.hpp"

namespace tavrolin::analysis::slots::jump_type::fixed_threshold {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const double threshold = frame.number("threshold_n", 250.0);
    auto unweighting = unweighting_newtons(context, METHOD_ID);
    if (auto* refusal = std::get_if<RuleRefusal>(&unweighting)) {
        frame.decline(std::move(*refusal));
        return;
    }
    const auto [weight, lowest] = std::get<Unweighting>(unweighting);
    const double unloading = weight - lowest;
    // A comparison with NaN is false, so an unmeasurable unloading is no
    // countermovement.
    reported(outcome, unloading, threshold, unloading > threshold, frame.close());
}

}  // namespace tavrolin::analysis::slots::jump_type::fixed_threshold
