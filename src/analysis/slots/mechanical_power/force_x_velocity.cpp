#include "analysis/slots/frame.hpp"
#include "analysis/slots/mechanical_power/mechanical_power.hpp"

namespace tavrolin::analysis::slots::mechanical_power::force_x_velocity {

void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>&) {
    Frame frame(METHOD_ID, outcome, context, choice);
    const std::optional<std::size_t> onset = frame.onset();
    if (!onset) return;
    // The series is built only for what it records: which force, which sign,
    // how the velocity was integrated.
    auto series = power_series(context, frame.resolution(), METHOD_ID, *onset, std::nullopt);
    if (auto* refusal = std::get_if<core::Refusal>(&series)) frame.decline(std::move(*refusal));
}

}  // namespace tavrolin::analysis::slots::mechanical_power::force_x_velocity
